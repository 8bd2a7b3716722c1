// The listener of the web server: the abstract CommAgent and its TCP form
// SocketCommAgent on the System Port.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "platform/os/winsock.h"
#include "web/net/comm_client.h"

namespace web {

class CommAgent : public engine::Loggable {
public:
    virtual int Listen() = 0;
    virtual int Accept(CommClient** connection) = 0;
    virtual int Close() = 0;
    virtual bool IsListening() = 0;
    virtual ~CommAgent() = default;
};

class SocketCommAgent : public CommAgent {
public:
    // remoteAccess 0: 127.0.0.1 only; any other value: every interface.
    SocketCommAgent(int port, int remoteAccess);
    ~SocketCommAgent() override;
    SocketCommAgent(const SocketCommAgent&) = delete;
    SocketCommAgent& operator=(const SocketCommAgent&) = delete;

    int Listen() override;
    // Waits for a client. A transient failure (out of descriptors, a client
    // that gave up during the handshake, a signal) is logged and the wait goes
    // on; only a closed listener, or a listener the system broke, ends it.
    int Accept(CommClient** connection) override;
    // Stops listening and wakes a waiting Accept; always 0.
    int Close() override;
    bool IsListening() override { return listening_.load() != 0; }

    int Port() const { return port_; }

private:
    void CloseSocketIfIdle();

    SOCKET listenSocket_ = INVALID_SOCKET;
    int32_t port_;
    int32_t remoteAccess_;
    std::atomic<int32_t> listening_{0};
    engine::CriticalSectionHolder closeLock_;
    // Accept calls in progress: the descriptor is closed only once none is,
    // so a closed number is never waited on or accepted from.
    int acceptsRunning_ = 0;
};

}  // namespace web
