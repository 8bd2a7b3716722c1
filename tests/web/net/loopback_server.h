// A handler behind the real threaded server on a free loopback port, its
// accept loop on a thread of its own, for the tests that ask it with curl;
// and the shell those tests run curl and xmllint through.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tests/web/net/socket_test_util.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

namespace sockettest {

// The standard output of a shell command.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class LoopbackServer {
public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { Stop(); }

    // Serves the handler (the server owns it) on a free port; fails the
    // test when the server does not come up within two seconds.
    void Start(web::CommHandler* handler) {
        port_ = FreePort();
        server_ = std::make_unique<web::ThreadedServer>(new web::SocketCommAgent(port_, 0), handler);
        server_->SetLogger(nullptr);
        accept_ = std::thread([this] { server_->Run(); });
        for (int i = 0; i < 400 && !server_->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server_->IsRunning());
    }
    // Shuts the server down and frees it with its handler.
    void Stop() {
        if (!server_) return;
        server_->Shutdown();
        if (accept_.joinable()) accept_.join();
        server_.reset();
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    std::unique_ptr<web::ThreadedServer> server_;
    std::thread accept_;
};

}  // namespace sockettest
