// Stands in for a named Win32 mutex (CreateMutex / WaitForSingleObject /
// ReleaseMutex): shared by every process of the machine, recursive for the
// owning thread, released when the owning process dies. A lock file with
// flock() serialises processes; an in-process recursive mutex serialises the
// threads of one process, which a file lock alone would not.
#pragma once

#include <memory>
#include <string>

namespace os {

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool IsValid() const;
    // Waits without a limit; a mutex that could not be opened returns at once.
    void Lock();
    void Unlock();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace os
