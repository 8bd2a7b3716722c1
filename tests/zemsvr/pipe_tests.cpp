/*
 * Tests named pipes, which are built here on Unix domain sockets, with server and client in one
 * process. Each test gets its own temporary folder through ZEM_WINDOWS_DIR, so pipe names cannot
 * clash with another run. A server thread accepts while the test body opens the pipe, exchanges
 * bytes and closes. The tests cover message exchange, who owns a name, and how a read ends.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/named_event.h"
#include "platform/os/pipe.h"
#include "platform/os/thread.h"

namespace {

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zempipe-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer,
        // and tmpl holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

// One request and one reply per connection, as the service pipe is used.
void Echo(os::PipeServer* server, int connections) {
    for (int i = 0; i < connections; ++i) {
        // The time limit lets the thread finish when a client never comes, so the join in the test
        // cannot hang.
        os::PipeHandle h = server->Accept(5000);
        if (h == os::kInvalidPipe) return;
        char buf[61];
        uint32_t got = 0;
        if (os::ReadPipe(h, buf, sizeof buf, &got, 5000)) {
            // Flipping bit 0x20 swaps the case of an ASCII letter: 'h' (0x68) becomes 'H' (0x48).
            // The client can thus tell a real answer from its own bytes.
            for (uint32_t j = 0; j < got; ++j) buf[j] = static_cast<char>(buf[j] ^ 0x20);
            uint32_t written = 0;
            os::WritePipe(h, buf, got, &written);
        }
        os::ClosePipe(h);
    }
}

TEST_F(PipeTest, ExchangesOneMessagePerConnection) {
    // A folder deeper than a Unix socket address can name.
    std::string deep = dir_ + "/" + std::string(90, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ::setenv("ZEM_WINDOWS_DIR", deep.c_str(), 1);
    const std::string name = "\\\\.\\pipe\\zemsvrpipe";
    os::PipeServer server(name);
    ASSERT_TRUE(server.IsValid());
    // The count must equal the number of texts sent below, one connection for each.
    std::thread t(Echo, &server, 2);
    for (const char* text : {"hello", "WORLD"}) {
        ASSERT_TRUE(os::WaitNamedPipe(name, 2000));
        os::PipeHandle h = os::OpenPipe(name);
        ASSERT_NE(h, os::kInvalidPipe);
        uint32_t n = 0;
        ASSERT_TRUE(os::WritePipe(h, text, 5, &n));
        EXPECT_EQ(n, 5u);
        char reply[61] = {};
        ASSERT_TRUE(os::ReadPipe(h, reply, sizeof reply, &n, 5000));
        ASSERT_EQ(n, 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(reply[i], text[i] ^ 0x20);
        os::ClosePipe(h);
    }
    t.join();
}

TEST_F(PipeTest, NameHeldByOneLiveServer) {
    const std::string name = "\\\\.\\pipe\\held";
    // With no server yet, opening fails with "not found" and waiting gives up after its 100 ms.
    EXPECT_EQ(os::OpenPipe(name), os::kInvalidPipe);
    EXPECT_EQ(os::GetLastPipeError(), os::ERROR_PIPE_NOT_FOUND);
    EXPECT_FALSE(os::WaitNamedPipe(name, 100));
    {
        os::PipeServer first(name);
        ASSERT_TRUE(first.IsValid());
        os::PipeServer second(name);
        EXPECT_FALSE(second.IsValid());
        EXPECT_EQ(second.LastError(), os::ERROR_PIPE_IN_USE);
        // The refused server must not have removed the live one's socket.
        os::PipeHandle h = os::OpenPipe(name);
        EXPECT_NE(h, os::kInvalidPipe);
        os::ClosePipe(h);
        // A closed server gives the name up while it still exists; closing
        // it again leaves the next server's socket alone.
        first.Close();
        os::PipeServer next(name);
        EXPECT_TRUE(next.IsValid());
        first.Close();
        h = os::OpenPipe(name);
        EXPECT_NE(h, os::kInvalidPipe);
        os::ClosePipe(h);
    }
    // A socket left behind by a server that died is taken over.
    std::string path = os::NamedObjectPath("pipe", name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the terminating zero into sun_path.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it, which leaves
    // the stale file this case needs.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listening: dead
    os::PipeServer third(name);
    EXPECT_TRUE(third.IsValid());
}

TEST_F(PipeTest, ReadEndsAtPeerCloseOrTimeout) {
    const std::string name = "\\\\.\\pipe\\short";
    os::PipeServer server(name);
    ASSERT_TRUE(server.IsValid());
    std::thread t([&] {
        os::PipeHandle h = server.Accept(5000);
        uint32_t n;
        os::WritePipe(h, "abc", 3, &n);
        os::ClosePipe(h);
        h = server.Accept(5000);
        // Holds the connection open well past the client's 300 ms, so that the time-out and not a
        // close ends the read.
        os::Sleep(1500);  // says nothing
        os::ClosePipe(h);
    });
    os::PipeHandle h = os::OpenPipe(name);
    char buf[61];
    uint32_t n = 0;
    ASSERT_TRUE(os::ReadPipe(h, buf, sizeof buf, &n, 5000));
    EXPECT_EQ(n, 3u);
    os::ClosePipe(h);
    h = os::OpenPipe(name);
    EXPECT_FALSE(os::ReadPipe(h, buf, sizeof buf, &n, 300));
    // n was 3 after the first read, so a failing ReadPipe must itself set the count to 0.
    EXPECT_EQ(n, 0u);
    os::ClosePipe(h);
    t.join();
}

}  // namespace
