#include "engine/base/file_mutex.h"

#include <atomic>
#include <mutex>

#include "platform/os/named_mutex.h"

namespace engine {
namespace {

constexpr const char* kNames[kFileMutexCount] = {
    "zem_user_file_mutex", "zem_mailset_file_mutex", "zem_event_file_mutex",
    "zem_send_mail_mutex", "zem_drvsvr_file_mutex", "zem_task_file_mutex",
    "zem_record_file_mutex",
};

// Never destroyed: detached threads may still release a mutex while the
// process exits.
std::atomic<os::NamedMutex*> gMutexes[kFileMutexCount];

os::NamedMutex* MutexOf(int kind) {
    if (kind < 1 || kind > kFileMutexCount) return nullptr;
    return gMutexes[kind - 1].load(std::memory_order_acquire);
}

}  // namespace

void CreateFileMutexes() {
    static std::mutex once;
    std::lock_guard<std::mutex> guard(once);
    for (int i = 0; i < kFileMutexCount; ++i) {
        // A filled slot is kept, so a repeated call cannot replace a mutex in use. The release
        // store pairs with the acquire load in MutexOf, which therefore sees a fully built object.
        if (!gMutexes[i].load()) gMutexes[i].store(new os::NamedMutex(kNames[i]), std::memory_order_release);
    }
}

void LockFileMutex(int kind) {
    if (os::NamedMutex* m = MutexOf(kind)) m->Lock();
}

void UnlockFileMutex(int kind) {
    if (os::NamedMutex* m = MutexOf(kind)) m->Unlock();
}

}  // namespace engine
