// Stands in for CreateMutex with initial ownership and the
// ERROR_ALREADY_EXISTS report, as a program uses it to run once: the first
// process to create the name owns it until it exits; every later creation
// while that process lives reports that the mutex already existed.
#pragma once

#include <string>

namespace os {

class InstanceMutex {
public:
    explicit InstanceMutex(const std::string& name);
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;

    // False when no handle came back (the lock file cannot be opened).
    bool IsValid() const { return fd_ >= 0; }
    // Another living process created the name first.
    bool AlreadyExisted() const { return existed_; }

private:
    int fd_ = -1;
    bool existed_ = false;
};

}  // namespace os
