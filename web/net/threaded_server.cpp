#include "web/net/threaded_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <deque>
#include <map>
#include <mutex>

#include "engine/base/process_state.h"
#include "platform/os/thread.h"

namespace web {
namespace {

std::atomic<uint32_t> gPassMs{1000};
// How often a shutdown pass looks whether every connection has gone.
constexpr uint32_t kEmptyLookMs = 10;
std::atomic<uint32_t> gThreadWaitMs{10000};
// How long an ended client thread waits for another connection.
std::atomic<uint32_t> gPoolIdleMs{60000};

// An unnamed semaphore with a maximum count of 1.
class Signal {
public:
    void Raise() {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        cv_.notify_one();
    }
    bool Wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised_; })) return false;
        raised_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace

// What the client threads share with the server. It lives as long as the
// server or any of its client threads, whichever is longer, so a thread that
// outlives the server's destructor still finds its handler and registry.
struct ThreadedServer::Shared : engine::Loggable {
    explicit Shared(CommHandler* h) : handler(h) {}
    ~Shared() { delete handler; }

    bool ClientMapOp(int operation, CommClient* connection, std::thread::id thread) {
        try {
            engine::ScopedLock lock(&registryLock);
            switch (operation) {
                case kClientRemove:
                    registry.erase(connection);
                    return true;
                case kClientInsert:
                    registry[connection] = thread;
                    return true;
                case kClientIsEmpty:
                    return registry.empty();
                case kClientCloseAll:
                    for (auto& entry : registry) entry.first->Close();
                    return true;
                default:
                    return false;
            }
        } catch (const std::exception& e) {
            Log(engine::kLogError, "exception ocurred\n");
            Log(engine::kLogError, "%s", e.what());
            return false;
        }
    }

    // Room for one more connection. While the table is more than half full,
    // connections that have sent nothing for the first-byte limit are
    // closed. A full table gives up, in this order: the answer stuck longest
    // on a client that does not read, once stuck for the stall limit; the
    // connection that has waited longest for a request, once it has waited
    // a moment (one just taken has not been read yet); the answer stuck
    // longest once stuck for a short while. A connection answered at full
    // speed is never given up. With none of these, *retryMs says when one
    // may be (0: every connection is being answered, the newcomer is turned
    // away).
    bool MakeRoom(uint64_t* retryMs) {
        *retryMs = 0;
        ConnectionLimits limits = GetConnectionLimits();
        uint64_t now = os::GetTickCount64();
        engine::ScopedLock lock(&registryLock);
        int open = 0;
        for (auto& entry : registry) open += entry.first->IsOpen() ? 1 : 0;
        if ((open + 1) * 2 > limits.maxClients) {
            for (auto& entry : registry) {
                CommClient* c = entry.first;
                if (!c->IsOpen() || c->HasSentAnything() || c->Phase() != RequestPhase::kAwaiting) continue;
                if (now - c->WaitingSinceMs() < limits.firstByteMs) continue;
                c->Close();
                --open;
            }
        }
        if (open < limits.maxClients) return true;
        CommClient* stalled = nullptr;
        CommClient* waiting = nullptr;
        CommClient* stuck = nullptr;
        uint64_t soonest = UINT64_MAX;
        auto due = [&](uint64_t since, uint64_t after) {
            uint64_t age = now - since;
            if (age < after) soonest = std::min(soonest, after - age);
            return age >= after;
        };
        for (auto& entry : registry) {
            CommClient* c = entry.first;
            if (!c->IsOpen()) continue;
            uint64_t since = c->SendStalledSinceMs();
            if (since != 0) {
                if (now - since >= limits.stallMs && (!stalled || since < stalled->SendStalledSinceMs())) stalled = c;
                if (due(since, kStuckMs) && (!stuck || since < stuck->SendStalledSinceMs())) stuck = c;
            } else if (c->Phase() != RequestPhase::kAnswering && due(c->WaitingSinceMs(), kFreshMs)) {
                if (!waiting || c->WaitingSinceMs() < waiting->WaitingSinceMs()) waiting = c;
            }
        }
        CommClient* victim = stalled ? stalled : waiting ? waiting : stuck;
        if (!victim) {
            if (soonest != UINT64_MAX) *retryMs = soonest;
            return false;
        }
        NoteClosedForRoom(victim);
        // Wakes its thread out of the stuck send; the thread releases it.
        victim->Close();
        return true;
    }

    // Reports connections closed for room: a storm of them would flood the
    // console, so one line per report interval at most, with the count
    // closed since the last line.
    void NoteClosedForRoom(CommClient* connection) {
        uint64_t now = os::GetTickCount64();
        std::lock_guard<std::mutex> lock(reportMutex);
        ++closedForRoom;
        if (lastRoomReportMs != 0 && now - lastRoomReportMs < kRoomReportIntervalMs) return;
        if (closedForRoom == 1)
            Log(engine::kLogWarning, "Too many connections: %s closed.", connection->GetName().c_str());
        else
            Log(engine::kLogWarning, "Too many connections: %u closed, the last %s.", closedForRoom,
                connection->GetName().c_str());
        closedForRoom = 0;
        lastRoomReportMs = now;
    }

