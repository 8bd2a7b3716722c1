/*
 * Runs Execute on a std::thread that Resume starts at most once and that WaitFor or the destructor
 * joins; Synchronize passes its call on to Application.
 */
#include "platform/vcl/thread.h"

#include "platform/vcl/application.h"

namespace vcl {

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Resume();
}

TThread::~TThread() { WaitFor(); }

void TThread::Resume() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) { Application->Synchronize(call); }

}  // namespace vcl
