// Stands in for the Win32 CRITICAL_SECTION: a re-entrant lock owned by one
// thread at a time. The engine wraps it in CriticalSectionHolder.
#pragma once

#include <mutex>

namespace os {

// Whether the process may run on more than one processor now; looked up
// again now and then, since the affinity can be changed from outside.
bool SpinningMayHelp();

class CriticalSection {
public:
    // Like the Win32 lock with a spin count: a thread that finds the lock
    // taken tries again for a short while before it sleeps. Most holders
    // keep it for microseconds, and putting a waiter to sleep and waking it
    // again costs more than that, so without the spin every lock taken
    // under load hands over through the scheduler. The spin is short, as
    // there are often more client threads than processors and a waiter
    // that spins long keeps a preempted holder from running. On one
    // processor the holder cannot run while a waiter spins, so there it
    // sleeps at once.
    void Enter() {
        if (mutex_.try_lock()) return;
        if (SpinningMayHelp()) {
            for (int i = 0; i < kSpinCount; ++i) {
                Pause();
                if (mutex_.try_lock()) return;
            }
        }
        mutex_.lock();
    }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

private:
    static constexpr int kSpinCount = 100;

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::recursive_mutex mutex_;
};

}  // namespace os
