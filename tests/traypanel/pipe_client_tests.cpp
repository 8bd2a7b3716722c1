// The service pipe client against a small server of the test's own: the
// request's bytes, and which replies count as active.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/named_event.h"
#include "platform/os/thread.h"
#include "platform/os/winsock.h"
#include "traypanel/service_pipe.h"

namespace {

// Gives each test its own temporary folder as the Windows folder and at most one server process at
// a time. Serve starts the server and waits for its socket, the client code then talks to it, and
// Request reads back the bytes the server recorded.
class PipeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zempipe-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
        traypanel::gNt4OrOlder = false;
    }
    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    void Serve(const char* mode) {
        // The path comes from the same name the client uses, so both ends meet at one socket.
        std::string socket = os::NamedObjectPath("pipe", kServicePipeName);
        record_ = dir_ + "/request.bin";
        // The wait below takes the socket's existence as the sign that the server is up. A test
        // may call Serve twice, and a socket left from the first call would end that wait too
        // early.
        std::filesystem::remove(socket);
        std::string script = std::string(ZEM_SOURCE_DIR) + "/tests/traypanel/pipe_server.py";
        server_ = ::fork();
        // When exec fails, the child leaves through _exit instead of running the rest of the tests
        // a second time.
        if (server_ == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), socket.c_str(), mode, record_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        uint64_t end = os::GetTickCount64() + 10000;
        while (!std::filesystem::exists(socket) && os::GetTickCount64() < end) os::Sleep(20);
        ASSERT_TRUE(std::filesystem::exists(socket));
    }
    std::string Request() {
        std::ifstream in(record_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static DriverRecord Record(const char* name, uint32_t port = 0) {
        // The braces zero every field first, so the name ends in zero bytes and the port stays 0
        // unless given.
        DriverRecord r{};
        std::strcpy(r.name, name);
        r.flags = kDriverPresent;
        r.systemPort = port;
        return r;
    }
    std::string dir_, record_;
    // Above zero means a child that TearDown still has to kill and reap. A test that reaps it
    // itself sets this back to -1, because the system may reuse the number.
    pid_t server_ = -1;
};

TEST_F(PipeClientTest, QuerySendsTheRequestAndAFullReplyMeansActive) {
    Serve("reply61");
    EXPECT_TRUE(traypanel::IsInstanceActive(Record("ctl0")));
    std::string request = Request();
    ASSERT_EQ(request.size(), 61u);
    uint32_t words[5];
    std::memcpy(words, request.data(), 12);
    EXPECT_EQ(words[0], 61u);
    EXPECT_EQ(words[1], 15u);
    EXPECT_EQ(words[2], 15u);
    EXPECT_EQ(static_cast<uint8_t>(request[12]), 1);
    std::memcpy(&words[3], request.data() + 16, 4);
    EXPECT_EQ(words[3], 258u);
    // The name fills bytes 24 to 59: four letters and a NUL, then 31 more zero bytes. Byte 60 is
    // the last of the 61. The explicit length 5 keeps the NUL in the expected text.
    EXPECT_EQ(request.substr(24, 5), std::string("ctl0\0", 5));
    EXPECT_EQ(request.substr(29, 31), std::string(31, '\0'));
    EXPECT_EQ(request[60], 0);
}

TEST_F(PipeClientTest, ShortSizeSilenceOrNoServerMeanNotActive) {
    Serve("reply60");
    EXPECT_FALSE(traypanel::IsInstanceActive(Record("ctl0")));
    ::waitpid(server_, nullptr, 0);
    server_ = -1;

    Serve("silent");
    uint64_t start = os::GetTickCount64();
    EXPECT_FALSE(traypanel::IsInstanceActive(Record("ctl0")));
    uint64_t took = os::GetTickCount64() - start;
    // The lower bound shows that the client waited for a reply instead of failing at once; the 100
    // ms allow for coarse clocks. The upper bound shows that it gives up.
    EXPECT_GE(took, traypanel::kPipeReplyTimeoutMs - 100);
    EXPECT_LT(took, traypanel::kPipeReplyTimeoutMs + 3000);
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
    // A killed process cannot remove its socket, so the test does, and the last query finds no
    // server at all.
    std::filesystem::remove(os::NamedObjectPath("pipe", kServicePipeName));
    EXPECT_FALSE(traypanel::IsInstanceActive(Record("ctl0")));
}

TEST_F(PipeClientTest, OlderNtProbesTheSystemPortInstead) {
    traypanel::gNt4OrOlder = true;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one and getsockname below tells which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    uint32_t port = ntohs(addr.sin_port);
    EXPECT_TRUE(traypanel::IsInstanceActive(Record("ctl0", port)));
    // With the listener closed nothing accepts on that port, so the same record must now count as
    // not active.
    closesocket(listener);
    EXPECT_FALSE(traypanel::IsInstanceActive(Record("ctl0", port)));
    traypanel::gNt4OrOlder = false;
}

}  // namespace
