/*
 * Builds the process-wide locks in static storage and registers an exit handler for each, which
 * marks the lock as torn down without destroying it.
 */
#include "engine/base/locks.h"

#include <cstdlib>
#include <new>

namespace engine {
namespace {

// N gives each lock its own instantiation and so its own storage; reusing a number would construct
// a second holder over the first.
template <int N>
CriticalSectionHolder& MakeStaticLock(void (*tearDown)()) {
    alignas(CriticalSectionHolder) static unsigned char storage[sizeof(CriticalSectionHolder)];
    auto* holder = new (storage) CriticalSectionHolder;
    std::atexit(tearDown);
    return *holder;
}

std::atomic<bool> gConsoleTornDown{false};

void TearDownConsoleLock() {
    // The exchange lets only the first call through, so a repeated tear-down does nothing.
    if (gConsoleTornDown.exchange(true)) return;
    gConsoleLock.TearDown();
}
void TearDownBaymonPropertyLock() { gBaymonPropertyLock.TearDown(); }
void TearDownSlotStatusLock() { gSlotStatusLock.TearDown(); }
void TearDownWebLock() { gWebLock.TearDown(); }

}  // namespace

CriticalSectionHolder& gConsoleLock = MakeStaticLock<0>(TearDownConsoleLock);
CriticalSectionHolder& gBaymonPropertyLock = MakeStaticLock<1>(TearDownBaymonPropertyLock);
CriticalSectionHolder& gSlotStatusLock = MakeStaticLock<2>(TearDownSlotStatusLock);
CriticalSectionHolder& gWebLock = MakeStaticLock<3>(TearDownWebLock);

}  // namespace engine
