// The window messages of zemsvr98, the service's counterpart on systems
// without a service control manager. Each is sent with wParam 0, lParam 0.
#pragma once

#include <cstdint>

constexpr const char* kLegacyServerTitle = "Quorvanta RAID Management Service";
constexpr uint32_t kLegacyStart = 0x0500;
constexpr uint32_t kLegacyStop = 0x0501;   // followed by WM_CLOSE
constexpr uint32_t kLegacyQuery = 0x0502;  // non-zero: running
