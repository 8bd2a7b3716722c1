// The threaded server over real loopback sockets, with small handlers that
// stand for the HTTP side.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/thread.h"
#include "tests/web/net/socket_test_util.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

using namespace sockettest;
using web::CommClient;
using web::CommHandler;
using web::SocketCommAgent;
using web::ThreadedServer;

namespace {

struct HandlerStats {
    std::atomic<int> active{0};
    std::atomic<int> served{0};
    std::atomic<int> working{0};  // "work" answers being made
    std::atomic<bool> destroyed{false};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;  // every thread that served a connection
    size_t ThreadCount() {
        std::lock_guard<std::mutex> lock(threadsMutex);
        return threads.size();
    }
};

// Echoes what it receives; "boom" throws, "hold" ignores a closed connection
// for the given time, "flood" sends until the send fails, "work" takes a
// second and a half to make its answer.
class EchoHandler : public CommHandler {
public:
    explicit EchoHandler(std::shared_ptr<HandlerStats> stats, uint32_t holdMs = 0)
        : stats_(std::move(stats)), holdMs_(holdMs) {}
    ~EchoHandler() override { stats_->destroyed = true; }

    void HandleConnection(CommClient* c) override {
        ++stats_->active;
        ++stats_->served;
        {
            std::lock_guard<std::mutex> lock(stats_->threadsMutex);
            stats_->threads.insert(std::this_thread::get_id());
        }
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{stats_->active};
        char buf[2048];
        for (;;) {
            int n = c->Receive(buf, sizeof buf, -1);
            if (n < 1) {
                if (holdMs_) os::Sleep(holdMs_);
                return;
            }
            std::string got(buf, n);
            // Each piece received is one request, answered at once.
            c->NoteRequestComplete();
            struct Answered {
                CommClient* c;
                ~Answered() { c->NoteAnswered(); }
            } answered{c};
            if (got == "boom") throw std::runtime_error("handler failed");
            if (got == "split") {
                // An answer written in two pieces, as header and body are.
                if (c->Send("a", 1, -1) != 1 || c->Send("b", 1, -1) != 1) return;
                continue;
            }
            if (got == "work") {
                ++stats_->working;
                os::Sleep(1500);
                --stats_->working;
                if (c->Send("done", 4, -1) != 4) return;
                continue;
            }
            if (got == "flood") {
                std::string chunk(1 << 20, 'f');
                while (c->Send(chunk.data(), static_cast<int>(chunk.size()), -1) > 0) {
                }
                return;
            }
            if (c->Send(buf, n, -1) != n) return;
        }
    }
    bool CanHandle(CommClient*) override { return true; }

private:
    std::shared_ptr<HandlerStats> stats_;
    uint32_t holdMs_;
};

// Polls until done() holds or ms passed; whether it holds.
template <typename Done>
bool WaitFor(Done done, uint32_t ms = 20000) {
    uint64_t end = os::GetTickCount64() + ms;
    while (!done()) {
        if (os::GetTickCount64() >= end) return false;
        os::Sleep(5);
    }
    return true;
}

// A server running its accept loop in a thread of its own.
struct RunningServer {
    int port = FreePort();
    std::shared_ptr<HandlerStats> stats = std::make_shared<HandlerStats>();
    CaptureSink log;
    std::unique_ptr<ThreadedServer> server;
    std::thread acceptThread;
    int runResult = 99;

    explicit RunningServer(uint32_t holdMs = 0) {
        server = std::make_unique<ThreadedServer>(new SocketCommAgent(port, 0), new EchoHandler(stats, holdMs));
        server->SetLogger(&log);
        acceptThread = std::thread([this] { runResult = server->Run(); });
        WaitFor([this] { return server->IsRunning(); });
    }
    ~RunningServer() {
        if (server) server->Shutdown();
        if (acceptThread.joinable()) acceptThread.join();
        server.reset();
    }
    void WaitClients(size_t n) {
        WaitFor([&] { return server->ClientCount() == n; });
    }
};

bool Echoes(SOCKET s, const std::string& text) {
    return SendAll(s, text) && ReadFor(s, text.size(), 20000) == text;
}

std::vector<std::string> WaitLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while ((pos = out.find("wait ", pos)) != std::string::npos) {
        size_t end = out.find('\n', pos);
        lines.push_back(out.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = web::GetConnectionLimits();
        ThreadedServer::SetShutdownTimings(1000, 10000);
    }
    void TearDown() override {
        web::SetConnectionLimits(saved_);
        ThreadedServer::SetShutdownTimings(1000, 10000);
    }
    web::ConnectionLimits saved_;
};

}  // namespace

