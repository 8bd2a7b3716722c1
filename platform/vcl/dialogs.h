// Message boxes: a modal GTK dialog with an OK button and the icon of its
// kind (error, warning, information), its caption and text printed to
// standard error as well.
#pragma once

namespace vcl {

class TForm;

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

int MessageBox(TForm* owner, const char* text, const char* caption, unsigned flags);

}  // namespace vcl
