// Stands in for the top-level windows that other processes can see:
// FindWindow by title, the walk from the desktop window (GetWindow with
// GW_CHILD, then GW_HWNDNEXT), GetProp / SetProp and SendMessage. This is
// not the X11 window list: a window exists here only when its program
// registers it. Each window is a file under the runtime folder's "windows"
// folder (its title and properties) and a Unix socket beside it on which
// other processes' messages arrive; the owner answers them on its own main
// loop (MessageFd() readable: DispatchMessages()), so a window procedure
// only ever runs on the thread that runs that loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace os {

using WindowHandle = uint64_t;  // 0: no window
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_USER = 0x0400;
constexpr unsigned GW_HWNDNEXT = 2;
constexpr unsigned GW_CHILD = 5;
// How long SendMessage waits for the receiver's answer unless told otherwise.
constexpr uint32_t kSendMessageTimeoutMs = 10000;

class TopLevelWindow {
public:
    using Procedure = std::function<int64_t(uint32_t message, uint64_t wParam, int64_t lParam)>;

    TopLevelWindow(const std::string& title, Procedure procedure);
    ~TopLevelWindow();
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    bool IsValid() const { return listenFd_ >= 0; }
    WindowHandle Handle() const { return handle_; }
    void SetTitle(const std::string& title);
    // Readable while a message waits.
    int MessageFd() const { return listenFd_; }
    // Answers every message waiting now; never blocks on a sender for long.
    void DispatchMessages();
    // Removes the window from the list at once (as DestroyWindow), ahead of
    // the object's end.
    void Unregister();

    int64_t Call(uint32_t message, uint64_t wParam, int64_t lParam);
    bool SetProperty(const std::string& name, int64_t value);

private:
    bool Save();

    WindowHandle handle_ = 0;
    std::string title_;
    std::string props_;  // "value\tname\n" lines
    Procedure procedure_;
    int listenFd_ = -1;
    std::string file_, socket_;
};

WindowHandle FindWindow(const std::string& title);
WindowHandle GetDesktopWindow();
// GW_CHILD of the desktop window: the first top-level window; GW_HWNDNEXT:
// the one after the given window. 0 at the end of the list.
WindowHandle GetWindow(WindowHandle window, unsigned relation);
bool IsWindow(WindowHandle window);
// Only for windows of this process, as a program sets them on its own windows.
bool SetProp(WindowHandle window, const std::string& name, int64_t value);
// 0 when the window carries no property of that name.
int64_t GetProp(WindowHandle window, const std::string& name);
// The receiver's answer; 0 when the window does not exist or did not answer
// within timeoutMs (then *answered is false).
int64_t SendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam,
                    uint32_t timeoutMs = kSendMessageTimeoutMs, bool* answered = nullptr);
// The process that owns the window.
int WindowProcessId(WindowHandle window);
// Whether the process exists and has not ended (an uncollected child that
// ended counts as ended).
bool IsProcessRunning(int pid);

}  // namespace os
