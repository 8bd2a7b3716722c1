// Stands in for GetVersionEx. This machine answers as the system that
// ZEM_OS_VERSION names: unset (or empty) is Windows NT 6.0, "nt4" is
// Windows NT 4.0 and "9x" is Windows 98 (4.10). Any other value makes the
// call fail, as a caller that passes a wrong structure size would see.
#pragma once

#include <cstdint>

namespace os {

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

#pragma pack(push, 1)
struct OsVersionInfo {
    uint32_t dwOSVersionInfoSize;  // 148 on entry
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
#pragma pack(pop)
static_assert(sizeof(OsVersionInfo) == 148, "OSVERSIONINFOA is 148 bytes");

bool GetVersionEx(OsVersionInfo* info);

}  // namespace os
