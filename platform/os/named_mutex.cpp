#include "platform/os/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/named_event.h"

namespace os {

// One Shared per name and process, so two NamedMutex objects of the same
// name in one process exclude each other like two handles of one mutex.
struct NamedMutex::Shared {
    std::recursive_mutex threads;
    std::mutex stateLock;
    int fd = -1;
    int depth = 0;  // recursion depth of the owning thread
    std::thread::id owner;
    pid_t pid = 0;  // a forked child must not share the parent's lock file description
};

namespace {
std::mutex& RegistryLock() {
    static auto* m = new std::mutex;  // outlives detached threads at exit
    return *m;
}
std::map<std::string, std::weak_ptr<NamedMutex::Shared>>& Registry() {
    static auto* r = new std::map<std::string, std::weak_ptr<NamedMutex::Shared>>;
    return *r;
}
}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto& slot = Registry()[name];
    shared_ = slot.lock();
    if (!shared_ || shared_->pid != ::getpid()) {
        shared_ = std::make_shared<Shared>();
        shared_->pid = ::getpid();
        std::string path = NamedObjectPath("mutex", name);
        shared_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        slot = shared_;
    }
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::IsValid() const { return shared_ && shared_->fd >= 0; }

void NamedMutex::Lock() {
    if (!IsValid()) return;
    shared_->threads.lock();
    std::lock_guard<std::mutex> g(shared_->stateLock);
    shared_->owner = std::this_thread::get_id();
    if (shared_->depth++ == 0) {
        while (::flock(shared_->fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

void NamedMutex::Unlock() {
    if (!IsValid()) return;
    {
        std::lock_guard<std::mutex> g(shared_->stateLock);
        // Like ReleaseMutex, a thread that does not own the mutex cannot release it.
        if (shared_->depth == 0 || shared_->owner != std::this_thread::get_id()) return;
        if (--shared_->depth == 0) {
            ::flock(shared_->fd, LOCK_UN);
            shared_->owner = std::thread::id();
        }
    }
    shared_->threads.unlock();
}

}  // namespace os
