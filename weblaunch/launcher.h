// Opens the first controller's web console in the user's browser.
#pragma once

namespace weblaunch {

constexpr const char* kConsoleUrl = "http://127.0.0.1:7402/";

// Reads no arguments and reports nothing: 0 in every case.
int LauncherMain();

}  // namespace weblaunch
