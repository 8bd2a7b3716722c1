// Stands in for the service control manager (OpenService, QueryServiceStatus,
// QueryServiceConfig, ChangeServiceConfig, StartService, ControlService with
// SERVICE_CONTROL_STOP). A service named N exists when the program N sits in
// the caller's program folder; starting it runs "N --daemon", which detaches
// and keeps a pid file with its state under the runtime folder; stopping it
// sends SIGTERM; the start type is kept in "services.ini" of the Windows
// folder (demand start until changed).
#pragma once

#include <cstdint>
#include <string>

namespace os {

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;

constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;

constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;

struct ServiceStatus {
    uint32_t currentState;
    uint32_t waitHint;  // ms a pending state is expected to last
};

// Every call answers false with the Win32 error code in *error (when given).
bool OpenService(const std::string& name, uint32_t* error);
bool QueryServiceStatus(const std::string& name, ServiceStatus* status, uint32_t* error);
bool QueryServiceStartType(const std::string& name, uint32_t* startType, uint32_t* error);
bool ChangeServiceStartType(const std::string& name, uint32_t startType, uint32_t* error);
// Returns once the service has detached (its state is then start-pending
// or running).
bool StartService(const std::string& name, uint32_t* error);
// Asks the service to stop; the status returned is stop-pending.
bool StopService(const std::string& name, ServiceStatus* status, uint32_t* error);

// For the service itself: the pid file of a detached service, and the state
// it reports through that file.
std::string ServicePidFile(const std::string& name);
bool WriteServiceState(const std::string& name, uint32_t state);

}  // namespace os
