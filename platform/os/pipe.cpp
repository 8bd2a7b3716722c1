/*
 * Carries pipe traffic over Unix stream sockets whose paths come from NamedObjectPath. A
 * PipeServer owns the listening socket and its path, while Accept and OpenPipe hand out plain
 * descriptors that the caller must pass to ClosePipe. The free functions report errors through a
 * per-thread value; a server's creation error stays in the object.
 */
#include "platform/os/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/named_event.h"
#include "platform/os/thread.h"
#include "platform/os/unix_socket.h"

namespace os {
namespace {

thread_local uint32_t tLastError = 0;

std::string PipePath(const std::string& name) { return NamedObjectPath("pipe", name); }

int Connect(const std::string& path) {
    int fd = ConnectUnixSocket(path);
    // Reads errno straight after the failed connect, before another call can change it.
    if (fd < 0) tLastError = errno == EAGAIN ? ERROR_PIPE_BUSY : ERROR_PIPE_NOT_FOUND;
    return fd;
}

}  // namespace

PipeServer::PipeServer(const std::string& name) : path_(PipePath(name)) {
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0) {
        // A connection that succeeds proves that a live server holds the name.
        int probe = Connect(path_);
        if (probe >= 0) {
            ::close(probe);
            error_ = ERROR_PIPE_IN_USE;
            path_.clear();
            return;
        }
        ::unlink(path_.c_str());  // left behind by a server that died
    }
    int fd = ListenUnixSocket(path_, 16);
    if (fd < 0) {
        // EADDRINUSE here means that the name was taken after the check above.
        error_ = errno == EADDRINUSE ? ERROR_PIPE_IN_USE : ERROR_PIPE_NOT_FOUND;
        path_.clear();
        return;
    }
    listenFd_ = fd;
}

PipeServer::~PipeServer() { Close(); }

// Does nothing on a second call. The name goes while the socket still listens: if the close came
// first, a new server could find the name dead and bind its own socket, which this unlink would
// then remove.
void PipeServer::Close() {
    if (listenFd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
}

PipeHandle PipeServer::Accept(uint32_t ms) {
    if (listenFd_ < 0) return kInvalidPipe;
    pollfd p{listenFd_, POLLIN, 0};
    int timeout = ms == kInfinite ? -1 : static_cast<int>(ms);
    if (::poll(&p, 1, timeout) <= 0) return kInvalidPipe;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kInvalidPipe;
}

PipeHandle OpenPipe(const std::string& name) {
    int fd = Connect(PipePath(name));
    return fd >= 0 ? fd : kInvalidPipe;
}

bool WaitNamedPipe(const std::string& name, uint32_t ms) {
    uint64_t end = GetTickCount64() + ms;
    // Looks for the socket without connecting: a probe connection would
    // take one of the server's accepts, which a Windows wait never does.
    const std::string path = PipePath(name);
    for (;;) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        // Tested after the look, so a wait of 0 ms still looks once.
        if (GetTickCount64() >= end) {
            tLastError = ERROR_SEM_TIMEOUT;
            return false;
        }
        Sleep(50);
    }
}

bool WritePipe(PipeHandle pipe, const void* data, uint32_t length, uint32_t* written) {
    const char* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(pipe, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            tLastError = ERROR_BROKEN_PIPE;
            if (written) *written = done;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (written) *written = done;
    return true;
}

bool ReadPipe(PipeHandle pipe, void* data, uint32_t length, uint32_t* read, uint32_t ms) {
    char* p = static_cast<char*>(data);
    uint32_t done = 0;
    uint64_t end = ms == kInfinite ? UINT64_MAX : GetTickCount64() + ms;
    while (done < length) {
        uint64_t now = GetTickCount64();
        if (now >= end) break;
        pollfd fds{pipe, POLLIN, 0};
        // The first bytes may take up to ms; the rest of a message written
        // whole is already there, so a pause after data ends the message.
        int wait = done > 0 ? 20 : end == UINT64_MAX ? -1 : static_cast<int>(end - now);
        int r = ::poll(&fds, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        // After data this is the usual end of a message: with length 64 and 10 bytes sent, done is
        // 10 when the 20 ms poll runs out.
        if (r <= 0) break;
        ssize_t n = ::recv(pipe, p + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // The peer closed or the read failed; bytes already received still count as a message.
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (read) *read = done;
    // A time-out and a closed peer give the same error, so callers cannot tell them apart.
    if (done == 0) {
        tLastError = ERROR_BROKEN_PIPE;
        return false;
    }
    return true;
}

void ClosePipe(PipeHandle pipe) {
    if (pipe >= 0) ::close(pipe);
}

uint32_t GetLastPipeError() { return tLastError; }

}  // namespace os
