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
}
