// The service that runs one ctlagent per served controller. In the
// foreground (no arguments) it runs until SIGTERM or Ctrl-C; with --daemon it
// detaches. Either way it reports its state through its pid file, as the
// service control stand-in expects, so the tray sees a service started at a
// terminal as running and can stop it; the file goes when the service ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/os/folders.h"
#include "platform/os/pipe.h"
#include "platform/os/service_control.h"
#include "platform/zemsvr/instance_table.h"
#include "platform/zemsvr/service_pipe_message.h"
#include "platform/zemsvr/stop_signals.h"

namespace {

constexpr const char* kServiceName = "zemsvr";
// What one step of a pending state may take: starting an instance is a
// fork; while one stops, the check point grows every
// InstanceTable::kStopProgressMs, so a short hint holds even for an instance
// that has to be killed. A watcher polls a tenth of the hint.
constexpr uint32_t kStartStepHintMs = 10000;
constexpr uint32_t kStopStepHintMs = 10000;
static_assert(zemsvr::InstanceTable::kStopProgressMs < kStopStepHintMs);

// Set once by main after a stop signal and read by the pipe thread between clients, hence atomic.
std::atomic<bool> gStopping{false};

// Accepts a name only if its NUL lies inside the field: of 36 bytes at most 35 are text. The
// unsigned cast matters where char is signed, as bytes from 0x80 up would otherwise compare below
// 0x20 and be refused.
bool PlainName(const char* name, size_t size) {
    size_t n = strnlen(name, size);
    if (n == 0 || n == size) return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) return false;
    return true;
}

// The request buffer doubles as the reply, so headers, command and name go back as they came. A
// message of the wrong size gets no reply at all; an unusable name or unknown command gets one
// with result 0.
void Answer(os::PipeHandle pipe, zemsvr::InstanceTable& table) {
    ServicePipeMessage message;
    uint32_t got = 0;
    if (!os::ReadPipe(pipe, &message, sizeof message, &got, 5000) || got != sizeof message ||
        message.size != sizeof message)
        return;
    bool result = false;
    if (PlainName(message.name, sizeof message.name)) {
        // Reads up to the NUL that PlainName has just found within the field.
        std::string name(message.name);
        switch (message.command) {
            case kPipeStartInstance: result = table.Start(name); break;
            case kPipeStopInstance: result = table.Stop(name); break;
            case kPipeQueryInstance: result = table.IsActive(name); break;
            default: break;
        }
    }
    message.size = sizeof message;
    message.result = result ? 1 : 0;
    uint32_t written = 0;
    os::WritePipe(pipe, &message, sizeof message, &written);
}

// Serves one client at a time. The flag is tested only between clients, so a request already taken
// is finished before the thread ends.
void ServePipe(os::PipeServer* server, zemsvr::InstanceTable* table) {
    while (!gStopping) {
        os::PipeHandle pipe = server->Accept(200);
        if (pipe == os::kInvalidPipe) continue;
        Answer(pipe, *table);
        os::ClosePipe(pipe);
    }
}

// The launching half waits until the detached half has its pipe and pid
// file, so that a started service can be asked at once.
int Detach(int* readyFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child > 0) {
        ::close(fds[1]);
        char ok = 0;
        // The parent closed its own write end, so a child that dies before Ready gives end of file
        // here: n is 0 and the launcher exits with 1.
        ssize_t n;
        do n = ::read(fds[0], &ok, 1);
        while (n < 0 && errno == EINTR);
        ::_exit(n == 1 && ok == 1 ? 0 : 1);
    }
    ::close(fds[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::close(null);
    }
    // From here on the messages main prints to stderr go to this log, appended to those of earlier
    // runs, and no longer to the caller's terminal.
    std::string log = os::GetWindowsFolder() + "/zemsvr.log";
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(out);
    }
    *readyFd = fds[1];
    return 0;
}

// In the foreground the descriptor is -1 and nothing is sent. Setting it back to -1 after the
// close keeps a second call from writing to a reused descriptor.
void Ready(int* readyFd, bool ok) {
    if (*readyFd < 0) return;
    char c = ok ? 1 : 0;
    ssize_t n = ::write(*readyFd, &c, 1);
    (void)n;
    ::close(*readyFd);
    *readyFd = -1;
}

}  // namespace

int main(int argc, char** argv) {
    bool daemon = false;
    if (argc == 2 && std::strcmp(argv[1], "--daemon") == 0) {
        daemon = true;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: zemsvr [--daemon]\n");
        return 2;
    }
    int readyFd = -1;
    if (daemon && Detach(&readyFd) != 0) {
        std::fprintf(stderr, "zemsvr: cannot detach: %s\n", std::strerror(errno));
        return 1;
    }

    sigset_t signals = zemsvr::BlockStopSignals();

    os::PipeServer server(kServicePipeName);
    if (!server.IsValid()) {
        std::fprintf(stderr, "zemsvr: the service pipe is %s\n",
                     server.LastError() == os::ERROR_PIPE_IN_USE ? "held by another running zemsvr"
                                                                 : "not available");
        Ready(&readyFd, false);
        return 1;
    }
    if (!os::WriteServiceState(kServiceName, os::SERVICE_START_PENDING, 0, kStartStepHintMs)) {
        std::fprintf(stderr, "zemsvr: cannot write %s\n", os::ServicePidFile(kServiceName).c_str());
        Ready(&readyFd, false);
        return 1;
    }
    Ready(&readyFd, true);

    zemsvr::InstanceTable table(os::GetProgramFolder() + "ctlagent");
    uint32_t checkPoint = 0;
    table.StartServed(
        [&] { os::WriteServiceState(kServiceName, os::SERVICE_START_PENDING, ++checkPoint, kStartStepHintMs); });
    os::WriteServiceState(kServiceName, os::SERVICE_RUNNING);
    std::promise<void> pipeDone;
    std::future<void> pipeEnded = pipeDone.get_future();
    std::thread pipeThread([&] {
        ServePipe(&server, &table);
        pipeDone.set_value();
    });

    while (!zemsvr::StopSignalled(signals, timespec{1, 0})) table.Reap();
    std::fprintf(stderr, "zemsvr: stopping\n");
    checkPoint = 0;
    auto stopStep = [&] {
        os::WriteServiceState(kServiceName, os::SERVICE_STOP_PENDING, ++checkPoint, kStopStepHintMs);
    };
    os::WriteServiceState(kServiceName, os::SERVICE_STOP_PENDING, checkPoint, kStopStepHintMs);
    gStopping = true;
    // A stop asked through the pipe may still wait on a hung instance, up to
    // InstanceTable::kStopWaitMs: the check point keeps growing meanwhile,
    // or a watcher would take the short hint as a stalled stop.
    while (pipeEnded.wait_for(std::chrono::milliseconds(zemsvr::InstanceTable::kStopProgressMs)) !=
           std::future_status::ready)
        stopStep();
    pipeThread.join();
    table.StopAll(stopStep);
    // The pid file goes last: a start may follow as soon as it is gone, and
    // the new service must find the pipe's name free.
    server.Close();
    ::unlink(os::ServicePidFile(kServiceName).c_str());
    return 0;
}
