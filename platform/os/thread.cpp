/*
 * Runs routines on detached threads and lets callers follow them through a mutex-guarded record
 * that the thread and its handle share. The thread stores its result there and signals; waiting
 * and reading the exit code treat an ended and an abandoned thread alike. CloseThread has to be
 * the last use of a handle, because it frees the box through which the other calls reach the
 * record.
 */
#include "platform/os/thread.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace os {

struct ThreadState {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool terminated = false;
    uint32_t code = 0;
};

namespace {
struct HandleBox {
    std::shared_ptr<ThreadState> state;
};
}  // namespace

// The handle given out is a HandleBox; ThreadState stays alive as long as
// either the handle or the running thread refers to it.
ThreadHandle CreateThread(ThreadRoutine routine, void* arg) {
    auto state = std::make_shared<ThreadState>();
    try {
        std::thread t([state, routine, arg] {
            uint32_t code = routine(arg);
            std::lock_guard<std::mutex> lock(state->mutex);
            // The code given to TerminateThread stays in place when the abandoned routine returns
            // later.
            if (!state->terminated) state->code = code;
            state->ended = true;
            state->done.notify_all();
        });
        t.detach();
    } catch (...) {
        return nullptr;
    }
    auto* box = new HandleBox{state};
    return reinterpret_cast<ThreadHandle>(box);
}

// A ThreadHandle is declared as a pointer to ThreadState but really points to a HandleBox, so it
// has to be cast back here and must not be dereferenced as it is.
static ThreadState* StateOf(ThreadHandle h) {
    return reinterpret_cast<HandleBox*>(h)->state.get();
}

bool WaitThread(ThreadHandle thread, uint32_t ms) {
    if (!thread) return true;
    ThreadState* s = StateOf(thread);
    std::unique_lock<std::mutex> lock(s->mutex);
    if (ms == kInfinite) {
        // The condition is tested before sleeping, so a thread that ended before this call does
        // not leave the caller waiting.
        s->done.wait(lock, [s] { return s->ended || s->terminated; });
        return true;
    }
    return s->done.wait_for(lock, std::chrono::milliseconds(ms),
                            [s] { return s->ended || s->terminated; });
}

bool GetThreadExitCode(ThreadHandle thread, uint32_t* code) {
    if (!thread) return false;
    ThreadState* s = StateOf(thread);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->ended && !s->terminated) return false;
    if (code) *code = s->code;
    return true;
}

void TerminateThread(ThreadHandle thread, uint32_t exitCode) {
    if (!thread) return;
    ThreadState* s = StateOf(thread);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->ended) return;
    s->terminated = true;
    s->code = exitCode;
    s->done.notify_all();
}

void CloseThread(ThreadHandle thread) {
    delete reinterpret_cast<HandleBox*>(thread);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint64_t GetTickCount64() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace os
