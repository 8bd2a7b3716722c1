// Stands in for Shell_NotifyIcon over a GTK status icon in the desktop's
// system tray. The icon's mouse events reach the owner form as its callback
// message, with the mouse message in lParam: a left double click as
// WM_LBUTTONDBLCLK, a right button press as WM_RBUTTONDOWN.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

class TForm;
class TImageList;

constexpr uint32_t NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr uint32_t NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4;
constexpr int64_t WM_LBUTTONDBLCLK = 0x0203;
constexpr int64_t WM_RBUTTONDOWN = 0x0204;

struct NotifyIconData {
    TForm* window = nullptr;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t callbackMessage = 0;
    const TImageList* icons = nullptr;  // the icon: picture iconIndex of icons
    int iconIndex = -1;
    char tip[64] = {};
};

// Add creates the icon, modify changes it (ignored before an add), delete
// removes it. False when the operation did not apply.
bool Shell_NotifyIcon(uint32_t operation, const NotifyIconData& data);

}  // namespace vcl