TEST_F(ServerTest, ServesConnectionsEachInItsOwnThread) {
    RunningServer rs;
    ASSERT_TRUE(rs.server->IsRunning());
    std::vector<SOCKET> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(Connect(rs.port));
    rs.WaitClients(5);
    EXPECT_EQ(rs.server->ClientCount(), 5u);
    // Answered in any order: no connection waits for another.
    for (int i = 4; i >= 0; --i) EXPECT_TRUE(Echoes(clients[i], "hello " + std::to_string(i)));
    // A peer that leaves releases its connection.
    closesocket(clients[0]);
    rs.WaitClients(4);
    EXPECT_EQ(rs.server->ClientCount(), 4u);
    // An exception in the handler ends that connection only.
    ASSERT_TRUE(SendAll(clients[1], "boom"));
    EXPECT_TRUE(ClosedWithin(clients[1], 2000));
    rs.WaitClients(3);
    EXPECT_TRUE(Echoes(clients[2], "still here"));
    SOCKET late = Connect(rs.port);
    EXPECT_TRUE(Echoes(late, "new one"));
    for (SOCKET s : clients) closesocket(s);
    closesocket(late);
}

TEST_F(ServerTest, EndedClientThreadsServeTheNextConnectionsWithinTheCap) {
    web::ConnectionLimits limits = saved_;
    limits.maxClients = 4;
    // Four connections that say nothing yet fill the table more than half:
    // on a slow machine the first-byte rule must not close one of them.
    limits.firstByteMs = 60000;
    web::SetConnectionLimits(limits);
    // A thread left running would hold the destructor this long.
    ThreadedServer::SetShutdownTimings(1000, 60000);
    auto rs = std::make_unique<RunningServer>();
    auto idle = [&](size_t n) {
        WaitFor([&] { return rs->server->IdleThreadCount() == n; });
        return rs->server->IdleThreadCount();
    };
    // One connection after the other: the thread of the first serves them all.
    for (int i = 0; i < 10; ++i) {
        SOCKET s = Connect(rs->port);
        EXPECT_TRUE(Echoes(s, "one " + std::to_string(i)));
        closesocket(s);
        ASSERT_EQ(idle(1), 1u);
    }
    EXPECT_EQ(rs->stats->ThreadCount(), 1u);
    // Side by side: a thread each, and no more waiting threads than the cap.
    for (int round = 0; round < 3; ++round) {
        std::vector<SOCKET> clients;
        for (int i = 0; i < 4; ++i) clients.push_back(Connect(rs->port));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(Echoes(clients[i], "side " + std::to_string(i)));
        for (SOCKET s : clients) closesocket(s);
        EXPECT_EQ(idle(4), 4u);
    }
    EXPECT_EQ(rs->stats->ThreadCount(), 4u);
    EXPECT_EQ(rs->server->ClientCount(), 0u);
    // The waiting threads end with the server, at once: well before their
    // idle time or the destructor's wait for threads.
    auto stats = rs->stats;
    auto start = std::chrono::steady_clock::now();
    rs.reset();
    EXPECT_TRUE(stats->destroyed.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(ServerTest, ShutdownRoundsFollowTheConnectionsThatAreLeft) {
    struct Case {
        const char* name;
        int connections;
        uint32_t holdMs;  // how long a handler lingers after its connection closed
        uint32_t passMs;
        std::vector<std::string> lines;
    } cases[] = {
        {"none", 0, 0, 100, {}},
        {"two that end at once", 2, 0, 100, {"wait 11"}},
        // A pass ends when the last connection has gone, not at its end.
        {"two that end at once, in a pass of a minute", 2, 0, 60000, {"wait 11"}},
        {"one that never goes away", 1, 60000, 100, {"wait 6", "wait 5", "wait 4", "wait 3", "wait 2", "wait 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedServer::SetShutdownTimings(c.passMs, 200);
        auto rs = std::make_unique<RunningServer>(c.holdMs);
        std::vector<SOCKET> clients;
        for (int i = 0; i < c.connections; ++i) clients.push_back(Connect(rs->port));
        rs->WaitClients(c.connections);
        testing::internal::CaptureStdout();
        auto shutdown = std::async(std::launch::async, [&] { rs->server->Shutdown(); });
        EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        shutdown.get();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(WaitLines(out), c.lines) << out;
        EXPECT_FALSE(rs->server->IsRunning());
        EXPECT_EQ(rs->log.Count("0:Server is shutting down..."), 1);
        // A second shutdown does nothing and says nothing.
        testing::internal::CaptureStdout();
        rs->server->Shutdown();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        rs->acceptThread.join();
        EXPECT_EQ(rs->runResult, 0);
        for (SOCKET s : clients) EXPECT_TRUE(ClosedWithin(s, 1000));
        auto stats = rs->stats;
        rs.reset();  // the lingering handler outlives the server without harm
        for (SOCKET s : clients) closesocket(s);
        EXPECT_EQ(stats->destroyed.load(), c.holdMs == 0);
    }
}

TEST_F(ServerTest, ShutdownOfAServerThatNeverRanDoesNothing) {
    int port = FreePort();
    auto stats = std::make_shared<HandlerStats>();
    CaptureSink log;
    {
        ThreadedServer server(new SocketCommAgent(port, 0), new EchoHandler(stats));
        server.SetLogger(&log);
        testing::internal::CaptureStdout();
        server.Shutdown();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Once shut down it cannot start any more.
        EXPECT_EQ(server.Run(), -1);
        EXPECT_EQ(Connect(port), INVALID_SOCKET);
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(stats->destroyed);
}

TEST_F(ServerTest, PortInUseFailsAtOnce) {
    RunningServer first;
    auto stats = std::make_shared<HandlerStats>();
    CaptureSink log;
    ThreadedServer second(new SocketCommAgent(first.port, 0), new EchoHandler(stats));
    second.SetLogger(&log);
    uint64_t start = os::GetTickCount64();
    EXPECT_EQ(second.Run(), -1);
    EXPECT_LT(os::GetTickCount64() - start, 500u);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"2:bind error", "2:Failed to start listening\n"}));
    // The first server is untouched.
    SOCKET s = Connect(first.port);
    EXPECT_TRUE(Echoes(s, "ping"));
    closesocket(s);
}

TEST_F(ServerTest, AFullTableClosesTheConnectionThatWaitedLongest) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.firstByteMs = 600000;  // here only the cap decides
    web::SetConnectionLimits(limits);
    RunningServer rs;
    const int total = 200;
    std::vector<SOCKET> clients(total, INVALID_SOCKET);
    auto warnings = [&] {
        int n = 0;
        for (auto& l : rs.log.Lines()) n += l.rfind("1:Too many connections: Socket Client(127.0.0.1 : ", 0) == 0;
        return n;
    };
    // All 200 come one after the other, each once the server has let the one
    // before in, so none lingers in the short listen queue. The first one
    // has spoken; the others have sent nothing.
    for (int i = 0; i < total; ++i) {
        clients[i] = Connect(rs.port);
        ASSERT_NE(clients[i], INVALID_SOCKET);
        if (i == 0) {
            ASSERT_TRUE(Echoes(clients[0], "early"));
        }
        for (int w = 0; w < 400 && rs.stats->served.load() < i + 1; ++w) os::Sleep(1);
    }
    // One console line for the whole storm.
    EXPECT_EQ(warnings(), 1);
    // The ones that waited longest made room, whatever they had sent: the
    // newest 64 are served.
    for (int i = 0; i < total - 64; ++i) EXPECT_TRUE(ClosedWithin(clients[i], 2000)) << i;
    for (int i = total - 64; i < total; ++i) EXPECT_TRUE(Echoes(clients[i], "x")) << i;
    rs.WaitClients(64);
    EXPECT_EQ(rs.server->ClientCount(), 64u);
    for (SOCKET s : clients) closesocket(s);
    rs.WaitClients(0);
    SOCKET again = Connect(rs.port);
    EXPECT_TRUE(Echoes(again, "room again"));
    closesocket(again);
}

TEST_F(ServerTest, AFullTableOfAnswersBeingMadeTurnsTheNewcomerAway) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.maxClients = 3;
    web::SetConnectionLimits(limits);
    RunningServer rs;
    // Three answers being made, none of them stuck on its client.
    std::vector<SOCKET> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(Connect(rs.port));
        ASSERT_TRUE(SendAll(busy.back(), "work"));
    }
    ASSERT_TRUE(WaitFor([&] { return rs.stats->working.load() == 3; }));
    SOCKET late = Connect(rs.port);
    EXPECT_TRUE(ClosedWithin(late, 1000));
    for (SOCKET s : busy) EXPECT_EQ(ReadFor(s, 4, 5000), "done");
    for (SOCKET s : busy) closesocket(s);
    closesocket(late);
}

