/*
 * Finds the program's own folder and, from it or the environment, the folders for data and runtime
 * files. The getters build on each other: runtime folder on Windows folder, Windows folder on
 * program folder, program folder on the link /proc/self/exe. No path is cached, so
 * GetWindowsFolder and GetRuntimeFolder try to recreate a missing folder on each call.
 */
#include "platform/os/folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace os {

std::string GetProgramPath() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = 0;
    return std::string(buf);
}

std::string GetProgramFolder() {
    std::string path = GetProgramPath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The size check keeps the subtraction below from wrapping around for names shorter than
        // suffix.
        if (name == "." || name == ".." || name.size() < suffix.size()) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts at index 1, so a leading '/' is not taken for a folder of its own:
        // "/a/b" makes "/a", then "/a/b".
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes back when a plain file has the name, so the end result is checked.
    return FolderExists(path);
}

std::string GetWindowsFolder() {
    std::string dir;
    const char* env = std::getenv("ZEM_WINDOWS_DIR");
    if (env && *env) {
        dir = env;
    } else {
        dir = GetProgramFolder() + "windows";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    CreateFolders(dir);
    return dir;
}

std::string GetRuntimeFolder() {
    std::string dir = GetWindowsFolder() + "/run";
    CreateFolders(dir, 0700);
    return dir;
}

}  // namespace os
