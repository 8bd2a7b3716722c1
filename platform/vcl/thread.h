// A worker thread in VCL's manner: created suspended, started by Resume,
// its body in Execute; Synchronize runs a call on the main thread and
// blocks until it has run, so a worker never touches GTK itself.
#pragma once

#include <functional>
#include <thread>

namespace vcl {

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    // Waits for Execute to return.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& call);

private:
    std::thread thread_;
    bool started_ = false;
};

}  // namespace vcl
