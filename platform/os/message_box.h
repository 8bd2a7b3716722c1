// Stands in for MessageBox: there is no desktop for a console service here,
// so the caption and text go to standard error and the box "closes" at once.
#pragma once

namespace os {

constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
constexpr int kIdOk = 1;

int MessageBox(void* owner, const char* text, const char* caption, unsigned flags);

}  // namespace os
