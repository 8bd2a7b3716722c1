/*
 * Publishes a process's windows to other processes as files in a common folder and carries
 * messages to them over Unix sockets. A window's constructor opens its socket, saves its file and
 * enters it in this process's table; Unregister undoes all three. Lookups such as FindWindow read
 * the folder afresh on each call. SendMessage calls a window of its own process directly;
 * otherwise it connects, writes the message and waits, while the owner's DispatchMessages reads
 * it, runs the procedure and sends the answer back.
 */
#include "platform/os/window_registry.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/thread.h"
#include "platform/os/unix_socket.h"

namespace os {
namespace {

constexpr WindowHandle kDesktop = 1;
// A handle is the owner's process id shifted left by 20 bits plus a counter in the low bits.
// Process 1234 (0x4d2) gives its first window 0x4d200001, stored as 000000004d200001.win; shifting
// right by 20 gives 1234 again.
constexpr int kPidShift = 20;

#pragma pack(push, 1)
// Packed, so the message is 20 bytes (4 + 8 + 8) with no padding. It travels in the machine's own
// byte order, as both ends run on the same machine.
struct WireMessage {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};
#pragma pack(pop)

// The mutex and the table are allocated once and not freed, so a window destroyed during static
// destruction can still use them.
std::mutex& LocalLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<WindowHandle, TopLevelWindow*>& LocalWindows() {
    static auto* windows = new std::map<WindowHandle, TopLevelWindow*>;
    return *windows;
}

std::string Folder() {
    std::string dir = GetRuntimeFolder() + "/windows";
    CreateFolders(dir, 0700);
    return dir;
}

std::string Name(WindowHandle h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Titles and property names are stored one to a line, so a line break inside one would be read
// back as a separate line.
bool PlainText(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
}

bool Alive(WindowHandle h) { return IsProcessRunning(static_cast<int>(h >> kPidShift)); }

struct Entry {
    std::string title;
    std::vector<std::pair<std::string, int64_t>> props;
};

// Adds to entry->props without clearing it, so callers pass a fresh Entry.
bool ReadEntry(WindowHandle h, Entry* entry) {
    std::ifstream in(Folder() + "/" + Name(h) + ".win", std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 6, "title=") != 0) return false;
    entry->title = line.substr(6);
    while (std::getline(in, line)) {
        // The first tab splits the line: "5\tcolor" becomes the name "color" with the value 5.
        // Lines without a tab are passed over.
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        entry->props.emplace_back(line.substr(tab + 1), std::strtoll(line.substr(0, tab).c_str(), nullptr, 10));
    }
    return true;
}

// Every living window in the order of creation; files of ended processes go.
std::vector<WindowHandle> List() {
    std::vector<WindowHandle> out;
    std::string dir = Folder();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // 16 hex digits plus ".win" make 20 characters; this leaves out the .sock files (21) and
        // the .win.new files that Save is still writing (24).
        if (name.size() != 20 || name.compare(16, 4, ".win") != 0) continue;
        const std::string hex = name.substr(0, 16);
        char* end = nullptr;
        WindowHandle h = std::strtoull(hex.c_str(), &end, 16);
        if (!end || *end != 0 || h <= kDesktop) continue;
        if (!Alive(h)) {
            ::unlink((dir + "/" + name).c_str());
            ::unlink((dir + "/" + name.substr(0, 16) + ".sock").c_str());
            continue;
        }
        out.push_back(h);
    }
    ::closedir(d);
    // readdir gives no useful order. Sorting by handle groups the windows by process id, then by
    // counter, and GetWindow's binary search depends on it.
    std::sort(out.begin(), out.end());
    return out;
}

bool ReadAll(int fd, void* data, size_t size, int timeoutMs) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    // One deadline covers the whole read, so a peer that sends a byte at a time cannot renew the
    // limit with each byte.
    uint64_t end = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (done < size) {
        int left = static_cast<int>(end > GetTickCount64() ? end - GetTickCount64() : 0);
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::recv(fd, p + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection before all the bytes came.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

TopLevelWindow* Local(WindowHandle h) {
    // A forked child inherits the table but not the windows.
    if (static_cast<pid_t>(h >> kPidShift) != ::getpid()) return nullptr;
    std::lock_guard<std::mutex> hold(LocalLock());
    auto it = LocalWindows().find(h);
    return it == LocalWindows().end() ? nullptr : it->second;
}

}  // namespace

TopLevelWindow::TopLevelWindow(const std::string& title, Procedure procedure)
    : title_(PlainText(title) ? title : std::string()), procedure_(std::move(procedure)) {
    static std::atomic<uint32_t> counter{0};
    // The mask keeps the counter from spilling into the process id bits; the atomic increment
    // gives windows made on different threads different numbers.
    handle_ = (static_cast<WindowHandle>(::getpid()) << kPidShift) | ((++counter) & ((1u << kPidShift) - 1));
    std::string dir = Folder();
    file_ = dir + "/" + Name(handle_) + ".win";
    socket_ = dir + "/" + Name(handle_) + ".sock";
    ::unlink(socket_.c_str());
    // bind() fails when a file already exists at the path, so the old socket file has to be gone
    // by now.
    listenFd_ = ListenUnixSocket(socket_, 16);
    if (listenFd_ < 0) return;
    // The socket listens before the file appears, so a process that finds the window can already
    // connect. If saving fails, the socket is withdrawn and IsValid() stays false.
    if (!Save()) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socket_.c_str());
        return;
    }
    std::lock_guard<std::mutex> hold(LocalLock());
    LocalWindows()[handle_] = this;
}