    size_t Count() {
        engine::ScopedLock lock(&registryLock);
        return registry.size();
    }

    void ReleaseClient(CommClient* connection) {
        ClientMapOp(kClientRemove, connection, std::thread::id());
        connection->Close();
        delete connection;
    }

    // A connection for an idle client thread, if one waits: true when it
    // took it over.
    bool HandToIdleThread(CommClient* connection) {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (poolClosed || idleThreads <= queued.size()) return false;
        queued.push_back(connection);
        poolWake.notify_one();
        return true;
    }

    // What a client thread serves next: a connection handed over while it
    // waited, or nullptr when it is to end (the pool is full or closed, or
    // nothing came for the idle time).
    CommClient* NextConnection() {
        std::unique_lock<std::mutex> lock(poolMutex);
        size_t cap = static_cast<size_t>(std::max(GetConnectionLimits().maxClients, 0));
        if (poolClosed || idleThreads >= cap) return nullptr;
        ++idleThreads;
        poolWake.wait_for(lock, std::chrono::milliseconds(gPoolIdleMs.load()),
                          [this] { return poolClosed || !queued.empty(); });
        --idleThreads;
        if (poolClosed || queued.empty()) return nullptr;
        CommClient* next = queued.front();
        queued.pop_front();
        return next;
    }

    // Ends the waiting client threads; connections not yet taken over are
    // released here.
    void ClosePool() {
        std::deque<CommClient*> left;
        {
            std::lock_guard<std::mutex> lock(poolMutex);
            poolClosed = true;
            left.swap(queued);
            poolWake.notify_all();
        }
        for (CommClient* connection : left) ReleaseClient(connection);
    }

    static constexpr uint64_t kRoomReportIntervalMs = 10000;
    // A connection just taken has its first request read within this.
    static constexpr uint64_t kFreshMs = 200;
    // An answer stuck this long on a full table goes: clients that never
    // read and reopen at once keep every slot stuck, none of them for the
    // stall limit, and a newcomer waits for the slots to turn over.
    static constexpr uint64_t kStuckMs = 100;

    CommHandler* handler;
    std::mutex reportMutex;
    uint32_t closedForRoom = 0;     // since the last console line
    uint64_t lastRoomReportMs = 0;  // when that line went out
    engine::CriticalSectionHolder registryLock;
    std::map<CommClient*, std::thread::id> registry;
    Signal acceptLoopEnded;
    // Client threads started and not yet ended. A block of its own, so a
    // thread can let go of the server's state before it counts itself out:
    // once the count is 0, no client thread holds the handler any more.
    struct LiveCount {
        std::mutex mutex;
        std::condition_variable done;
        int live = 0;
    };
    std::shared_ptr<LiveCount> liveCount = std::make_shared<LiveCount>();
    // Ended client threads wait here for the next connection, so a new
    // connection costs no thread start. The pool holds no more threads than
    // the connection cap.
    std::mutex poolMutex;
    std::condition_variable poolWake;
    std::deque<CommClient*> queued;  // handed over, not yet taken by a waiting thread
    size_t idleThreads = 0;          // client threads waiting for a connection
    bool poolClosed = false;
};

namespace {
// Owned by the client thread from the moment it starts: nothing of the
// accepting thread's stack is read by the new thread.
struct HandOverBlock {
    std::shared_ptr<ThreadedServer::Shared> shared;
    CommClient* connection;
};
}  // namespace

void ThreadedServer::SetShutdownTimings(uint32_t passMs, uint32_t threadWaitMs) {
    gPassMs = passMs;
    gThreadWaitMs = threadWaitMs;
}

void ThreadedServer::SetPoolIdleTime(uint32_t ms) { gPoolIdleMs = ms; }

size_t ThreadedServer::IdleThreadCount() {
    std::lock_guard<std::mutex> lock(shared_->poolMutex);
    return shared_->idleThreads;
}

ThreadedServer::ThreadedServer(CommAgent* listener, CommHandler* handler)
    : shared_(std::make_shared<Shared>(handler)), listener_(listener) {}

ThreadedServer::~ThreadedServer() {
    Shutdown();
    shared_->ClosePool();
    // A loop that ended on its own left its connections open: close them so
    // their threads end.
    shared_->ClientMapOp(kClientCloseAll, nullptr, std::thread::id());
    {
        auto count = shared_->liveCount;
        std::unique_lock<std::mutex> lock(count->mutex);
        count->done.wait_for(lock, std::chrono::milliseconds(gThreadWaitMs.load()),
                          [&] { return count->live == 0; });
    }
    delete listener_;
    listener_ = nullptr;
    shared_.reset();
}

void ThreadedServer::SetLogger(engine::LogSink* sink) {
    Loggable::SetLogger(sink);
    shared_->SetLogger(sink);
    if (listener_) listener_->SetLogger(sink);
    if (shared_->handler) shared_->handler->SetLogger(sink);
}

