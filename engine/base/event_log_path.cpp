/*
 * Reads and stores the data folder setting in DrvSvr.ini, falling back to the Windows folder when
 * reading finds nothing. Reading takes no file mutex; storing holds it over both the usability
 * check and the write.
 */
#include "engine/base/event_log_path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "platform/os/folders.h"
#include "platform/os/profile.h"

namespace engine {
namespace {

constexpr const char* kSection = "EventLogPath";
constexpr const char* kKey = "Value";

// Cuts the text at 260 characters and then writes the terminator, so a 300-character path keeps
// its first 260 and fills 261 bytes.
void CopyOut(char* destination, const std::string& text) {
    size_t n = std::min(text.size(), static_cast<size_t>(kMaxPathChars));
    std::memcpy(destination, text.data(), n);
    destination[n] = 0;
}

}  // namespace

int GetEventLogPath(char* destination) {
    if (!destination) return -1;
    std::string file = DrvSvrIniFile();
    if (DrvSvrIniUsable(file)) {
        char value[kMaxPathChars + 1] = {};
        os::GetPrivateProfileString(kSection, kKey, "", value, sizeof value, file.c_str());
        // The default is empty too, so a missing key and an empty value both lead to the Windows
        // folder below.
        if (value[0]) {
            CopyOut(destination, value);
            return 0;
        }
    }
    std::string windows = os::GetWindowsFolder();
    while (windows.size() > 1 && (windows.back() == '/' || windows.back() == '\\')) windows.pop_back();
    if (windows.empty()) windows = "C:\\WINDOWS";
    CopyOut(destination, windows);
    return 0;
}

int SetEventLogPath(const char* path) {
    if (!path) return -1;
    std::string file = DrvSvrIniFile();
    FileMutexLock lock(kDrvSvrFileMutex);
    if (!DrvSvrIniUsable(file)) return -1;
    return os::WritePrivateProfileString(kSection, kKey, path, file.c_str()) ? 0 : -1;
}

}  // namespace engine