TopLevelWindow::~TopLevelWindow() { Unregister(); }

void TopLevelWindow::Unregister() {
    {
        std::lock_guard<std::mutex> hold(LocalLock());
        LocalWindows().erase(handle_);
    }
    // Makes a second call harmless: the destructor calls this again after an explicit Unregister,
    // and a window whose constructor failed has nothing to remove.
    if (listenFd_ < 0) return;
    ::unlink(file_.c_str());
    ::unlink(socket_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
}

// Writes a temporary file and renames it over the old one, so a reader in another process sees
// either the old entry or the new one, not half of one.
bool TopLevelWindow::Save() {
    std::string tmp = file_ + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "title=" << title_ << "\n" << props_;
        if (!out.flush()) return false;
    }
    return ::rename(tmp.c_str(), file_.c_str()) == 0;
}

void TopLevelWindow::SetTitle(const std::string& title) {
    if (!PlainText(title)) return;
    title_ = title;
    if (IsValid()) Save();
}

bool TopLevelWindow::SetProperty(const std::string& name, int64_t value) {
    if (name.empty() || !PlainText(name) || name.find('\t') != std::string::npos || !IsValid()) return false;
    std::istringstream in(props_);
    std::string line, kept;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        // Drops the old line of this name, so a name has one value. With "1\ta" and "2\tb" stored,
        // setting a to 3 leaves "2\tb" and then "3\ta".
        if (tab != std::string::npos && line.substr(tab + 1) != name) kept += line + "\n";
    }
    props_ = kept + std::to_string(value) + "\t" + name + "\n";
    return Save();
}

int64_t TopLevelWindow::Call(uint32_t message, uint64_t wParam, int64_t lParam) {
    return procedure_ ? procedure_(message, wParam, lParam) : 0;
}

void TopLevelWindow::DispatchMessages() {
    // Tested on each turn because the procedure may call Unregister, which sets the descriptor to
    // -1.
    while (listenFd_ >= 0) {
        pollfd p{listenFd_, POLLIN, 0};
        // A zero time-out only asks whether a connection is waiting, so the main loop is not held
        // up when there is none.
        if (::poll(&p, 1, 0) <= 0) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        WireMessage m{};
        // A sender writes its message whole right after connecting.
        if (ReadAll(fd, &m, sizeof m, 1000)) {
            int64_t answer = Call(m.message, m.wParam, m.lParam);
            WriteAll(fd, &answer, sizeof answer);
        }
        ::close(fd);
    }
}

WindowHandle GetDesktopWindow() { return kDesktop; }

WindowHandle GetWindow(WindowHandle window, unsigned relation) {
    std::vector<WindowHandle> all = List();
    if (relation == GW_CHILD) return window == kDesktop && !all.empty() ? all.front() : 0;
    if (relation != GW_HWNDNEXT) return 0;
    // Finds the first handle greater than the given one, so a walk goes on correctly even if that
    // window has closed in the meantime.
    auto it = std::upper_bound(all.begin(), all.end(), window);
    return it == all.end() ? 0 : *it;
}

WindowHandle FindWindow(const std::string& title) {
    for (WindowHandle h : List()) {
        Entry e;
        if (ReadEntry(h, &e) && e.title == title) return h;
    }
    return 0;
}

bool IsWindow(WindowHandle window) {
    Entry e;
    return window > kDesktop && Alive(window) && ReadEntry(window, &e);
}

int WindowProcessId(WindowHandle window) { return static_cast<int>(window >> kPidShift); }

bool IsProcessRunning(int pid) {
    // Signal 0 checks for existence without sending anything; EPERM means the process exists but
    // belongs to another user.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) S ...": the state follows the last ')'.
    auto close = stat.rfind(')');
    // The name may itself contain ')', hence the search from the end: in "42 (a) b) Z 1" the state
    // is Z. When stat cannot be read, the process counts as running because kill() found it.
    return close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

bool SetProp(WindowHandle window, const std::string& name, int64_t value) {
    if (static_cast<pid_t>(window >> kPidShift) != ::getpid()) return false;
    // Held through SetProperty so that Unregister cannot take the window out of the table midway.
    // SetProperty must therefore not take this lock itself.
    std::lock_guard<std::mutex> hold(LocalLock());
    auto it = LocalWindows().find(window);
    return it != LocalWindows().end() && it->second->SetProperty(name, value);
}

int64_t GetProp(WindowHandle window, const std::string& name) {
    Entry e;
    if (!IsWindow(window) || !ReadEntry(window, &e)) return 0;
    for (const auto& [n, v] : e.props)
        if (n == name) return v;
    return 0;
}

int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam, uint32_t timeoutMs,
                    bool* answered) {
    if (answered) *answered = false;
    // Over the socket, a thread sending to its own window would wait for an answer that its own
    // loop has to give.
    if (TopLevelWindow* own = Local(window)) {
        if (answered) *answered = true;
        return own->Call(message, wParam, lParam);
    }
    if (!IsWindow(window)) return 0;
    int fd = ConnectUnixSocket(Folder() + "/" + Name(window) + ".sock");
    if (fd < 0) return 0;
    WireMessage m{message, wParam, lParam};
    int64_t answer = 0;
    // timeoutMs limits the wait for the answer. A closed connection or a partial answer counts as
    // unanswered, which *answered tells apart from a genuine answer of 0.
    bool ok = WriteAll(fd, &m, sizeof m) && ReadAll(fd, &answer, sizeof answer, static_cast<int>(timeoutMs));
    ::close(fd);
    if (answered) *answered = ok;
    return ok ? answer : 0;
}

}  // namespace os
