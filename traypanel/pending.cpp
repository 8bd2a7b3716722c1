/*
 * Starts or stops the service on a worker thread while a modal dialog shows progress.
 * RunWithProgress builds the dialog, then the suspended worker, resumes it and blocks in ShowModal
 * until the dialog closes. The worker polls the service's state through the replaceable hooks,
 * sends bar updates and the final Close through Synchronize, and leaves its outcome in result_,
 * which is read after WaitFor.
 */
#include "traypanel/pending.h"

#include <algorithm>

#include "platform/os/thread.h"
#include "traypanel/drivers_file.h"
#include "traypanel/service_pipe.h"

namespace traypanel {
namespace {

TPendingForm* gOpenDialog = nullptr;

// A tenth of the wait hint, kept within 1 to 10 seconds: 5000 gives 1000, 30000 gives 3000, 200000
// gives 10000.
uint32_t PollInterval(uint32_t waitHint) { return std::clamp<uint32_t>(waitHint / 10, 1000, 10000); }

bool RunWithProgress(vcl::TForm* owner, ServiceHandle* service, int32_t mode, const char* label) {
    auto dialog = std::make_unique<TPendingForm>();
    dialog->SetOwnerForm(owner);
    gOpenDialog = dialog.get();
    dialog->PendLabel->SetCaption(label);
    auto worker = std::make_unique<TPendingThread>(service, mode, dialog.get());
    worker->Resume();
    dialog->ShowModal();
    dialog.reset();
    gOpenDialog = nullptr;
    // result_ is a plain bool written by the worker, so it may be read only once the thread has
    // ended.
    worker->WaitFor();
    return worker->Result();
}

}  // namespace

// Returns a reference to the one shared instance, so a replaced hook applies to later workers too.
PendingHooks& Hooks() {
    static PendingHooks hooks{[](uint32_t ms) { os::Sleep(ms); }, [] { return os::GetTickCount64(); },
                              [] { return AnyInstancePending(); }};
    return hooks;
}

TPendingForm::TPendingForm() : TForm("PendingForm", "Quorvanta RAID Management Service", 300, 84, vcl::bsDialog) {
    PendLabel = std::make_unique<vcl::TLabel>(this, "PendLabel");
    PendLabel->SetBounds(16, 16, 268, 16);
    ProgressBar1 = std::make_unique<vcl::TProgressBar>(this, "ProgressBar1");
    ProgressBar1->SetBounds(16, 45, 273, 17);
}

TPendingThread::TPendingThread(ServiceHandle* service, int32_t mode, TPendingForm* form)
    : TThread(true), service_(service), mode_(mode), form_(form) {}

// Execute uses this object's members, so the thread must end before they are destroyed.
TPendingThread::~TPendingThread() { WaitFor(); }

void TPendingThread::Execute() {
    result_ = false;
    // Any other mode does nothing and reports false.
    if (mode_ == kStop) result_ = DoStop();
    else if (mode_ == kStart) result_ = DoStart();
    Synchronize([this] {
        if (form_) form_->Close();
    });
}

void TPendingThread::InitProgress() {
    if (!form_) return;
    form_->ProgressBar1->SetRange(0, progressMax_);
    form_->ProgressBar1->SetPosition(0);
}

void TPendingThread::UpdatePosition() {
    if (!form_) return;
    form_->ProgressBar1->SetPosition(progressPosition_);
    form_->ProgressBar1->Repaint();
}

void TPendingThread::SetPosition(int32_t position) {
    // The number is kept even without a form, so progress can still be read through
    // ProgressPosition.
    progressPosition_ = position;
    Synchronize([this] { UpdatePosition(); });
}

bool TPendingThread::DoStart() {
    PendingHooks& hooks = Hooks();
    progressMax_ = 20;
    progressPosition_ = 0;
    Synchronize([this] { InitProgress(); });
    uint32_t error = 0;
    // A service that is already running counts as success, with no waiting.
    if (!service_->Start(&error)) return error == os::ERROR_SERVICE_ALREADY_RUNNING;
    SetPosition(2);

    os::ServiceStatus status{};
    if (!service_->QueryStatus(&status, &error)) return false;
    // A start whose check point stops growing for longer than its wait
    // hint is taken as hung, as a stop is.
    uint64_t noted = hooks.now();
    uint32_t checkPoint = status.checkPoint;
    while (status.currentState == os::SERVICE_START_PENDING) {
        hooks.sleep(PollInterval(status.waitHint));
        if (!service_->QueryStatus(&status, &error)) return false;
        if (status.currentState != os::SERVICE_START_PENDING) break;
        // Growth renews the allowance. With a hint of 5000 and no growth, polls come each second;
        // at 5000 ms the test is not yet true, at 6000 ms the start is given up.
        if (status.checkPoint > checkPoint) {
            checkPoint = status.checkPoint;
            noted = hooks.now();
        } else if (hooks.now() - noted > status.waitHint) {
            return false;
        }
    }
    SetPosition(3);
    if (status.currentState != os::SERVICE_RUNNING) return false;

    // The bar moves from 3 to at most 20, so this waits about 17 seconds at one step a second.
    // Instances still pending then do not make the start fail, since the service itself runs.
    do {
        hooks.sleep(1000);
        SetPosition(progressPosition_ + 1);
    } while (hooks.anyInstancePending() && progressPosition_ < progressMax_);
    SetPosition(20);
    return true;
}

bool TPendingThread::DoStop() {
    PendingHooks& hooks = Hooks();
    os::ServiceStatus status{};
    uint32_t error = 0;
    // A service that was not active is already in the wanted state, so this is success.
    if (!service_->ControlStop(&status, &error)) return error == os::ERROR_SERVICE_NOT_ACTIVE;
    // Taken once from the reply to the stop request, whereas DoStart works it out again for each
    // poll.
    const uint32_t interval = PollInterval(status.waitHint);
    progressMax_ = 10;
    progressPosition_ = 0;
    Synchronize([this] { InitProgress(); });
    uint64_t noted = hooks.now();
    uint32_t checkPoint = status.checkPoint;
    for (;;) {
        hooks.sleep(interval);
        if (!service_->QueryStatus(&status, &error)) return false;
        if (status.currentState != os::SERVICE_STOP_PENDING) {
            // Leaving the pending state for anything but stopped, such as running again, is a
            // failure, and the bar is not filled.
            if (status.currentState == os::SERVICE_STOPPED) SetPosition(progressMax_);
            return status.currentState == os::SERVICE_STOPPED;
        }
        if (status.checkPoint > checkPoint) {
            checkPoint = status.checkPoint;
            noted = hooks.now();
        } else if (hooks.now() - noted > status.waitHint) {
            return false;
        }
        // Adds the check point itself, not its growth: check points 1, 2, 3 move the bar to 1, 3,
        // 6.
        SetPosition(progressPosition_ + static_cast<int32_t>(status.checkPoint));
    }
}

bool StartServiceWithProgress(vcl::TForm* owner, ServiceHandle* service) {
    return RunWithProgress(owner, service, TPendingThread::kStart, "Start the service...");
}

bool StopServiceWithProgress(vcl::TForm* owner, ServiceHandle* service) {
    return RunWithProgress(owner, service, TPendingThread::kStop, "Stop the service...");
}

bool PendingDialogOpen() { return gOpenDialog != nullptr; }

bool AnyInstancePending() {
    // Zeroed first, so records the call does not fill lack kDriverPresent and are skipped below.
    DriverRecord records[kDriverRecords] = {};
    LockedGetDriversToServer(records, kDriverRecords);
    for (const DriverRecord& r : records) {
        if (!(r.flags & kDriverPresent) || (r.flags & kDriverOff)) continue;
        if (!IsInstanceActive(r)) return true;
    }
    return false;
}

}  // namespace traypanel
