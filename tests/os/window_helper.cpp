// Another process with a top-level window, for the window and WinExec
// tests: zem_window_helper TITLE [DELAY-MS] [mute]. It waits DELAY-MS,
// registers the window with the property "a b/c" = 7, and answers 0x0500
// with wParam + lParam until WM_CLOSE; "mute" never answers at all.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/os/thread.h"
#include "platform/os/window_registry.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2) os::Sleep(static_cast<uint32_t>(std::atoi(argv[2])));
    bool mute = argc > 3 && std::strcmp(argv[3], "mute") == 0;
    bool closing = false;
    os::TopLevelWindow window(argv[1], [&](uint32_t message, uint64_t w, int64_t l) -> int64_t {
        if (message == os::WM_CLOSE) closing = true;
        return message == 0x0500 ? static_cast<int64_t>(w) + l : 0;
    });
    if (!window.IsValid() || !os::SetProp(window.Handle(), "a b/c", 7)) return 1;
    while (!closing) {
        if (mute) {
            os::Sleep(100);
            continue;
        }
        pollfd p{window.MessageFd(), POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) window.DispatchMessages();
    }
    return 0;
}
