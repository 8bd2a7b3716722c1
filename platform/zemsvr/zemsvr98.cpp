// The older systems' counterpart of the service: no service control
// manager, a program with a top-level window instead. It serves every
// controller that DrvSvr.ini switches on as soon as it runs, and answers the
// tray program's window messages: start, stop, "are you running?", and
// WM_CLOSE, which ends it. SIGTERM and Ctrl-C end it too, in the same order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/os/folders.h"
#include "platform/os/window_registry.h"
#include "platform/zemsvr/instance_table.h"
#include "platform/zemsvr/legacy_messages.h"
#include "platform/zemsvr/stop_signals.h"

namespace {

// Started hidden, its standard error is /dev/null: keep a log instead.
void LogWhenDetached() {
    struct stat st;
    if (::fstat(2, &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(2)) return;
    std::string log = os::GetWindowsFolder() + "/zemsvr98.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::dup2(fd, 2);
    ::close(fd);
}

}  // namespace

int main(int argc, char** /*argv*/) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: zemsvr98\n");
        return 2;
    }
    LogWhenDetached();
    if (os::FindWindow(kLegacyServerTitle)) {
        std::fprintf(stderr, "zemsvr98: another zemsvr98 is running\n");
        return 1;
    }

    sigset_t signals = zemsvr::BlockStopSignals();

    zemsvr::InstanceTable table(os::GetProgramFolder() + "ctlagent");
    bool serving = false, closing = false;
    os::TopLevelWindow window(kLegacyServerTitle, [&](uint32_t message, uint64_t, int64_t) -> int64_t {
        switch (message) {
            case kLegacyStart:
                if (!serving) table.StartServed();
                serving = true;
                return 1;
            case kLegacyStop:
                table.StopAll();
                serving = false;
                return 1;
            case kLegacyQuery: return serving ? 1 : 0;
            case os::WM_CLOSE:
                // Gone from the window list before the reply, as DestroyWindow
                // is: a refresh right after reads the server as stopped.
                closing = true;
                window.Unregister();
                return 0;
            default: return 0;
        }
    });
    if (!window.IsValid()) {
        std::fprintf(stderr, "zemsvr98: cannot register its window\n");
        return 1;
    }
    table.StartServed();
    serving = true;

    while (!closing) {
        pollfd p{window.MessageFd(), POLLIN, 0};
        if (::poll(&p, 1, 500) > 0) window.DispatchMessages();
        if (zemsvr::StopSignalled(signals, timespec{0, 0})) break;
        table.Reap();
    }
    window.Unregister();
    std::fprintf(stderr, "zemsvr98: stopping\n");
    table.StopAll();
    return 0;
}
