/*
 * Fills the caller's structure with the version that the environment selects, read anew on each
 * call. A null pointer or wrong size is refused before anything is written.
 */
#include "platform/os/os_version.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace os {

bool GetVersionEx(OsVersionInfo* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OsVersionInfo)) return false;
    const char* setting = std::getenv("ZEM_OS_VERSION");
    std::string value = setting ? setting : "";
    // Saved because the memset clears the size field along with the rest.
    uint32_t size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = size;
    if (value.empty()) {
        info->dwMajorVersion = 6;
        info->dwBuildNumber = 6002;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    } else if (value == "nt4") {
        info->dwMajorVersion = 4;
        info->dwBuildNumber = 1381;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        std::strcpy(info->szCSDVersion, "Service Pack 6");
    } else if (value == "9x") {
        info->dwMajorVersion = 4;
        info->dwMinorVersion = 10;
        info->dwBuildNumber = 1998;
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    } else {
        // By now the structure is zeroed except for its size, unlike after a refused size.
        return false;
    }
    return true;
}

}  // namespace os
