// The progress dialog: a worker starts or stops the service while a small
// modal dialog shows a label and a bar; the dialog closes when the worker
// is done and the caller gets the worker's result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/controls.h"
#include "platform/vcl/form.h"
#include "platform/vcl/thread.h"
#include "traypanel/service_handle.h"

namespace traypanel {

class TPendingForm : public vcl::TForm {
public:
    TPendingForm();
    std::unique_ptr<vcl::TLabel> PendLabel;
    std::unique_ptr<vcl::TProgressBar> ProgressBar1;
};

// What the worker waits with and asks; a test gives a faster clock.
struct PendingHooks {
    std::function<void(uint32_t ms)> sleep;
    std::function<uint64_t()> now;
    std::function<bool()> anyInstancePending;
};
PendingHooks& Hooks();

class TPendingThread : public vcl::TThread {
public:
    static constexpr int32_t kStop = 1;
    static constexpr int32_t kStart = 255;

    // form may be null: the progress then goes nowhere.
    TPendingThread(ServiceHandle* service, int32_t mode, TPendingForm* form);
    ~TPendingThread() override;

    bool Result() const { return result_; }
    int32_t ProgressMax() const { return progressMax_; }
    int32_t ProgressPosition() const { return progressPosition_; }

    bool DoStart();
    bool DoStop();

protected:
    void Execute() override;

private:
    void InitProgress();
    void UpdatePosition();
    void SetPosition(int32_t position);

    ServiceHandle* service_;
    int32_t mode_;
    TPendingForm* form_;
    bool result_ = false;
    int32_t progressMax_ = 0;
    int32_t progressPosition_ = 0;
};

bool StartServiceWithProgress(vcl::TForm* owner, ServiceHandle* service);
bool StopServiceWithProgress(vcl::TForm* owner, ServiceHandle* service);
// Whether the one dialog is open now.
bool PendingDialogOpen();
// True while a controller that should be served has no answering instance.
bool AnyInstancePending();

}  // namespace traypanel
