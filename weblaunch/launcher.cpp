/*
 * Hands the console's address to the shell and returns 0 whatever the shell reports.
 */
#include "weblaunch/launcher.h"

#include "platform/os/shell.h"

namespace weblaunch {

int LauncherMain() {
    os::ShellExecute("open", kConsoleUrl, os::SW_SHOW);
    return 0;
}

}  // namespace weblaunch
