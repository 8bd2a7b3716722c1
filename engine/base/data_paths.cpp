/*
 * Settles where the data files live and hands the paths out by reference. InitDataFilePaths fills
 * one shared table that has no lock, so it must finish before other threads call the accessors.
 * The DrvSvr.ini location is kept apart from the table under its own lock, because
 * SetDrvSvrIniFile may change it at a later time.
 */
#include "engine/base/data_paths.h"

#include <cstdio>
#include <mutex>

#include "engine/base/event_log_path.h"
#include "platform/os/folders.h"

namespace engine {
namespace {

struct PathTable {
    std::string data, eventLog, eventSpool, record, users, mailSettings, tasks, bios, enclosureConfig;
};

PathTable& Table() {
    static auto* t = new PathTable;  // read by detached threads during exit
    return *t;
}

std::mutex& IniLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& IniOverride() {
    static auto* s = new std::string;
    return *s;
}

// Strips trailing separators so that the joins below add exactly one: "/data//" becomes "/data".
// The size check keeps a lone "/" from turning into an empty string.
std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

}  // namespace

void InitDataFilePaths(const std::string& instanceName) {
    std::string windows = WithoutTrailingSeparator(os::GetWindowsFolder());

    char stored[kMaxPathChars + 1] = {};
    GetEventLogPath(stored);
    std::string folder = WithoutTrailingSeparator(stored);
    if (!os::FolderExists(folder)) {
        folder = windows;
        // The result is ignored: if the folder cannot be written back, this run still uses the
        // Windows folder.
        SetEventLogPath(windows.c_str());
    }

    PathTable& t = Table();
    t.data = folder;
    t.eventLog = folder + "/zem_" + instanceName + ".log";
    t.eventSpool = folder + "/zem_" + instanceName + ".spool";
    t.record = folder + "/zemrec.bin";
    t.users = folder + "/zemuser.dat";
    t.mailSettings = folder + "/zemmailset.dat";
    t.tasks = folder + "/zemtask.dat";
    t.bios = folder + "/zembios.bin";
    // Joined without a separator, so the program folder has to come with its own trailing one,
    // unlike the data folder above.
    t.enclosureConfig = os::GetProgramFolder() + "baymon.conf";
}

const std::string& DataFolder() { return Table().data; }
const std::string& EventLogFile() { return Table().eventLog; }
const std::string& EventSpoolFile() { return Table().eventSpool; }
const std::string& RecordFile() { return Table().record; }
const std::string& UsersFile() { return Table().users; }
const std::string& MailSettingsFile() { return Table().mailSettings; }
const std::string& TasksFile() { return Table().tasks; }
const std::string& BiosImageFile() { return Table().bios; }
const std::string& EnclosureConfigFile() { return Table().enclosureConfig; }

// Returns a copy made under the lock, so a later SetDrvSvrIniFile cannot change the string in the
// caller's hands.
std::string DrvSvrIniFile() {
    std::lock_guard<std::mutex> g(IniLock());
    if (!IniOverride().empty()) return IniOverride();
    return os::GetProgramFolder() + "DrvSvr.ini";
}

void SetDrvSvrIniFile(const std::string& path) {
    std::lock_guard<std::mutex> g(IniLock());
    IniOverride() = path;
}

bool DrvSvrIniUsable(const std::string& file) {
    if (!os::FileExists(file)) return false;
    // "r+b" needs read and write access but neither creates nor empties the file, as a "w" mode
    // would.
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace engine
