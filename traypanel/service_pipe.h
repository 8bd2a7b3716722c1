// The service pipe client and the System Port probe: whether one
// controller's ctlagent instance runs, and the start and stop requests.
#pragma once

#include <cstdint>

#include "SvcConfig/svc_config.h"
#include "platform/os/pipe.h"
#include "platform/zemsvr/service_pipe_message.h"

namespace traypanel {

// How long a reply may take: a service that takes the connection and says
// nothing counts as not done (not active).
constexpr uint32_t kPipeReplyTimeoutMs = 3000;
// How long a busy pipe is waited for.
constexpr uint32_t kPipeBusyWaitMs = 20000;

// Set by the main window on NT 4 and older: the instances are probed on
// their System Port instead of asked over the pipe.
extern bool gNt4OrOlder;

os::PipeHandle OpenServicePipe();
void BuildPipeRequest(ServicePipeMessage* message, const char* controllerName, uint32_t command);
bool IsInstanceActive(const DriverRecord& record);
bool StartInstance(const char* controllerName);
bool StopInstance(const char* controllerName);
bool ProbeInstancePort(uint32_t port);

}  // namespace traypanel
