// Stands in for a named Win32 auto-reset event (CreateEvent / SetEvent /
// WaitForSingleObject). The event is a FIFO under the runtime folder, so any
// process of the machine can set it by name; the creator holds the read end.
#pragma once

#include <cstdint>
#include <string>

namespace os {

class NamedEvent {
public:
    // Creates (or opens) the event; IsValid() tells whether that worked.
    explicit NamedEvent(const std::string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool IsValid() const { return readFd_ >= 0; }
    const std::string& Name() const { return name_; }
    // Sets the event. Safe to call from a signal handler.
    void Set();
    // Waits up to ms (kInfinite from thread.h: no limit). True when the event
    // was set; the event is then reset (auto-reset).
    bool Wait(uint32_t ms);

private:
    std::string name_;
    std::string path_;
    int readFd_ = -1;
    int writeFd_ = -1;
};

// Sets the event of that name, created by this or another process.
// False when no process has it open.
bool SetNamedEvent(const std::string& name);

// Path of the FIFO that stands for the named object (events, pipes, mutexes
// share one naming rule under the runtime folder).
std::string NamedObjectPath(const std::string& kind, const std::string& name);

}  // namespace os
