// The service control routines of the tray program over the service "zemsvr".
#pragma once

#include <memory>

#include "traypanel/service_handle.h"

namespace traypanel {

constexpr const char* kManagedServiceName = "zemsvr";

// Clears the "The service does not exist." once-flag (at program start).
void ResetServiceMissingNotice();

bool OpenManagedService(std::unique_ptr<ServiceHandle>* service);
// 0 not installed (or no service control manager), 4 running, 1 otherwise.
int GetServiceState();
bool IsServiceAutoStart();
bool SetServiceAutoStart(bool automatic);
// Through the progress dialog, owned by the main window.
bool StartManagedService();
bool StopManagedService();

}  // namespace traypanel
