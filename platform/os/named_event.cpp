#include "platform/os/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/os/folders.h"
#include "platform/os/thread.h"

namespace os {

std::string NamedObjectPath(const std::string& kind, const std::string& name) {
    std::string dir = GetRuntimeFolder() + "/" + kind;
    CreateFolders(dir, 0700);
    // Object names are free text ("Global\x", names with blanks): keep the
    // safe characters and escape the rest so no name can leave the folder.
    std::string file;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    return dir + "/" + file;
}

NamedEvent::NamedEvent(const std::string& name) : name_(name) {
    path_ = NamedObjectPath("event", name);
    if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) return;
    // Opening read-write keeps the FIFO from reporting end-of-file when a
    // setter closes, and lets Set() work without a second open.
    readFd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    writeFd_ = readFd_ >= 0 ? ::dup(readFd_) : -1;
}

NamedEvent::~NamedEvent() {
    if (writeFd_ >= 0) ::close(writeFd_);
    if (readFd_ >= 0) {
        ::close(readFd_);
        ::unlink(path_.c_str());
    }
}

void NamedEvent::Set() {
    if (writeFd_ < 0) return;
    char c = 1;
    ssize_t r = ::write(writeFd_, &c, 1);
    (void)r;
}

bool NamedEvent::Wait(uint32_t ms) {
    if (readFd_ < 0) return false;
    uint64_t deadline = GetTickCount64() + ms;
    for (;;) {
        int timeout = -1;
        if (ms != kInfinite) {
            uint64_t now = GetTickCount64();
            timeout = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        struct pollfd p = {readFd_, POLLIN, 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Auto-reset: however often it was set, one wait consumes it.
        char buf[64];
        bool got = false;
        while (::read(readFd_, buf, sizeof buf) > 0) got = true;
        if (got) return true;
    }
}

bool SetNamedEvent(const std::string& name) {
    std::string path = NamedObjectPath("event", name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char c = 1;
    bool ok = ::write(fd, &c, 1) == 1 || errno == EAGAIN;
    ::close(fd);
    return ok;
}

}  // namespace os
