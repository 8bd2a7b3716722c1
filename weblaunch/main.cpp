/*
 * Runs the launcher and passes its result on as the exit code.
 */
#include "weblaunch/launcher.h"

int main() { return weblaunch::LauncherMain(); }
