// An open handle of a service, as the service control manager gives it:
// the calls the tray program makes on it. The progress worker takes one,
// so that its start and stop roads can run against a service of the test's
// making.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/service_control.h"

namespace traypanel {

class ServiceHandle {
public:
    explicit ServiceHandle(std::string name) : name_(std::move(name)) {}
    virtual ~ServiceHandle() = default;

    virtual bool Start(uint32_t* error) { return os::StartService(name_, error); }
    virtual bool QueryStatus(os::ServiceStatus* status, uint32_t* error) {
        return os::QueryServiceStatus(name_, status, error);
    }
    // SERVICE_CONTROL_STOP.
    virtual bool ControlStop(os::ServiceStatus* status, uint32_t* error) {
        return os::StopService(name_, status, error);
    }
    virtual bool QueryStartType(uint32_t* type, uint32_t* error) {
        return os::QueryServiceStartType(name_, type, error);
    }
    virtual bool ChangeStartType(uint32_t type, uint32_t* error) {
        return os::ChangeServiceStartType(name_, type, error);
    }

private:
    std::string name_;
};

}  // namespace traypanel
