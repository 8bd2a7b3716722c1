/*
 * Reads and changes the state and start type of a single service. Each operation opens the service
 * afresh through OpenManagedService and drops the handle on return, so no handle outlives a call.
 * gMissingShown is the one thing kept between calls: it holds back a second missing-service box
 * until the service has been found again or the notice is reset.
 */
#include "traypanel/service_control.h"

#include "platform/vcl/application.h"
#include "platform/vcl/dialogs.h"
#include "traypanel/pending.h"

namespace traypanel {
namespace {
bool gMissingShown = false;
}

void ResetServiceMissingNotice() { gMissingShown = false; }

// Leaves *service untouched on failure. An error other than a missing service returns false
// without a box.
bool OpenManagedService(std::unique_ptr<ServiceHandle>* service) {
    uint32_t error = 0;
    if (os::OpenService(kManagedServiceName, &error)) {
        gMissingShown = false;
        *service = std::make_unique<ServiceHandle>(kManagedServiceName);
        return true;
    }
    if (error == os::ERROR_SERVICE_DOES_NOT_EXIST && !gMissingShown) {
        // Set first: the box runs a main loop of its own.
        gMissingShown = true;
        vcl::MessageBox(vcl::Application->MainForm(), "The service does not exist.", "Error", vcl::MB_ICONERROR);
    }
    return false;
}

// A failed status query also gives 0, and 1 takes in the states in between, such as a pending
// start.
int GetServiceState() {
    std::unique_ptr<ServiceHandle> service;
    if (!OpenManagedService(&service)) return 0;
    os::ServiceStatus status{};
    uint32_t error = 0;
    if (!service->QueryStatus(&status, &error)) return 0;
    return status.currentState == os::SERVICE_RUNNING ? 4 : 1;
}

bool IsServiceAutoStart() {
    std::unique_ptr<ServiceHandle> service;
    if (!OpenManagedService(&service)) return false;
    uint32_t type = 0, error = 0;
    return service->QueryStartType(&type, &error) && type == os::SERVICE_AUTO_START;
}

bool SetServiceAutoStart(bool automatic) {
    std::unique_ptr<ServiceHandle> service;
    if (!OpenManagedService(&service)) return false;
    uint32_t error = 0;
    return service->ChangeStartType(automatic ? os::SERVICE_AUTO_START : os::SERVICE_DEMAND_START, &error);
}

// The local unique_ptr keeps the handle alive while the progress call uses the raw pointer.
bool StartManagedService() {
    std::unique_ptr<ServiceHandle> service;
    if (!OpenManagedService(&service)) return false;
    return StartServiceWithProgress(vcl::Application->MainForm(), service.get());
}

bool StopManagedService() {
    std::unique_ptr<ServiceHandle> service;
    if (!OpenManagedService(&service)) return false;
    return StopServiceWithProgress(vcl::Application->MainForm(), service.get());
}

}  // namespace traypanel
