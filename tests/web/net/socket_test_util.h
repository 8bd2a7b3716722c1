// Loopback peers and a log sink that keeps what it is told, for the socket
// and server tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "platform/os/winsock.h"

namespace sockettest {

// A port that was free a moment ago on 127.0.0.1.
inline int FreePort() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

// A connected client socket, or INVALID_SOCKET.
inline SOCKET Connect(int port, const char* address = "127.0.0.1") {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline bool SendAll(SOCKET s, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `want` bytes came, the peer closed, or ms passed.
inline std::string ReadFor(SOCKET s, size_t want, int ms) {
    std::string out;
    char buf[4096];
    while (out.size() < want) {
        struct pollfd p = {s, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// True when the peer closed the connection within ms.
inline bool ClosedWithin(SOCKET s, int ms) {
    struct pollfd p = {s, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(s, &c, 1, MSG_PEEK) <= 0;
}

class CaptureSink : public engine::LogSink {
public:
    bool Sync() override { return true; }
    bool Print(int type, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::to_string(type) + ":" + text);
        return true;
    }
    bool Log(int type, const char* text) override { return Print(type, text); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int Count(const std::string& line) {
        int n = 0;
        for (auto& l : Lines()) n += l == line;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace sockettest