CommHandler* ThreadedServer::Handler() const { return shared_->handler; }

size_t ThreadedServer::ClientCount() { return shared_->Count(); }

bool ThreadedServer::ClientMapOp(int operation, CommClient* connection, std::thread::id thread) {
    return shared_->ClientMapOp(operation, connection, thread);
}

void ThreadedServer::ReleaseClient(CommClient* connection) { shared_->ReleaseClient(connection); }

int ThreadedServer::Run() {
    {
        // Taken with Shutdown's lock, so a Shutdown that came first keeps the
        // server from ever listening, and one that comes later sees it running.
        engine::ScopedLock lock(&shutdownLock_);
        if (closing_) return -1;
        if (listener_->Listen() != 0) {
            Log(engine::kLogError, "Failed to start listening\n");
            return -1;
        }
        running_ = true;
    }
    for (;;) {
        CommClient* connection = nullptr;
        if (listener_->Accept(&connection) == -1) break;
        if (connection) StartClientThread(connection);
    }
    running_ = false;
    shared_->acceptLoopEnded.Raise();
    return 0;
}

bool ThreadedServer::StartClientThread(CommClient* connection) {
    // A full table that will have room soon holds the accept loop, so the
    // newcomers behind this one wait their turn in the listen queue instead
    // of trying again and again against a table that others keep full.
    bool room = false;
    for (uint64_t start = os::GetTickCount64();;) {
        uint64_t retryMs = 0;
        room = shared_->MakeRoom(&retryMs);
        if (room || retryMs == 0 || !listener_->IsListening()) break;
        if (os::GetTickCount64() - start >= GetConnectionLimits().stallMs) break;
        os::Sleep(static_cast<uint32_t>(std::min<uint64_t>(retryMs, 10)));
    }
    if (!room) {
        shared_->NoteClosedForRoom(connection);
        connection->Close();
        delete connection;
        return false;
    }
    // Registered before the next accept, so the room count and a shutdown
    // see it at once; its thread puts its own id in when it takes it over.
    shared_->ClientMapOp(kClientInsert, connection, std::thread::id());
    if (shared_->HandToIdleThread(connection)) return true;
    auto* block = new HandOverBlock{shared_, connection};
    {
        std::lock_guard<std::mutex> lock(shared_->liveCount->mutex);
        ++shared_->liveCount->live;
    }
    os::ThreadHandle thread = nullptr;
    if (engine::StartThread(&thread, &ThreadedServer::ClientThreadProc, block) != 0) {
        {
            std::lock_guard<std::mutex> lock(shared_->liveCount->mutex);
            --shared_->liveCount->live;
        }
        delete block;
        Log(engine::kLogError, "Failed to create client thread.");
        shared_->ReleaseClient(connection);
        return false;
    }
    // Client threads run detached; the thread owns its block and connection
    // and releases them itself, so the loop need not wait for it.
    os::CloseThread(thread);
    return true;
}

uint32_t ThreadedServer::ClientThreadProc(void* arg) {
    std::shared_ptr<Shared> shared;
    CommClient* connection;
    {
        std::unique_ptr<HandOverBlock> block(static_cast<HandOverBlock*>(arg));
        shared = std::move(block->shared);
        connection = block->connection;
    }
    while (connection) {
        shared->ClientMapOp(kClientInsert, connection, std::this_thread::get_id());
        try {
            shared->handler->HandleConnection(connection);
        } catch (const std::exception&) {
            // Ends this connection only; the server and other connections go on.
        } catch (...) {
        }
        shared->ReleaseClient(connection);
        connection = shared->NextConnection();
    }
    {
        auto count = shared->liveCount;
        shared.reset();
        std::lock_guard<std::mutex> lock(count->mutex);
        --count->live;
        count->done.notify_all();
    }
    return 0;
}

void ThreadedServer::Shutdown() {
    engine::ScopedLock lock(&shutdownLock_);
    closing_ = true;
    if (!running_) return;
    Log(engine::kLogInfo, "Server is shutting down...");
    listener_->Close();
    if (!shared_->acceptLoopEnded.Wait(10000)) running_ = false;
    shared_->ClosePool();
    size_t n = shared_->Count();
    if (n == 0) return;
    int passes = static_cast<int>(5 * n + 1);
    for (int left = passes; left > 0; --left) {
        shared_->ClientMapOp(kClientCloseAll, nullptr, std::thread::id());
        // A pass ends early once the last connection has gone.
        const uint64_t passEnd = os::GetTickCount64() + gPassMs.load();
        bool empty = false;
        for (;;) {
            empty = shared_->ClientMapOp(kClientIsEmpty, nullptr, std::thread::id());
            const uint64_t now = os::GetTickCount64();
            if (empty || now >= passEnd) break;
            os::Sleep(static_cast<uint32_t>(std::min<uint64_t>(kEmptyLookMs, passEnd - now)));
        }
        char line[32];
        std::snprintf(line, sizeof line, "wait %d", left);
        engine::ConsoleWriteLine(line);
        if (empty) break;
    }
}

}  // namespace web
