/*
 * Carries bytes between the web server and one connected client, and bounds how long each part of
 * a request or answer may take. A connection starts out awaiting a request, moves to the header
 * phase with the first bytes really read, then to the body and answering phases, and returns to
 * awaiting once answered. Receives take their deadline from the current phase, while sends share
 * one loop that records when the peer stops taking data. The time limits are shared by all
 * connections and published as a block that is not changed afterwards.
 */
#include "web/net/comm_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/uio.h>

#include "platform/os/thread.h"

namespace web {
namespace {

// Read on every receive and send of every connection, set only at start and
// by tests: the current limits are one published block, replaced whole and
// never freed (a reader may still hold the one before).
std::mutex gLimitsMutex;
std::atomic<const ConnectionLimits*> gLimits{nullptr};

// Only a text that is wholly a decimal number above zero counts: "1500" gives 1500, while "30s",
// "0" and an empty value give the default.
uint32_t EnvMs(const char* name, uint32_t def) {
    const char* v = std::getenv(name);
    if (!v || !*v) return def;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return (end && *end == 0 && n > 0) ? static_cast<uint32_t>(n) : def;
}

// Milliseconds to wait: the caller's seconds (-1: none) bounded by the limit.
int WaitMs(int timeoutSeconds, uint32_t limitMs) {
    uint64_t ms = limitMs;
    // Widened to 64 bits before multiplying, so a large number of seconds cannot overflow. With a
    // limit of 10000 ms, 5 seconds give 5000 and 30 seconds give 10000.
    if (timeoutSeconds >= 0 && static_cast<uint64_t>(timeoutSeconds) * 1000 < ms)
        ms = static_cast<uint64_t>(timeoutSeconds) * 1000;
    // poll() takes an int and waits without end on a negative one, so the result is capped at the
    // largest positive value.
    return static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
}

// poll() on one descriptor, resumed after signals with the time left.
// 1 ready, 0 time-out, -1 failure.
int PollOne(SOCKET s, short events, int ms, short* revents) {
    uint64_t deadline = os::GetTickCount64() + static_cast<uint64_t>(ms);
    for (;;) {
        struct pollfd p = {s, events, 0};
        uint64_t now = os::GetTickCount64();
        // With no time left the socket is still polled once with a zero wait, so one that is
        // already ready is reported as ready.
        int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) *revents = p.revents;
        return r > 0 ? 1 : r;
    }
}

}  // namespace

ConnectionLimits GetConnectionLimits() {
    const ConnectionLimits* limits = gLimits.load(std::memory_order_acquire);
    if (limits) return *limits;
    std::lock_guard<std::mutex> lock(gLimitsMutex);
    // Looked at again under the lock: another thread may have published a block since the first
    // look, and that one must stand.
    limits = gLimits.load(std::memory_order_acquire);
    if (!limits) {
        auto* fromEnvironment = new ConnectionLimits;
        // Each default is the value the new block already holds, so an unset variable leaves its
        // limit as it was.
        fromEnvironment->idleMs = EnvMs("ZEM_CONN_IDLE_MS", fromEnvironment->idleMs);
        fromEnvironment->firstByteMs = EnvMs("ZEM_CONN_FIRST_BYTE_MS", fromEnvironment->firstByteMs);
        fromEnvironment->headerMs = EnvMs("ZEM_CONN_HEADER_MS", fromEnvironment->headerMs);
        fromEnvironment->bodyMs = EnvMs("ZEM_CONN_BODY_MS", fromEnvironment->bodyMs);
        fromEnvironment->sendMs = EnvMs("ZEM_CONN_SEND_MS", fromEnvironment->sendMs);
        fromEnvironment->stallMs = EnvMs("ZEM_CONN_STALL_MS", fromEnvironment->stallMs);
        fromEnvironment->maxClients =
            static_cast<int>(EnvMs("ZEM_CONN_MAX_CLIENTS", static_cast<uint32_t>(fromEnvironment->maxClients)));
        limits = fromEnvironment;
        // Published only after every field is filled; the release pairs with the acquire above, so
        // a reader never sees a half-filled block.
        gLimits.store(limits, std::memory_order_release);
    }
    return *limits;
}