TEST_F(ServerTest, AnAnswerStuckForTheStallLimitMakesRoom) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.maxClients = 3;
    limits.sendMs = 60000;
    limits.stallMs = 300;
    web::SetConnectionLimits(limits);
    RunningServer rs;
    std::vector<SOCKET> stuck;
    for (int i = 0; i < 3; ++i) {
        stuck.push_back(Connect(rs.port));
        ASSERT_TRUE(SendAll(stuck.back(), "flood"));
        ASSERT_FALSE(ReadFor(stuck.back(), 1, 2000).empty());
    }
    rs.WaitClients(3);
    // A newcomer is let in in place of the answer stuck longest.
    SOCKET late = INVALID_SOCKET;
    for (uint64_t start = os::GetTickCount64(); os::GetTickCount64() - start < 5000;) {
        late = Connect(rs.port);
        if (Echoes(late, "late")) break;
        closesocket(late);
        late = INVALID_SOCKET;
    }
    ASSERT_NE(late, INVALID_SOCKET);
    // Read to the end: what was sent before the close is still there.
    auto ends = [](SOCKET s, int ms) {
        std::vector<char> buf(1 << 16);
        for (uint64_t end = os::GetTickCount64() + ms; os::GetTickCount64() < end;) {
            struct pollfd p = {s, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::recv(s, buf.data(), buf.size(), 0) <= 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(ends(stuck[0], 5000));
    for (size_t i = 1; i < stuck.size(); ++i) EXPECT_FALSE(ends(stuck[i], 300)) << i;
    closesocket(late);
    for (SOCKET s : stuck) closesocket(s);
}

TEST_F(ServerTest, SilentConnectionsGetAShortLimitWhenTheTableIsHalfFull) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.maxClients = 8;
    limits.firstByteMs = 300;
    web::SetConnectionLimits(limits);
    RunningServer rs;
    SOCKET spoken = Connect(rs.port);
    ASSERT_TRUE(Echoes(spoken, "hello"));
    std::vector<SOCKET> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(Connect(rs.port));
    rs.WaitClients(5);
    // Newcomers keep the table more than half full; once the silent ones
    // are past their limit, a newcomer's arrival closes them.
    std::vector<SOCKET> later;
    auto allClosed = [&] {
        for (SOCKET s : silent)
            if (!ClosedWithin(s, 0)) return false;
        return true;
    };
    for (int i = 0; i < 40 && !allClosed(); ++i) {
        os::Sleep(100);
        later.push_back(Connect(rs.port));
        if (later.size() > 2) {
            closesocket(later.front());
            later.erase(later.begin());
        }
    }
    EXPECT_TRUE(allClosed());
    // One that spoke is left alone.
    EXPECT_TRUE(Echoes(spoken, "still here"));
    for (SOCKET s : silent) closesocket(s);
    for (SOCKET s : later) closesocket(s);
    closesocket(spoken);
}

TEST_F(ServerTest, AClientThatStopsReadingStallsNoOther) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.sendMs = 500;
    web::SetConnectionLimits(limits);
    RunningServer rs;
    SOCKET stuck = Connect(rs.port);
    ASSERT_TRUE(SendAll(stuck, "flood"));  // and never reads
    os::Sleep(100);
    SOCKET other = Connect(rs.port);
    uint64_t start = os::GetTickCount64();
    EXPECT_TRUE(Echoes(other, "quick"));
    EXPECT_LT(os::GetTickCount64() - start, 300u);
    // The stalled send gives up and its connection is released.
    rs.WaitClients(1);
    EXPECT_EQ(rs.server->ClientCount(), 1u);
    closesocket(stuck);
    closesocket(other);
}

