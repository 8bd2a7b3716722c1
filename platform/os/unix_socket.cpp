/*
 * Addresses a socket as /proc/self/fd/N/name, where N is an open descriptor of its folder, so the
 * folder's length does not count against sun_path. The address object keeps that descriptor open
 * until bind or connect has used the path, then closes it. The socket returned is the caller's to
 * close.
 */
#include "platform/os/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace os {
namespace {

struct SocketAddress {
    int dirFd = -1;
    sockaddr_un addr{};
    bool ok = false;
    explicit SocketAddress(const std::string& path) {
        auto slash = path.rfind('/');
        if (slash == std::string::npos) return;
        std::string dir = path.substr(0, slash), file = path.substr(slash + 1);
        // For "/a.sock" the part before the slash is empty, which means the root folder.
        dirFd = ::open(dir.empty() ? "/" : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return;
        addr.sun_family = AF_UNIX;
        int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dirFd, file.c_str());
        // snprintf returns the length it needed, so a result of 108 or more means the file name
        // was cut.
        ok = n > 0 && static_cast<size_t>(n) < sizeof addr.sun_path;
        if (!ok) errno = ENAMETOOLONG;
    }
    ~SocketAddress() {
        if (dirFd >= 0) ::close(dirFd);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

}  // namespace

int ListenUnixSocket(const std::string& path, int backlog) {
    SocketAddress address(path);
    if (!address.ok) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, address.get(), sizeof address.addr) != 0 || ::listen(fd, backlog) != 0) {
        // close() may change errno, and callers are to see why bind or listen failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ConnectUnixSocket(const std::string& path) {
    SocketAddress address(path);
    if (!address.ok) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address.get(), sizeof address.addr) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace os