// When this runs before the first GetConnectionLimits, the environment is not read at all.
void SetConnectionLimits(const ConnectionLimits& limits) {
    std::lock_guard<std::mutex> lock(gLimitsMutex);
    gLimits.store(new ConnectionLimits(limits), std::memory_order_release);
}

std::string CommClient::GetName() { return "Untitled Client"; }

CommClient::CommClient() {
    uint64_t now = os::GetTickCount64();
    waitingSince_ = now;
    phaseSince_ = now;
}

void CommClient::EnterPhase(RequestPhase phase) {
    phaseSince_ = os::GetTickCount64();
    phase_ = static_cast<int>(phase);
}

void CommClient::NoteRequestBegun() {
    sentAnything_ = true;
    // Only the first bytes of a request start the header clock; later reads leave it running, so
    // they gain no extra time.
    if (Phase() == RequestPhase::kAwaiting) EnterPhase(RequestPhase::kHeader);
}

void CommClient::NoteBodyStarted() {
    if (Phase() == RequestPhase::kHeader) EnterPhase(RequestPhase::kBody);
}

void CommClient::NoteRequestComplete() { EnterPhase(RequestPhase::kAnswering); }

void CommClient::NoteSendWaiting() {
    uint64_t none = 0;
    // Stored only when no stall is noted yet (0), so repeated waits keep the time the stall began.
    sendStalledSince_.compare_exchange_strong(none, os::GetTickCount64());
}

void CommClient::NoteAnswered() {
    waitingSince_ = os::GetTickCount64();
    EnterPhase(RequestPhase::kAwaiting);
}

SocketCommClient::SocketCommClient(SOCKET socket, const char* peerAddress)
    : socket_(socket), open_(1), peer_(peerAddress ? peerAddress : "") {}

