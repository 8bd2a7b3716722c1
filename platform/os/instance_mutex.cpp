#include "platform/os/instance_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/named_event.h"

namespace os {

InstanceMutex::InstanceMutex(const std::string& name) {
    // The same lock file as a NamedMutex of that name; the lock is only
    // tried, so a second creator learns at once that the first one lives.
    std::string path = NamedObjectPath("mutex", name);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int r;
    do r = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    existed_ = r != 0;
}

InstanceMutex::~InstanceMutex() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace os
