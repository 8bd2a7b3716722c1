/*
 * Runs services as plain processes, with a pid file as the link between the two sides. The service
 * reports its pid and state through WriteServiceState; the controlling calls read them back
 * through ReadPidFile, which accepts the file only while a matching process is alive. Starting
 * launches the program and waits for the launched process to exit, while stopping sends a signal
 * and polls the file until the service answers. No state is kept in memory here, so another
 * process using the same folders sees the same picture.
 */
#include "platform/os/service_control.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/folders.h"
#include "platform/os/profile.h"
#include "platform/os/thread.h"

namespace os {
namespace {

bool Fail(uint32_t* error, uint32_t code) {
    if (error) *error = code;
    return false;
}

bool Succeed(uint32_t* error) {
    if (error) *error = 0;
    return true;
}

// The name becomes part of file paths and serves as a section name. Letters, digits, '_' and '-'
// leave no way to write a '/' or "..", so it cannot lead out of the folders.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// No separator is added here, so the program folder must already end in one.
std::string ProgramOf(const std::string& name) { return GetProgramFolder() + name; }

bool Exists(const std::string& name) { return ValidName(name) && ::access(ProgramOf(name).c_str(), X_OK) == 0; }

std::string ServicesFile() { return GetWindowsFolder() + "/services.ini"; }

bool Pending(uint32_t state) { return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING; }

// The pid and the status the service last reported; false when no live
// process of that service holds the file.
bool ReadPidFile(const std::string& name, pid_t* pid, ServiceStatus* status) {
    std::ifstream in(ServicePidFile(name));
    long p = 0;
    uint32_t s = 0, checkPoint = 0, waitHint = 0;
    if (!(in >> p >> s) || p <= 0) return false;
    // A file with just the pid and the state is accepted; the missing numbers count as 0.
    if (!(in >> checkPoint >> waitHint)) checkPoint = waitHint = 0;
    // Signal 0 sends nothing and only asks whether the pid can be signalled. A service that the
    // caller may not signal therefore also reads as not running.
    if (::kill(static_cast<pid_t>(p), 0) != 0) return false;
    // A recycled pid belongs to some other program.
    char link[64], exe[4096];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", p);
    ssize_t n = ::readlink(link, exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    std::string path(exe);
    auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the start of the name is compared: when the file of a running program is replaced,
    // Linux shows the link as "N (deleted)", which still has to match N.
    if (base.compare(0, name.size(), name) != 0) return false;
    *pid = static_cast<pid_t>(p);
    status->currentState = s;
    // Progress numbers count in pending states only: SERVICE_RUNNING with a hint of 500 reads as
    // 0, SERVICE_START_PENDING with a hint of 0 as 30000.
    status->checkPoint = Pending(s) ? checkPoint : 0;
    status->waitHint = Pending(s) ? (waitHint ? waitHint : 30000) : 0;
    return true;
}

}  // namespace

std::string ServicePidFile(const std::string& name) { return GetRuntimeFolder() + "/" + name + ".pid"; }

// Pollers may read the file at any moment; writing under another name and renaming keeps them from
// seeing half a line. The pid written is the caller's own, so the detached process itself must
// call this.
bool WriteServiceState(const std::string& name, uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
    std::string path = ServicePidFile(name);
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << static_cast<long>(::getpid()) << " " << state << " " << checkPoint << " " << waitHint << "\n";
        if (!out) return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool OpenService(const std::string& name, uint32_t* error) {
    return Exists(name) ? Succeed(error) : Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
}

bool QueryServiceStatus(const std::string& name, ServiceStatus* status, uint32_t* error) {
    if (!Exists(name)) return Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
    pid_t pid;
    ServiceStatus current{};
    // The leftover file of a dead service reads as stopped, not as an error.
    if (!ReadPidFile(name, &pid, &current)) current = ServiceStatus{SERVICE_STOPPED, 0, 0};
    if (status) *status = current;
    return Succeed(error);
}

bool QueryServiceStartType(const std::string& name, uint32_t* startType, uint32_t* error) {
    if (!Exists(name)) return Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
    int type = GetPrivateProfileInt(name.c_str(), "Start Type", SERVICE_DEMAND_START, ServicesFile().c_str());
    if (startType) *startType = static_cast<uint32_t>(type);
    return Succeed(error);
}

bool ChangeServiceStartType(const std::string& name, uint32_t startType, uint32_t* error) {
    if (!Exists(name)) return Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
    if (startType > 4) return Fail(error, 87);
    std::string text = std::to_string(startType);
    if (!WritePrivateProfileString(name.c_str(), "Start Type", text.c_str(), ServicesFile().c_str()))
        return Fail(error, 5);
    return Succeed(error);
}

bool StartService(const std::string& name, uint32_t* error) {
    if (!Exists(name)) return Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
    pid_t running;
    ServiceStatus current;
    // A live process counts as running whatever state it reports, so a service that is still
    // stopping cannot be started yet.
    if (ReadPidFile(name, &running, &current)) return Fail(error, ERROR_SERVICE_ALREADY_RUNNING);
    std::string program = ProgramOf(name);
    pid_t child = ::fork();
    if (child < 0) return Fail(error, ERROR_SERVICE_REQUEST_TIMEOUT);
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), "--daemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The launched half exits once the detached service wrote its pid file.
    int status = 0;
    uint64_t end = GetTickCount64() + 30000;
    for (;;) {
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) break;
        // The killed child is still waited for, since it would otherwise stay behind as a zombie.
        if (r < 0 || GetTickCount64() >= end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return Fail(error, ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        Sleep(20);
    }
    // A failed exec ends the child with 127, and a service that fails before detaching ends it
    // with its own code; both are reported with the timeout code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(error, ERROR_SERVICE_REQUEST_TIMEOUT);
    return Succeed(error);
}

bool StopService(const std::string& name, ServiceStatus* status, uint32_t* error) {
    if (!Exists(name)) return Fail(error, ERROR_SERVICE_DOES_NOT_EXIST);
    pid_t pid;
    ServiceStatus current;
    if (!ReadPidFile(name, &pid, &current) || current.currentState == SERVICE_STOPPED)
        return Fail(error, ERROR_SERVICE_NOT_ACTIVE);
    if (::kill(pid, SIGTERM) != 0) return Fail(error, ERROR_SERVICE_NOT_ACTIVE);
    uint64_t end = GetTickCount64() + kServiceControlTimeoutMs;
    for (;;) {
        pid_t now;
        // A different pid means that the service ended and was started again meanwhile, so the
        // process that got the signal is gone as well.
        if (!ReadPidFile(name, &now, &current) || now != pid) {
            // It took the request and ended at once: the next query tells.
            current = ServiceStatus{SERVICE_STOP_PENDING, 0, 1000};
            break;
        }
        if (current.currentState == SERVICE_STOP_PENDING || current.currentState == SERVICE_STOPPED) break;
        if (GetTickCount64() >= end) return Fail(error, ERROR_SERVICE_REQUEST_TIMEOUT);
        Sleep(20);
    }
    if (status) *status = current;
    return Succeed(error);
}

}  // namespace os
