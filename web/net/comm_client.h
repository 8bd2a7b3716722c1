// One connection of the web server: the abstract CommClient that the HTTP
// handler reads and writes through, and its TCP form SocketCommClient.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "platform/os/winsock.h"

namespace web {

// Results of Peek, Receive and Send besides a byte count (> 0) and 0 (the
// connection is not open). Both are negative as signed numbers, so callers
// that stop on a result below 1 stop on them too.
constexpr int kCommTimeout = static_cast<int>(0xC0000001u);
constexpr int kCommBroken = static_cast<int>(0xC0000002u);

// Bounds that keep one client from holding a client thread, a connection
// slot or the response lock for ever. Milliseconds, so tests can shorten
// them; the defaults may also come from ZEM_CONN_IDLE_MS, ZEM_CONN_REQUEST_MS,
// ZEM_CONN_SEND_MS and ZEM_CONN_MAX_CLIENTS.
struct ConnectionLimits {
    uint32_t idleMs = 60000;     // no byte of a new request within this: closed
    uint32_t requestMs = 30000;  // a request begun but no further byte within this: closed
    uint32_t sendMs = 30000;     // a send that makes no progress within this fails
    int maxClients = 64;         // live connections; one more is closed at once
};
ConnectionLimits GetConnectionLimits();
void SetConnectionLimits(const ConnectionLimits& limits);

class CommClient : public engine::Loggable {
public:
    struct Limits {
        double values[2];
    };

    // Time-outs are whole seconds; -1 waits without a limit of the caller's
    // own (the connection limits still apply).
    virtual int Peek(void* buffer, int size, int timeout) = 0;
    virtual int Receive(void* buffer, int size, int timeout) = 0;
    virtual int Send(const void* data, int length, int timeout) = 0;
    virtual bool IsOpen() = 0;
    virtual int GetLimits(Limits* record) = 0;
    virtual void Close() = 0;
    virtual void OnBroken(uint32_t errorCode) = 0;
    virtual std::string GetName();
    virtual ~CommClient() = default;
};

class SocketCommClient : public CommClient {
public:
    SocketCommClient(SOCKET socket, const char* peerAddress);
    ~SocketCommClient() override;
    SocketCommClient(const SocketCommClient&) = delete;
    SocketCommClient& operator=(const SocketCommClient&) = delete;

    int Peek(void* buffer, int size, int timeout) override;
    int Receive(void* buffer, int size, int timeout) override;
    // Writes the whole buffer; continues after partial writes while the peer
    // takes data, and gives up (-1) once it took nothing for the send limit.
    int Send(const void* data, int length, int timeout) override;
    bool IsOpen() override { return open_.load() != 0; }
    int GetLimits(Limits* record) override;
    // Shuts the connection down, which wakes a thread waiting on it. The
    // descriptor itself is closed only by the destructor, that is by the
    // thread that owns the connection, so no other thread can ever act on a
    // descriptor number the system has handed out again.
    void Close() override;
    void OnBroken(uint32_t errorCode) override;
    std::string GetName() override;

    const std::string& PeerAddress() const { return peer_; }

private:
    int ReceiveWith(void* buffer, int size, int timeout, int flags);

    SOCKET socket_;
    std::atomic<int32_t> open_;
    std::string peer_;
    engine::CriticalSectionHolder closeLock_;
    // Bytes of a request have come in and no answer has been sent since:
    // the shorter request limit applies instead of the idle limit.
    std::atomic<bool> requestBegun_{false};
};

}  // namespace web
