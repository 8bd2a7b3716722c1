#include "web/net/comm_agent.h"

#include <cerrno>
#include "platform/os/thread.h"

namespace web {
namespace {

bool IsTransientAcceptError(int e) {
    switch (e) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

SocketCommAgent::SocketCommAgent(int port, int remoteAccess) : port_(port), remoteAccess_(remoteAccess) {}

SocketCommAgent::~SocketCommAgent() {
    if (IsListening()) Close();
    engine::ScopedLock lock(&closeLock_);
    if (listenSocket_ != INVALID_SOCKET) {
        closesocket(listenSocket_);
        listenSocket_ = INVALID_SOCKET;
    }
}

int SocketCommAgent::Listen() {
    engine::ScopedLock lock(&closeLock_);
    if (listening_.load()) return 0;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) {
        Log(engine::kLogError, "bind error");
        return -1;
    }
    // A restarted instance must get its port back while connections of the
    // previous one linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_ & 0xFFFF));
    addr.sin_addr.s_addr = remoteAccess_ == 0 ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        Log(engine::kLogError, "bind error");
        closesocket(s);
        return -1;
    }
    // The system's longest queue: with a queue of a few, a browser's page
    // and a second user's together already had connections refused.
    if (::listen(s, SOMAXCONN) != 0) {
        Log(engine::kLogError, "listen error");
        closesocket(s);
        return -1;
    }
    if (listenSocket_ != INVALID_SOCKET) closesocket(listenSocket_);
    listenSocket_ = s;
    Log(engine::kLogInfo, "Start listening port %d...", port_);
    listening_ = 1;
    return 0;
}

void SocketCommAgent::CloseSocketIfIdle() {
    // Caller holds the close lock.
    if (!listening_.load() && acceptsRunning_ == 0 && listenSocket_ != INVALID_SOCKET) {
        closesocket(listenSocket_);
        listenSocket_ = INVALID_SOCKET;
    }
}

int SocketCommAgent::Accept(CommClient** connection) {
    if (!connection) return -1;
    *connection = nullptr;
    SOCKET s;
    {
        engine::ScopedLock lock(&closeLock_);
        if (listenSocket_ == INVALID_SOCKET || !listening_.load()) return -1;
        s = listenSocket_;
        ++acceptsRunning_;
    }
    int result = -1;
    for (;;) {
        if (!listening_.load()) break;
        // Close shuts the socket down, which ends the wait; the time-out only
        // bounds how long a missed wake-up could keep the loop here.
        struct pollfd p = {s, POLLIN, 0};
        int r = ::poll(&p, 1, 1000);
        if (!listening_.load()) break;
        if (r <= 0) continue;
        struct sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        SOCKET c = ::accept4(s, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (c != INVALID_SOCKET) {
            // An answer larger than the send buffer goes out in pieces;
            // without this its last piece waits for the peer's delayed
            // acknowledgement.
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            auto* client = new SocketCommClient(c, text);
            client->SetLogger(logger);
            *connection = client;
            result = 0;
            break;
        }
        int e = errno;
        if (!listening_.load()) break;
        if (!IsTransientAcceptError(e)) break;
        if (e != EINTR && e != EAGAIN && e != EWOULDBLOCK) {
            Log(engine::kLogWarning, "SocketCommAgent::Accept error %d, accepting again", e);
            // Out of descriptors or memory: give the client threads a moment
            // to release some instead of spinning.
            os::Sleep(100);
        }
    }
    if (result != 0) {
        // An accept ended by the server's own shutdown is no failure.
        if (listening_.load()) Log(engine::kLogError, "SocketCommAgent::Accept failed");
        Close();
    }
    engine::ScopedLock lock(&closeLock_);
    --acceptsRunning_;
    CloseSocketIfIdle();
    return result;
}

int SocketCommAgent::Close() {
    {
        engine::ScopedLock lock(&closeLock_);
        if (listening_.load()) {
            // Cleared before the shutdown wakes a waiting accept, so the
            // accept sees that the close ended it.
            listening_ = 0;
            ::shutdown(listenSocket_, SHUT_RDWR);
            CloseSocketIfIdle();
        }
    }
    Log(engine::kLogInfo, "SocketCommAgent closed.");
    return 0;
}

}  // namespace web
