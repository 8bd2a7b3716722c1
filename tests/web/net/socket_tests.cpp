// The socket layer over real loopback sockets.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/thread.h"
#include "tests/web/net/socket_test_util.h"
#include "web/net/comm_agent.h"
#include "web/net/comm_client.h"

using namespace sockettest;
using web::CommClient;
using web::kCommBroken;
using web::kCommTimeout;
using web::SocketCommAgent;

namespace {

// Keeps a test's changed limits from leaking into later tests. The destructor also runs when an
// ASSERT returns early. Tests declare it before their Pair, so the limits go back only after the
// connection is gone.
class RestoreLimits {
public:
    RestoreLimits() : saved_(web::GetConnectionLimits()) {}
    ~RestoreLimits() { web::SetConnectionLimits(saved_); }

private:
    web::ConnectionLimits saved_;
};

// One accepted connection with its client end.
struct Pair {
    // Member order matters: the port must exist before the agent is built from it, and the log is
    // declared before the agent so that it outlives the agent logging to it.
    int port = FreePort();
    CaptureSink log;
    SocketCommAgent agent{port, 0};
    SOCKET peer = INVALID_SOCKET;
    std::unique_ptr<CommClient> conn;

    // A failed step leaves conn null, so each test checks it before use. Connecting before Accept
    // works on one thread because the kernel completes the handshake for a listening socket and
    // queues the connection.
    Pair() {
        agent.SetLogger(&log);
        if (agent.Listen() != 0) return;
        peer = Connect(port);
        CommClient* c = nullptr;
        if (agent.Accept(&c) == 0) conn.reset(c);
    }
    // A test that closes the peer itself must set it to INVALID_SOCKET, or the handle would be
    // closed a second time here.
    ~Pair() {
        conn.reset();
        if (peer != INVALID_SOCKET) closesocket(peer);
    }
};

uint64_t Elapsed(uint64_t start) { return os::GetTickCount64() - start; }

}  // namespace

TEST(SocketCommAgent, ListenAcceptAndCloseLogTheirLines) {
    Pair p;
    ASSERT_TRUE(p.conn);
    EXPECT_TRUE(p.agent.IsListening());
    EXPECT_EQ(p.log.Count("0:Start listening port " + std::to_string(p.port) + "..."), 1);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. What
    // follows the colon changes from run to run.
    EXPECT_EQ(p.conn->GetName().rfind("Socket Client(127.0.0.1 : ", 0), 0u) << p.conn->GetName();

    EXPECT_EQ(p.agent.Close(), 0);
    EXPECT_FALSE(p.agent.IsListening());
    // A non-null start value shows that a failing Accept itself writes null to the out parameter.
    CommClient* c = reinterpret_cast<CommClient*>(1);
    EXPECT_EQ(p.agent.Accept(&c), -1);
    EXPECT_EQ(c, nullptr);
    // Closing an idle agent still says so.
    EXPECT_EQ(p.agent.Close(), 0);
    EXPECT_EQ(p.log.Count("0:SocketCommAgent closed."), 2);
    EXPECT_EQ(Connect(p.port), INVALID_SOCKET);
}

TEST(SocketCommAgent, PortInUseFailsWithBindError) {
    Pair p;
    CaptureSink log;
    SocketCommAgent second(p.port, 0);
    second.SetLogger(&log);
    EXPECT_EQ(second.Listen(), -1);
    EXPECT_FALSE(second.IsListening());
    // The whole log is compared, so a start line logged before the failed bind would fail the test
    // too.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"2:bind error"});
}

TEST(SocketCommAgent, RemoteAccessChoosesTheInterfaces) {
    // 127.0.0.2 stands for "another address of this machine": a loopback-only
    // listener does not take it, an all-interfaces listener does.
    struct Case {
        // The values 1 and 7 expect the same result, so the setting is tested as zero against
        // nonzero rather than as an exact 1.
        int remote;
        bool reachable;
    } cases[] = {{0, false}, {1, true}, {7, true}};
    for (const Case& c : cases) {
        int port = FreePort();
        SocketCommAgent agent(port, c.remote);
        agent.SetLogger(nullptr);
        ASSERT_EQ(agent.Listen(), 0);
        SOCKET s = Connect(port, "127.0.0.2");
        EXPECT_EQ(s != INVALID_SOCKET, c.reachable) << "remote access " << c.remote;
        if (s != INVALID_SOCKET) closesocket(s);
        SOCKET local = Connect(port);
        EXPECT_NE(local, INVALID_SOCKET);
        closesocket(local);
    }
}