TEST_F(ServerTest, IdleConnectionsAreClosed) {
    web::ConnectionLimits limits = web::GetConnectionLimits();
    limits.idleMs = 300;
    web::SetConnectionLimits(limits);
    RunningServer rs;
    SOCKET s = Connect(rs.port);
    EXPECT_TRUE(Echoes(s, "one"));
    EXPECT_TRUE(ClosedWithin(s, 2000));
    rs.WaitClients(0);
    EXPECT_EQ(rs.server->ClientCount(), 0u);
    closesocket(s);
}

TEST_F(ServerTest, BuiltAndDestroyedRepeatedly) {
    ThreadedServer::SetShutdownTimings(50, 2000);
    for (int round = 0; round < 15; ++round) {
        RunningServer rs;
        SOCKET s = Connect(rs.port);
        EXPECT_TRUE(Echoes(s, "round " + std::to_string(round)));
        SOCKET idle = Connect(rs.port);
        rs.WaitClients(2);
        auto stats = rs.stats;
        testing::internal::CaptureStdout();
        rs.server->Shutdown();
        testing::internal::GetCapturedStdout();
        rs.acceptThread.join();
        rs.server.reset();
        EXPECT_TRUE(stats->destroyed);
        EXPECT_EQ(stats->active.load(), 0);
        closesocket(s);
        closesocket(idle);
    }
}

