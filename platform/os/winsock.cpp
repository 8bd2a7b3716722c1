/*
 * Puts time limits on name lookup, connecting and socket waits, and gives the Winsock start and
 * stop calls a result to return. A client resolves a host, connects with ConnectWithTimeout, which
 * leaves the socket non-blocking, and then uses WaitSocket whenever SocketCallWouldBlock says to
 * try again. The socket waits run against a steady-clock deadline, so neither signals nor clock
 * changes stretch them.
 */
#include "platform/os/winsock.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> gFail{false};
}

namespace os {
void SetWinsockStartupFails(bool fail) { gFail = fail; }
}  // namespace os

int WSAStartup(uint16_t version, WSADATA* data) {
    const char* env = std::getenv("ZEM_TEST_WINSOCK_FAIL");
    if (gFail || (env && std::strcmp(env, "1") == 0)) return 10091;  // WSASYSNOTREADY
    // Winsock reports a peer that went away as an error of the call; POSIX
    // would also raise SIGPIPE and end the process (TLS writes go through
    // write(), which takes no MSG_NOSIGNAL).
    ::signal(SIGPIPE, SIG_IGN);
    if (data) {
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
    }
    return 0;
}

// Keeps no count of starts and leaves SIGPIPE ignored.
int WSACleanup() { return 0; }

namespace os {

namespace {
// Shared by the caller and the lookup thread through a shared_ptr, because either may finish
// first; the last one to let go frees it.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    in_addr addr{};
};
}  // namespace

bool ResolveIPv4(const char* host, uint32_t timeoutMs, in_addr* out) {
    if (!host || !*host || !out) return false;
    if (::inet_pton(AF_INET, host, out) == 1) return true;
    auto lookup = std::make_shared<Lookup>();
    // The thread may outlive the caller's buffer after a time-out, so it works on its own copy of
    // the name.
    std::string name(host);
    try {
        std::thread([lookup, name] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            bool ok = ::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result;
            std::lock_guard<std::mutex> g(lookup->lock);
            if (ok) lookup->addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
            if (result) ::freeaddrinfo(result);
            lookup->ok = ok;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (...) {
        return false;
    }
    std::unique_lock<std::mutex> g(lookup->lock);
    if (!lookup->done.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; }))
        return false;
    if (!lookup->ok) return false;
    *out = lookup->addr;
    return true;
}

bool SetSocketNonBlocking(SOCKET s, bool nonBlocking) {
    int flags = ::fcntl(s, F_GETFL, 0);
    // The other status flags are read first and written back, since F_SETFL replaces the whole
    // set.
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0;
}

int ConnectWithTimeout(SOCKET s, const sockaddr_in& addr, uint32_t timeoutMs) {
    if (!SetSocketNonBlocking(s, true)) return -1;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    // After EINTR the connection attempt goes on in the background, just as after EINPROGRESS, so
    // both wait for the socket to become writable.
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The rest is cut to whole milliseconds, so less than 1 ms left counts as a time-out. With
        // timeoutMs 0, only a connection made at once succeeds.
        if (left.count() <= 0) return -1;
        int ready = WaitSocket(s, true, static_cast<int>(left.count()));
        if (ready < 0) return -1;
        if (ready == 0) continue;
        // Writable means that the attempt is over, not that it succeeded; SO_ERROR holds its
        // outcome.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;
        return 0;
    }
}

int WaitSocket(SOCKET s, bool forWrite, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{};
        p.fd = s;
        p.events = forWrite ? POLLOUT : POLLIN;
        int wait = -1;
        if (timeoutMs >= 0) {
            // Worked out anew after an interrupted poll: with a limit of 500 ms and a signal after
            // 200, the next poll waits about 300.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // An error or hang-up counts as ready: the next call reports it.
        return 1;
    }
}

// Reads errno, so it must be asked right after the failed call, before anything else can change
// it.
bool SocketCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace os