TEST(SocketCommAgent, CloseFromAnotherThreadEndsABlockedAccept) {
    int port = FreePort();
    CaptureSink log;
    SocketCommAgent agent(port, 0);
    agent.SetLogger(&log);
    ASSERT_EQ(agent.Listen(), 0);
    // Starts at 0 so that the -1 checked later must come from Accept.
    int result = 0;
    uint64_t start = os::GetTickCount64();
    std::thread t([&] {
        CommClient* c = nullptr;
        result = agent.Accept(&c);
    });
    // Gives the thread time to block in Accept first. These 200 ms count towards the 1500 ms bound
    // below.
    os::Sleep(200);
    agent.Close();
    t.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(Elapsed(start), 1500u);
    // Ended by the close, not by a failure: no error line.
    EXPECT_EQ(log.Count("2:SocketCommAgent::Accept failed"), 0);
    // One Close call is expected to give two lines here, while in the first test two Close calls
    // gave two.
    EXPECT_EQ(log.Count("0:SocketCommAgent closed."), 2);
}

TEST(SocketCommClient, ReceivesInPiecesPeeksAndSends) {
    Pair p;
    ASSERT_TRUE(p.conn);
    ASSERT_TRUE(SendAll(p.peer, "GET / HTTP/1.0\r\n"));
    char buf[64] = {};
    // Peek must leave the bytes in place: the loop below still expects all 16, beginning with
    // these four.
    int n = p.conn->Peek(buf, 4, 2);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "GET ");
    std::string got;
    while (got.size() < 16) {
        // With everything already waiting, the 16 bytes come as 5, 5, 5 and 1. The loop also copes
        // with smaller pieces, since TCP keeps no message boundaries.
        n = p.conn->Receive(buf, 5, 2);  // smaller than what waits
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 5);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "GET / HTTP/1.0\r\n");

    std::string big(1 << 20, 'x');
    std::string echoed;
    // The peer has to drain while Send runs. A mebibyte may not fit the socket buffers, and Send
    // would then wait for space until its time-out.
    std::thread reader([&] { echoed = ReadFor(p.peer, big.size(), 3000); });
    EXPECT_EQ(p.conn->Send(big.data(), static_cast<int>(big.size()), 5), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(echoed.size(), big.size());
}

TEST(SocketCommClient, TimeOutPeerCloseAndClosedConnection) {
    Pair p;
    ASSERT_TRUE(p.conn);
    char buf[16];
    uint64_t start = os::GetTickCount64();
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, 1), kCommTimeout);
    // The time-out argument is in seconds. The lower bound leaves 100 ms for coarse clocks, the
    // upper one leaves room for a busy machine.
    EXPECT_GE(Elapsed(start), 900u);
    EXPECT_LT(Elapsed(start), 2500u);

    // Time-out -1 waits until data comes.
    std::thread late([&] {
        os::Sleep(300);
        SendAll(p.peer, "a");
    });
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), 1);
    late.join();

    closesocket(p.peer);
    // Stops the Pair destructor from closing this handle again.
    p.peer = INVALID_SOCKET;
    // An end caused by the peer gives kCommBroken, whereas calls after our own Close, below, give
    // 0. Callers can tell the two apart.
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, 2), kCommBroken);
    EXPECT_EQ(p.conn->Peek(buf, sizeof buf, 2), kCommBroken);

    p.conn->Close();
    p.conn->Close();  // harmless
    EXPECT_FALSE(p.conn->IsOpen());
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, 1), 0);
    EXPECT_EQ(p.conn->Peek(buf, sizeof buf, 1), 0);
    EXPECT_EQ(p.conn->Send("x", 1, 1), 0);
}

TEST(SocketCommClient, CloseFromAnotherThreadWakesAReceive) {
    Pair p;
    ASSERT_TRUE(p.conn);
    std::thread closer([&] {
        os::Sleep(200);
        p.conn->Close();
    });
    char buf[16];
    uint64_t start = os::GetTickCount64();
    int r = p.conn->Receive(buf, sizeof buf, -1);
    closer.join();
    // Either code is accepted, because the woken Receive may report a broken connection or one
    // already closed on this side.
    EXPECT_TRUE(r == kCommBroken || r == 0) << r;
    EXPECT_LT(Elapsed(start), 1500u);
    // The peer sees the connection end.
    EXPECT_TRUE(ClosedWithin(p.peer, 1000));
}

