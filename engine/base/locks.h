// A critical section that knows whether it was set up, the guard that
// releases it, and the process-wide lock objects.
#pragma once

#include <atomic>

#include "platform/os/critical_section.h"

namespace engine {

class CriticalSectionHolder {
public:
    CriticalSectionHolder() : initialised(true) {}
    ~CriticalSectionHolder() { initialised = false; }
    CriticalSectionHolder(const CriticalSectionHolder&) = delete;
    CriticalSectionHolder& operator=(const CriticalSectionHolder&) = delete;

    // Once torn down, the holder is no longer entered, so code that runs late
    // during exit goes unlocked instead of touching a dead lock.
    void TearDown() { initialised = false; }

    std::atomic<bool> initialised;
    os::CriticalSection section;
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSectionHolder* holder)
        : holder_(holder && holder->initialised ? holder : nullptr) {
        if (holder_) holder_->section.Enter();
    }
    ~ScopedLock() {
        // Leave what was entered, even if the holder was torn down meanwhile.
        if (holder_) holder_->section.Leave();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSectionHolder* holder_;
};

// Leaves a lock the caller holds exactly once for the guard's lifetime and
// takes it back after, for a call that waits on a peer (a test mail, a
// buzzer's sound) in the middle of a request that holds the web lock. The
// caller must not hold it more than once: a re-entrant lock entered twice
// would stay held across the wait.
class ScopedUnlock {
public:
    explicit ScopedUnlock(CriticalSectionHolder* holder)
        : holder_(holder && holder->initialised ? holder : nullptr) {
        if (holder_) holder_->section.Leave();
    }
    ~ScopedUnlock() {
        if (holder_) holder_->section.Enter();
    }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    CriticalSectionHolder* holder_;
};

// The static locks live in storage that is never destroyed: a thread that
// was detached at shutdown may still take them while the process exits.
// Their tear-down at exit only clears `initialised`.
extern CriticalSectionHolder& gConsoleLock;
extern CriticalSectionHolder& gBaymonPropertyLock;
extern CriticalSectionHolder& gSlotStatusLock;

// The web lock: WebGuiHandler holds it for a whole CGI request and the event
// rings take it again from inside one. The same lock also serialises every
// rebuild of the RAID model with the walks of the model that run outside a
// request (progress sampling, enclosure checks, disk-health scans). It must
// be this one lock and not a separate model lock: the poll thread records an
// event, which rebuilds the model under the web lock, while it walks the
// model, so two locks taken in both orders would deadlock. It exists before
// any thread starts.
extern CriticalSectionHolder& gWebLock;

}  // namespace engine