TEST_F(ServerTest, SmallPiecesOfAnAnswerAreNotHeldBack) {
    // With Nagle's algorithm left on, the second piece waits for the peer's
    // delayed acknowledgement of the first, some 40 ms on Linux.
    RunningServer rs;
    SOCKET s = Connect(rs.port);
    ASSERT_TRUE(Echoes(s, "warm-up"));
    std::vector<uint64_t> times;
    for (int i = 0; i < 20; ++i) {
        uint64_t start = os::GetTickCount64();
        ASSERT_TRUE(SendAll(s, "split"));
        ASSERT_EQ(ReadFor(s, 2, 2000), "ab");
        times.push_back(os::GetTickCount64() - start);
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[times.size() / 4], 10u);
    closesocket(s);
}

TEST_F(ServerTest, RunningOutOfDescriptorsDoesNotEndTheAcceptLoop) {
    RunningServer rs;
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Take every descriptor but one; the client takes the last, so the
    // server's accept finds none.
    std::vector<SOCKET> fillers;
    for (;;) {
        SOCKET f = ::socket(AF_INET, SOCK_STREAM, 0);
        if (f == INVALID_SOCKET) break;
        fillers.push_back(f);
    }
    ASSERT_FALSE(fillers.empty());
    closesocket(fillers.back());
    fillers.pop_back();
    SOCKET client = Connect(rs.port);
    ASSERT_NE(client, INVALID_SOCKET);
    auto warned = [&] {
        for (auto& l : rs.log.Lines())
            if (l.rfind("1:SocketCommAgent::Accept error ", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 100 && !warned(); ++i) os::Sleep(10);
    EXPECT_TRUE(warned());
    EXPECT_TRUE(rs.server->IsRunning());
    // Once descriptors are free again the waiting client is served.
    for (SOCKET f : fillers) closesocket(f);
    EXPECT_TRUE(Echoes(client, "served after all"));
    closesocket(client);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(rs.log.Count("2:SocketCommAgent::Accept failed"), 0);
}
