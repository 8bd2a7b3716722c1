#include "platform/os/critical_section.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace os {

bool SpinningMayHelp() {
    static std::atomic<int> processors{0};
    static std::atomic<int64_t> lookedUpAt{0};
    // A coarse clock costs no system call; the affinity look-up does, so it
    // is made at most ten times a second.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    int64_t last = lookedUpAt.load(std::memory_order_relaxed);
    if (last == 0 || ms - last >= 100) {
        lookedUpAt.store(ms, std::memory_order_relaxed);
        cpu_set_t set;
        CPU_ZERO(&set);
        int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        processors.store(count, std::memory_order_relaxed);
    }
    return processors.load(std::memory_order_relaxed) > 1;
}

}  // namespace os
