// The ctlagent processes this service runs, one per served controller, in
// the order they were started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/named_mutex.h"

namespace zemsvr {

class InstanceTable {
public:
    // ctlagent gives its poll and mail threads 3 s each and its clients up
    // to six rounds of a second; beyond this it is taken as hung and killed.
    static constexpr uint32_t kStopWaitMs = 60000;
    // How often StopAll reports progress while one instance stops.
    static constexpr uint32_t kStopProgressMs = 1000;

    explicit InstanceTable(std::string agentPath);
    ~InstanceTable() = default;
    InstanceTable(const InstanceTable&) = delete;
    InstanceTable& operator=(const InstanceTable&) = delete;

    // Called after each instance started by StartServed; by StopAll after
    // each instance stopped and every kStopProgressMs while one stops.
    using Progress = std::function<void()>;

    // Every present controller whose serving is switched on.
    void StartServed(const Progress& step = nullptr);
    // True when the controller's instance runs afterwards.
    bool Start(const std::string& name);
    // True when no instance of the controller runs afterwards.
    bool Stop(const std::string& name);
    // True once the controller's instance listens on its System Port: an
    // instance that is still starting, or cannot listen, is not active.
    bool IsActive(const std::string& name);
    // In the order of starting.
    void StopAll(const Progress& step = nullptr);
    // Whether any instance runs.
    bool AnyRunning();
    // Collects instances that ended on their own; does nothing while
    // another call holds the table.
    void Reap();

private:
    struct Instance {
        std::string name;
        pid_t pid = -1;
        bool running = false;
        uint32_t systemPort = 0;
    };

    bool StartLocked(const std::string& name);
    bool StopLocked(Instance& instance, const Progress& step = nullptr);
    void ReapLocked();
    void Ended(pid_t pid, int status);
    Instance* Find(const std::string& name);

    std::string agentPath_;
    // The library rewrites DrvSvr.ini's controller sections: under the
    // mutex of every writer of that file, so no instance's value is lost.
    os::NamedMutex fileMutex_{"zem_drvsvr_file_mutex"};
    std::mutex mutex_;
    std::vector<Instance> instances_;
};

}  // namespace zemsvr