// The receives pass -1, no time-out of their own, so a kCommTimeout here comes from the connection
// limits. The three bounds differ, and the steps depend on each other: each phase starts from the
// state and unread bytes the last one left.
TEST(SocketCommClient, EachPhaseOfARequestHasOneDeadline) {
    RestoreLimits restore;
    web::ConnectionLimits limits;
    limits.idleMs = 600;
    limits.headerMs = 500;
    limits.bodyMs = 800;
    // Set before the Pair is built, so the limits are in force when the connection is created.
    web::SetConnectionLimits(limits);
    Pair p;
    ASSERT_TRUE(p.conn);
    char buf[16];

    // Nothing of a request yet: the idle bound.
    uint64_t start = os::GetTickCount64();
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), kCommTimeout);
    EXPECT_GE(Elapsed(start), 550u);
    EXPECT_LT(Elapsed(start), 1500u);
    EXPECT_FALSE(p.conn->HasSentAnything());
    // Once it is past, it stays past.
    start = os::GetTickCount64();
    // The near-immediate return shows that the idle bound is a fixed point in time, not an
    // allowance that each call starts afresh.
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), kCommTimeout);
    EXPECT_LT(Elapsed(start), 100u);

    // A request begun: one deadline from its first byte to the end of the
    // header, however the peer spreads its bytes.
    p.conn->NoteAnswered();
    ASSERT_TRUE(SendAll(p.peer, "G"));
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), 1);
    uint64_t begun = os::GetTickCount64();
    EXPECT_EQ(p.conn->Phase(), web::RequestPhase::kHeader);
    EXPECT_TRUE(p.conn->HasSentAnything());
    int got = 1;
    // Bytes arrive about every 100 ms, so a 500 ms limit per read would never run out. Ending
    // after roughly five rounds proves one deadline for the whole header. The 3000 ms cap ends the
    // loop if that deadline never comes.
    while (got == 1 && Elapsed(begun) < 3000) {
        os::Sleep(100);
        ASSERT_TRUE(SendAll(p.peer, "E"));
        got = p.conn->Receive(buf, 1, -1);
    }
    EXPECT_EQ(got, kCommTimeout);
    EXPECT_GE(Elapsed(begun), 450u);
    EXPECT_LT(Elapsed(begun), 1200u);

    // The body has a bound of its own.
    p.conn->NoteBodyStarted();
    EXPECT_EQ(p.conn->Phase(), web::RequestPhase::kBody);
    // The round that timed out had already sent its byte, which is still unread. It must be taken
    // out here, or the next Receive would return it instead of timing out.
    ASSERT_GT(p.conn->Receive(buf, sizeof buf, -1), 0);  // the last byte sent above
    start = os::GetTickCount64();
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), kCommTimeout);
    // The body bound is 800 ms, but the clock here starts after NoteBodyStarted and one Receive,
    // hence the looser 500.
    EXPECT_GE(Elapsed(start), 500u);
    EXPECT_LT(Elapsed(start), 1500u);

    // After an answer the connection waits for the next request again.
    p.conn->NoteRequestComplete();
    EXPECT_EQ(p.conn->Phase(), web::RequestPhase::kAnswering);
    p.conn->NoteAnswered();
    EXPECT_EQ(p.conn->Phase(), web::RequestPhase::kAwaiting);
    start = os::GetTickCount64();
    EXPECT_EQ(p.conn->Receive(buf, sizeof buf, -1), kCommTimeout);
    EXPECT_GE(Elapsed(start), 550u);
}

TEST(SocketCommClient, SendToAPeerThatStopsReadingFails) {
    RestoreLimits restore;
    web::ConnectionLimits limits;
    limits.sendMs = 300;
    web::SetConnectionLimits(limits);
    Pair p;
    ASSERT_TRUE(p.conn);
    // 64 << 20 is 67,108,864 bytes. As the peer reads nothing, Send fills the buffers and stalls,
    // and with time-out -1 the 300 ms send limit is what ends it.
    std::string big(64 << 20, 'y');  // far more than both socket buffers hold
    uint64_t start = os::GetTickCount64();
    EXPECT_EQ(p.conn->Send(big.data(), static_cast<int>(big.size()), -1), -1);
    EXPECT_LT(Elapsed(start), 3000u);
    // A failed Send does not close the connection; that is left to the caller.
    EXPECT_TRUE(p.conn->IsOpen());
}

TEST(SocketCommClient, LimitsRecordAndName) {
    Pair p;
    ASSERT_TRUE(p.conn);
    CommClient::Limits limits = {};
    EXPECT_EQ(p.conn->GetLimits(&limits), 0);
    EXPECT_EQ(limits.values[0], 2000.0);
    EXPECT_EQ(limits.values[1], 1000.0);

    CaptureSink log;
    p.conn->SetLogger(&log);
    std::string name = p.conn->GetName();
    // Closes the connection as well as logging. The code is written in hex without a prefix, so
    // 0x2a (42) appears as "2a".
    p.conn->OnBroken(0x2a);
    EXPECT_FALSE(p.conn->IsOpen());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"2:" + name + " Broken with error code 2a"});

    SOCKET own = ::socket(AF_INET, SOCK_STREAM, 0);
    char expected[64];
    // The number after the colon is the socket handle in hex, not a port: handle 26 would show as
    // "1a".
    std::snprintf(expected, sizeof expected, "Socket Client(10.1.2.3 : %x)", static_cast<unsigned>(own));
    EXPECT_EQ(web::SocketCommClient(own, "10.1.2.3").GetName(), expected);  // closes `own`
}
