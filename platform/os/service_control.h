// Stands in for the service control manager (OpenService, QueryServiceStatus,
// QueryServiceConfig, ChangeServiceConfig, StartService, ControlService with
// SERVICE_CONTROL_STOP). A service named N exists when the program N sits in
// the caller's program folder; starting it runs "N --daemon", which detaches
// and keeps a pid file with its state, check point and wait hint under the
// runtime folder; stopping it sends SIGTERM and waits (a bounded time) for
// the service to report that it stops; the start type is kept in
// "services.ini" of the Windows folder (demand start until changed).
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
    uint32_t checkPoint;  // grows while a pending state makes progress
    uint32_t waitHint;    // ms the next step of a pending state is expected to take
};

// How long a stop request waits for the service to take it.
constexpr uint32_t kServiceControlTimeoutMs = 5000;

// Every call answers false with the Win32 error code in *error (when given).
bool OpenService(const std::string& name, uint32_t* error);
bool QueryServiceStatus(const std::string& name, ServiceStatus* status, uint32_t* error);
bool QueryServiceStartType(const std::string& name, uint32_t* startType, uint32_t* error);
bool ChangeServiceStartType(const std::string& name, uint32_t startType, uint32_t* error);
// Returns once the service has detached (its state is then start-pending
// or running).
bool StartService(const std::string& name, uint32_t* error);
// Asks the service to stop; the status returned is the one the service
// reported on taking the request (stop-pending). A service that
// does not take it within kServiceControlTimeoutMs gives
// ERROR_SERVICE_REQUEST_TIMEOUT.
bool StopService(const std::string& name, ServiceStatus* status, uint32_t* error);

// For the service itself: the pid file of a detached service, and the state
// it reports through that file. A pending state without a wait hint reads
// as one of 30 s.
std::string ServicePidFile(const std::string& name);
bool WriteServiceState(const std::string& name, uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0);

}  // namespace os
