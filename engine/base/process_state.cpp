#include "engine/base/process_state.h"

namespace engine {

CommandLine gCommandLine;
std::atomic<uint32_t> gServiceFlags{0};
std::atomic<uint32_t> gNewEventFlag{0};
std::atomic<int32_t> gTempThreshold{140};
std::atomic<int32_t> gBaymonReady{0};
os::ThreadHandle gMonitorThread = nullptr;
os::ThreadHandle gMailThread = nullptr;

// Below the process life, so that the web server, which starts its client
// threads with it, links without it.
int StartThread(os::ThreadHandle* thread, os::ThreadRoutine routine, void* arg) {
    os::ThreadHandle h = os::CreateThread(routine, arg);
    if (thread) *thread = h;
    return h ? 0 : -1;
}

}  // namespace engine