SocketCommClient::~SocketCommClient() {
    Close();
    // The descriptor is released here and not in Close, so its number cannot be reused while this
    // object still polls or reads it.
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

int SocketCommClient::ReceiveWith(void* buffer, int size, int timeout, int flags) {
    if (!IsOpen()) return 0;
    // One deadline per phase, not per byte: a peer that sends a byte now and
    // then cannot stretch a request for ever.
    ConnectionLimits limits = GetConnectionLimits();
    uint64_t now = os::GetTickCount64();
    uint64_t deadline;
    switch (Phase()) {
        // Counted from when the wait began, not from this call, so repeated peeks do not extend
        // the idle time.
        case RequestPhase::kAwaiting: deadline = WaitingSinceMs() + limits.idleMs; break;
        case RequestPhase::kHeader: deadline = PhaseSinceMs() + limits.headerMs; break;
        case RequestPhase::kBody: deadline = PhaseSinceMs() + limits.bodyMs; break;
        default: deadline = now + limits.idleMs; break;
    }
    // Also keeps the unsigned subtraction below from wrapping round.
    if (deadline <= now) return kCommTimeout;
    uint32_t left = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
    short revents = 0;
    int r = PollOne(socket_, POLLIN, WaitMs(timeout, left), &revents);
    if (r == 0) return kCommTimeout;
    // A hang-up or error still goes on to recv, which hands over bytes that arrived before it or
    // reports the failure.
    if (r < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return kCommBroken;
    ssize_t n;
    do {
        n = ::recv(socket_, buffer, size > 0 ? static_cast<size_t>(size) : 0, flags);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return kCommBroken;
    // A peek leaves its bytes in the socket and so does not begin the request.
    if (flags == 0) NoteRequestBegun();
    return static_cast<int>(n);
}

int SocketCommClient::Peek(void* buffer, int size, int timeout) {
    return ReceiveWith(buffer, size, timeout, MSG_PEEK);
}

int SocketCommClient::Receive(void* buffer, int size, int timeout) {
    return ReceiveWith(buffer, size, timeout, 0);
}

int CommClient::SendAnswer(const void* head, int headLength, const void* body, int bodyLength, int timeout) {
    int sent = Send(head, headLength, timeout);
    if (sent != headLength || bodyLength == 0) return sent;
    int more = Send(body, bodyLength, timeout);
    // The header is already out by now, so any shortfall in the body becomes -1 and cannot be
    // taken for a send that never started.
    return more == bodyLength ? headLength + bodyLength : -1;
}

int SocketCommClient::Send(const void* data, int length, int timeout) {
    struct iovec part = {const_cast<void*>(data), length > 0 ? static_cast<size_t>(length) : 0};
    return SendParts(&part, 1, length, timeout);
}

int SocketCommClient::SendAnswer(const void* head, int headLength, const void* body, int bodyLength, int timeout) {
    // Compared by subtraction, because the sum itself could overflow an int.
    if (headLength < 0 || bodyLength < 0 || bodyLength > 0x7FFFFFFF - headLength) return -1;
    struct iovec parts[2] = {{const_cast<void*>(head), static_cast<size_t>(headLength)},
                             {const_cast<void*>(body), static_cast<size_t>(bodyLength)}};
    return SendParts(parts, bodyLength > 0 ? 2 : 1, headLength + bodyLength, timeout);
}

// Writes at once and waits for room only when the socket has none: most
// answers fit the send buffer and go out in one call.
int SocketCommClient::SendParts(struct iovec* parts, int count, int length, int timeout) {
    if (!IsOpen()) return 0;
    if (length <= 0) return length == 0 ? 0 : -1;
    // This bounds each single wait for room, not the whole send: a peer that keeps taking data
    // gets the full time again after each piece.
    int waitMs = WaitMs(timeout, GetConnectionLimits().sendMs);
    int sent = 0;
    // Whatever way this ends, no send waits any more afterwards.
    struct ProgressOnExit {
        SocketCommClient* self;
        ~ProgressOnExit() { self->NoteSendProgress(); }
    } onExit{this};
    while (sent < length) {
        if (!IsOpen()) return -1;
        struct msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_DONTWAIT makes a full buffer return at once so that the wait below is bounded;
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE.
        ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            NoteSendProgress();
            sent += static_cast<int>(n);
            // Step over what went out, for the next call.
            size_t done = static_cast<size_t>(n);
            // With a header of 200 bytes, a body of 1000 and 500 sent, the header is skipped, 300
            // remain in done, and the body goes on from byte 300 with 700 left. The caller's array
            // is changed on the way.
            while (count > 0 && done >= parts->iov_len) {
                done -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + done;
                parts->iov_len -= done;
            }
            continue;
        }
        int e = n < 0 ? errno : EAGAIN;
        if (e == EINTR) continue;
        if (e != EAGAIN && e != EWOULDBLOCK) return -1;
        NoteSendWaiting();
        short revents = 0;
        int r = PollOne(socket_, POLLOUT, waitMs, &revents);
        // The specific code is returned only while nothing has gone out; after a partial send the
        // answer is cut short, and the result is -1.
        if (r == 0) return sent == 0 ? kCommTimeout : -1;
        if (r < 0) return sent == 0 ? kCommBroken : -1;
        if (!(revents & POLLOUT)) return -1;
    }
    return length;
}

int SocketCommClient::GetLimits(Limits* record) {
    if (record) {
        record->values[0] = 2000.0;
        record->values[1] = 1000.0;
    }
    return 0;
}

// The shutdown wakes a thread waiting on this socket, while the descriptor itself stays allocated.
// A second call finds open_ cleared and does nothing.
void SocketCommClient::Close() {
    engine::ScopedLock lock(&closeLock_);
    if (open_.load()) {
        ::shutdown(socket_, SHUT_RDWR);
        open_ = 0;
    }
}

void SocketCommClient::OnBroken(uint32_t errorCode) {
    Close();
    Log(engine::kLogError, "%s Broken with error code %x", GetName().c_str(), errorCode);
}

std::string SocketCommClient::GetName() {
    char buf[96];
    // The descriptor is printed in hexadecimal: 26 appears as 1a.
    std::snprintf(buf, sizeof buf, "Socket Client(%s : %x)", peer_.c_str(), static_cast<unsigned>(socket_));
    return buf;
}

}  // namespace web
