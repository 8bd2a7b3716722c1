// web/net: the socket layer and the threaded server; above the engine's base.
//
// The connection engine of the web console: listens through a CommAgent,
// runs the accept loop, serves every connection in a thread of its own
// through a CommHandler (a thread whose connection ended waits a while to
// serve the next one), keeps the registry of live connections and shuts
// them down in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "web/net/comm_agent.h"
#include "web/net/comm_client.h"
#include "web/net/comm_handler.h"

namespace web {

class ThreadedServer : public engine::Loggable {
public:
    enum ClientMapOperation { kClientRemove = 0, kClientInsert = 1, kClientIsEmpty = 2, kClientCloseAll = 3 };

    // Takes ownership of both.
    ThreadedServer(CommAgent* listener, CommHandler* handler);
    void SetLogger(engine::LogSink* sink) override;
    // Shuts down when still running and waits (bounded) for the client
    // threads; a client thread that outlives the wait keeps the handler alive
    // until it ends, so it never reaches freed memory.
    virtual ~ThreadedServer();
    ThreadedServer(const ThreadedServer&) = delete;
    ThreadedServer& operator=(const ThreadedServer&) = delete;

    // Listens and runs the accept loop in the calling thread: 0 when the loop
    // ended, -1 at once when the server cannot start (or was shut down).
    int Run();
    // Closes the listener, waits for the accept loop, closes the connections.
    void Shutdown();

    bool ClientMapOp(int operation, CommClient* connection, std::thread::id thread);
    bool StartClientThread(CommClient* connection);
    void ReleaseClient(CommClient* connection);

    bool IsRunning() const { return running_.load(); }
    size_t ClientCount();

    // How long the destructor waits for client threads, and the pause between
    // shutdown passes (tests shorten them).
    static void SetShutdownTimings(uint32_t passMs, uint32_t threadWaitMs);
    // How long an ended client thread waits for the next connection before
    // it ends (tests shorten it).
    static void SetPoolIdleTime(uint32_t ms);
    // Ended client threads waiting for a connection; never more than the
    // connection cap.
    size_t IdleThreadCount();

    struct Shared;

protected:
    CommHandler* Handler() const;

private:
    static uint32_t ClientThreadProc(void* block);

    std::shared_ptr<Shared> shared_;
    CommAgent* listener_;
    std::atomic<bool> running_{false};
    bool closing_ = false;  // under the shutdown lock
    engine::CriticalSectionHolder shutdownLock_;
};

}  // namespace web
