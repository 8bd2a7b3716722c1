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
// slot or an answer for ever. Milliseconds, so tests can shorten them; the
// defaults may also come from ZEM_CONN_IDLE_MS, ZEM_CONN_FIRST_BYTE_MS,
// ZEM_CONN_HEADER_MS, ZEM_CONN_BODY_MS, ZEM_CONN_SEND_MS, ZEM_CONN_STALL_MS
// and ZEM_CONN_MAX_CLIENTS.
struct ConnectionLimits {
    uint32_t idleMs = 60000;      // waiting for a request: closed after this
    uint32_t firstByteMs = 3000;  // sent nothing at all while the table is more than half full
    uint32_t headerMs = 10000;    // first byte of a request to the end of its header
    uint32_t bodyMs = 120000;     // end of the header to the end of the body
    uint32_t sendMs = 30000;      // a send that makes no progress within this fails
    uint32_t stallMs = 2000;      // a send stuck this long gives up its slot to a newcomer when the table is full
    int maxClients = 64;          // live connections; a full table makes room (see ThreadedServer)
};
ConnectionLimits GetConnectionLimits();
void SetConnectionLimits(const ConnectionLimits& limits);

// Where a connection stands between two answers. The receive bound follows
// it, and a full server closes the connection that has waited longest for a
// complete request, never one that is being answered.
enum class RequestPhase : int {
    kAwaiting = 0,   // nothing of the next request has come
    kHeader = 1,     // a request has begun, its header is not complete
    kBody = 2,       // the header is complete, the body is still coming
    kAnswering = 3,  // the request is complete; its answer is being made and sent
};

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
    // Sends head and body as one answer; the result is as for Send of both
    // together. This form sends them one after the other.
    virtual int SendAnswer(const void* head, int headLength, const void* body, int bodyLength, int timeout);
    virtual bool IsOpen() = 0;
    virtual int GetLimits(Limits* record) = 0;
    virtual void Close() = 0;
    virtual void OnBroken(uint32_t errorCode) = 0;
    virtual std::string GetName();
    virtual ~CommClient() = default;

    // The handler reports the steps of each request; the socket layer
    // notes the first byte of a request itself.
    void NoteRequestBegun();
    void NoteBodyStarted();
    void NoteRequestComplete();
    void NoteAnswered();

    RequestPhase Phase() const { return static_cast<RequestPhase>(phase_.load()); }
    // When the connection began to wait for its current request (its start,
    // or the end of its last answer), and when the current phase began, as
    // os::GetTickCount64 values.
    uint64_t WaitingSinceMs() const { return waitingSince_.load(); }
    uint64_t PhaseSinceMs() const { return phaseSince_.load(); }
    // Whether a byte of any request has come on this connection yet.
    bool HasSentAnything() const { return sentAnything_.load(); }
    // Since when a send has been waiting for the peer to take data without
    // any progress; 0 while no send waits.
    uint64_t SendStalledSinceMs() const { return sendStalledSince_.load(); }

protected:
    CommClient();
    // The socket form reports a send that waits for room, and its progress.
    void NoteSendWaiting();
    void NoteSendProgress() { sendStalledSince_ = 0; }

private:
    void EnterPhase(RequestPhase phase);

    std::atomic<int> phase_{0};
    std::atomic<uint64_t> waitingSince_{0};
    std::atomic<uint64_t> phaseSince_{0};
    std::atomic<bool> sentAnything_{false};
    std::atomic<uint64_t> sendStalledSince_{0};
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
    // Receive and Peek wait no longer than the bound of the request phase.
    int Send(const void* data, int length, int timeout) override;
    // Head and body in one write (more only while the peer's window is full).
    int SendAnswer(const void* head, int headLength, const void* body, int bodyLength, int timeout) override;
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
    int SendParts(struct iovec* parts, int count, int length, int timeout);

    SOCKET socket_;
    std::atomic<int32_t> open_;
    std::string peer_;
    engine::CriticalSectionHolder closeLock_;
};

}  // namespace web
