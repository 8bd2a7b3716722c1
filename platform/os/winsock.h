// The few Winsock names the system uses, over BSD sockets. Code outside
// platform/ includes this header instead of the POSIX socket headers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
};

inline uint16_t MAKEWORD(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

// Succeeds (there is nothing to start on POSIX) unless a test asked it to
// fail, through os::SetWinsockStartupFails or ZEM_TEST_WINSOCK_FAIL=1.
int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
inline int closesocket(SOCKET s) { return ::close(s); }

namespace os {
void SetWinsockStartupFails(bool fail);

// Helpers for clients that must never wait without a bound (the SMTP
// client holds a machine-wide mutex for a whole session).

// The first IPv4 address of host (a dotted address is used as it is).
// False when the name does not resolve within timeoutMs; a lookup that
// overruns finishes in the background and is forgotten.
bool ResolveIPv4(const char* host, uint32_t timeoutMs, in_addr* out);
bool SetSocketNonBlocking(SOCKET s, bool nonBlocking);
// connect() on a non-blocking socket with a bound; 0 when connected.
int ConnectWithTimeout(SOCKET s, const sockaddr_in& addr, uint32_t timeoutMs);
// Waits until the socket is readable (or writable); 1 ready, 0 time-out,
// -1 error. A negative time-out waits without a limit.
int WaitSocket(SOCKET s, bool forWrite, int timeoutMs);
// The last socket call would have blocked or was interrupted: try again.
bool SocketCallWouldBlock();
}
