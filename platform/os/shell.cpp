/*
 * Launches programs as detached processes that are not children of the caller, which therefore
 * never has to reap them. SpawnDetached does the work with two forks and a pipe that reports the
 * outcome. ShellExecute uses it to hand a target to an opener, and WinExec adds a bounded wait for
 * the program's first window.
 */
#include "platform/os/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/thread.h"
#include "platform/os/window_registry.h"

namespace os {
namespace {

bool ReadFull(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool HasWindow(int pid) {
    for (WindowHandle h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        if (WindowProcessId(h) == pid) return true;
    return false;
}

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Everything the children use is made before fork: between fork and
    // exec a threaded caller may only make async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (middle == 0) {
        ::close(fds[0]);
        ::setsid();
        // The middle process exits right after this fork, so the program passes to another parent;
        // the setsid before it has cut the tie to the caller's terminal.
        pid_t child = ::fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                // If the caller runs with a standard descriptor closed, open may return 0, 1 or 2
                // itself, and that one must stay open.
                if (null > 2) ::close(null);
            }
            // The signal mask survives exec, so signals blocked in the calling thread would stay
            // blocked in the new program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvp(args[0], args.data());
            int e = errno;
            ssize_t n = ::write(fds[1], &e, sizeof e);
            (void)n;
            ::_exit(127);
        }
        int32_t pid = child;
        // This write and the child's errno may arrive in either order: one number alone means
        // success, two mean that exec failed.
        ssize_t n = ::write(fds[1], &pid, sizeof pid);
        (void)n;
        ::_exit(child > 0 ? 0 : 1);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int32_t pid = -1;
    int execError = 0;
    bool started = ReadFull(fds[0], &pid, sizeof pid) && pid > 0;
    // The pipe closes without a word when exec succeeded.
    if (started && ReadFull(fds[0], &execError, sizeof execError)) started = false;
    ::close(fds[0]);
    return started ? pid : -1;
}

int ShellExecute(const std::string& verb, const std::string& target, int /*show*/) {
    if (verb != "open") return SE_ERR_NOASSOC;
    const char* browser = std::getenv("ZEM_BROWSER");
    // The variable holds one program name, not a command line with arguments; an empty one counts
    // as unset.
    std::string opener = browser && *browser ? browser : "xdg-open";
    return SpawnDetached({opener, target}) > 0 ? kShellOk : SE_ERR_FNF;
}

unsigned WinExec(const std::vector<std::string>& argv, int /*show*/, unsigned timeoutMs) {
    int pid = SpawnDetached(argv);
    if (pid <= 0) return 2;
    // The wait ends at a window, at the program's end or at the timeout, and the result is 33 in
    // each case. Windows of processes that the program itself starts do not count.
    uint64_t end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end && IsProcessRunning(pid) && !HasWindow(pid)) Sleep(20);
    return 33;
}

}  // namespace os
