// Stands in for the Win32 CRITICAL_SECTION: a re-entrant lock owned by one
// thread at a time. The engine wraps it in CriticalSectionHolder.
#pragma once

#include <mutex>

namespace os {

class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace os
