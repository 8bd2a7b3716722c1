#include "platform/zemsvr/instance_table.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "SvcConfig/svc_config.h"
#include "platform/os/named_event.h"
#include "platform/os/thread.h"

namespace zemsvr {
namespace {

constexpr int kRecords = 8;

std::string Decimal(uint32_t v) { return std::to_string(v); }

// The socket inodes of the listening TCP sockets on port, from the
// kernel's tables for IPv4 and IPv6.
std::set<std::string> ListeningInodes(uint32_t port) {
    // Inodes stay as decimal text, since they are later compared with the text of /proc descriptor
    // links.
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            // State 0A is LISTEN, and the port is the hexadecimal part after the last colon:
            // 0100007F:1F90 gives 0x1F90, port 8080.
            auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether the process itself holds a listening socket on port (another
// program on the same port does not count).
bool ListensOn(pid_t pid, uint32_t port) {
    std::set<std::string> inodes = ListeningInodes(port);
    if (inodes.empty()) return false;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char link[64];
        // readlinkat does not terminate its result, so one byte is held back for the zero.
        ssize_t n = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        std::string target(link);
        // A socket link reads like socket:[12345]: 14 characters, so the 5 from position 8 are the
        // inode, without the closing bracket.
        if (target.compare(0, 8, "socket:[") == 0 && inodes.count(target.substr(8, target.size() - 9))) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

InstanceTable::InstanceTable(std::string agentPath) : agentPath_(std::move(agentPath)) {}

InstanceTable::Instance* InstanceTable::Find(const std::string& name) {
    for (auto& i : instances_)
        if (i.name == name) return &i;
    return nullptr;
}

void InstanceTable::Ended(pid_t pid, int status) {
    for (auto& i : instances_) {
        // Ended entries keep their old pid, which the system may reuse for a newer instance; the
        // running check keeps the status from landing on the old entry.
        if (i.pid != pid || !i.running) continue;
        i.running = false;
        if (WIFEXITED(status))
            std::fprintf(stderr, "zemsvr: instance %s (pid %d) ended with exit code %d\n", i.name.c_str(),
                         static_cast<int>(pid), WEXITSTATUS(status));
        else
            std::fprintf(stderr, "zemsvr: instance %s (pid %d) ended by signal %d\n", i.name.c_str(),
                         static_cast<int>(pid), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
}

void InstanceTable::ReapLocked() {
    for (;;) {
        int status = 0;
        // One call collects one child, hence the loop; 0 means children remain but none has ended,
        // negative that there are none to collect. Waiting for -1 takes any child of this process,
        // not just table entries.
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        Ended(pid, status);
    }
}

void InstanceTable::Reap() {
    // The service's main loop calls this between looks for a stop signal: it
    // must not wait behind a stop asked through the pipe, which can take
    // kStopWaitMs. An ended instance left now is collected by the next call.
    std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
    if (hold.owns_lock()) ReapLocked();
}

bool InstanceTable::StartLocked(const std::string& name) {
    // Without this, an instance that has died unnoticed would still count as running and would not
    // be started again.
    ReapLocked();
    if (Instance* i = Find(name); i && i->running) return true;

    DriverRecord records[kRecords];
    // The lookup and the query for the same record run under one hold of the file mutex. The
    // record pointer refers to the local array, so it stays usable after the unlock.
    fileMutex_.Lock();
    GetDriversToServer(records, kRecords);
    const DriverRecord* record = nullptr;
    for (const auto& r : records)
        if ((r.flags & kDriverPresent) && name == r.name) record = &r;
    DriverServerRequest query{};
    if (record) {
        std::snprintf(query.name, sizeof query.name, "%s", record->name);
        query.request = kRequestQuery;
    }
    // Without a readable setting the console stays on the loopback address.
    const bool remote = record && SetDriversToServer(&query) > 0 && !(query.options & kOptionRemoteOff);
    fileMutex_.Unlock();
    if (!record) {
        std::fprintf(stderr, "zemsvr: no controller named %s is present\n", name.c_str());
        return false;
    }

    // argv stores bare pointers, so the strings need named variables that outlive it. Building
    // them before the fork also spares the child any allocation.
    std::string port = Decimal(static_cast<uint32_t>(record->scsiPort));
    std::string systemPort = Decimal(record->systemPort), eventPort = Decimal(record->eventPort);
    const char* argv[] = {agentPath_.c_str(), port.c_str(), "new", systemPort.c_str(), eventPort.c_str(),
                          remote ? "1" : "0", record->name, nullptr};
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "zemsvr: cannot start an instance for %s: %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        // A group of its own: Ctrl-C at the terminal reaches the service
        // alone, which then stops the instances one after the other.
        ::setpgid(0, 0);
        // A signal mask survives exec, so signals blocked in the forking thread would stay blocked
        // in the agent, SIGTERM included.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], const_cast<char* const*>(argv));
        // Only async-signal-safe calls between fork and exec: the service
        // has threads.
        static const char kFailed[] = "zemsvr: cannot run ctlagent\n";
        ssize_t n = ::write(2, kFailed, sizeof kFailed - 1);
        (void)n;
        ::_exit(127);
    }
    std::fprintf(stderr, "zemsvr: started instance %s (pid %d) on port %s\n", name.c_str(), static_cast<int>(pid),
                 systemPort.c_str());
    // Stopping goes in the order of starting: a restarted instance goes last.
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        // Removing the old entry keeps names unique, which Find relies on as it returns the first
        // match. Erasing and appending can invalidate Instance pointers obtained earlier.
        if (it->name == name) {
            instances_.erase(it);
            break;
        }
    }
    instances_.push_back(Instance{name, pid, true, record->systemPort});
    // True means the fork succeeded. If exec fails, the child leaves with code 127, which shows up
    // only at a later reap.
    return true;
}

bool InstanceTable::StopLocked(Instance& instance, const Progress& step) {
    if (!instance.running) return true;
    char event[64];
    std::snprintf(event, sizeof event, "zem_terminate_ctlagent_%x", static_cast<unsigned>(instance.pid));
    // An instance that has not made its event yet still stops in order on
    // SIGTERM, which it turns into the same event.
    if (!os::SetNamedEvent(event)) ::kill(instance.pid, SIGTERM);
    uint64_t end = os::GetTickCount64() + kStopWaitMs;
    uint64_t nextStep = os::GetTickCount64() + kStopProgressMs;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(instance.pid, &status, WNOHANG);
        if (r == instance.pid) {
            Ended(r, status);
            return true;
        }
        if (r < 0) {
            instance.running = false;
            return true;
        }
        uint64_t now = os::GetTickCount64();
        if (now >= end) break;
        if (step && now >= nextStep) {
            step();
            nextStep = now + kStopProgressMs;
        }
        os::Sleep(50);
    }
    std::fprintf(stderr, "zemsvr: instance %s (pid %d) did not stop; killing it\n", instance.name.c_str(),
                 static_cast<int>(instance.pid));
    ::kill(instance.pid, SIGKILL);
    int status = 0;
    if (::waitpid(instance.pid, &status, 0) == instance.pid) Ended(instance.pid, status);
    instance.running = false;
    return true;
}

bool InstanceTable::Start(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return StartLocked(name);
}

bool InstanceTable::Stop(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    ReapLocked();
    Instance* i = Find(name);
    // A name without an entry counts as stopped.
    return !i || StopLocked(*i);
}

bool InstanceTable::IsActive(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    ReapLocked();
    Instance* i = Find(name);
    // A running process may not have opened its port yet, so it counts as active only once it
    // holds the listening socket itself. The port is the one stored at its start.
    return i && i->running && ListensOn(i->pid, i->systemPort);
}

void InstanceTable::StartServed(const Progress& step) {
    std::lock_guard<std::mutex> hold(mutex_);
    DriverRecord records[kRecords];
    fileMutex_.Lock();
    int count = GetDriversToServer(records, kRecords);
    // Released before the loop because StartLocked takes this mutex itself.
    fileMutex_.Unlock();
    // The count is bounded by the array size, and a negative one skips the loop.
    for (int n = 0; n < count && n < kRecords; ++n) {
        const DriverRecord& r = records[n];
        if (!(r.flags & kDriverPresent) || (r.flags & kDriverOff)) continue;
        StartLocked(r.name);
        // Called for each controller tried, even if its start failed. The callback runs with
        // mutex_ held, so it must not call back into this table's public methods.
        if (step) step();
    }
}

void InstanceTable::StopAll(const Progress& step) {
    std::lock_guard<std::mutex> hold(mutex_);
    ReapLocked();
    for (auto& i : instances_) {
        if (!i.running) continue;
        StopLocked(i, step);
        if (step) step();
    }
}

bool InstanceTable::AnyRunning() {
    std::lock_guard<std::mutex> hold(mutex_);
    ReapLocked();
    for (const auto& i : instances_)
        if (i.running) return true;
    return false;
}

}  // namespace zemsvr
