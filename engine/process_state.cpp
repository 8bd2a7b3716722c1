#include "engine/process_state.h"

#include "engine/service.h"

namespace engine {

CommandLine gCommandLine;
std::atomic<uint32_t> gServiceFlags{0};
std::atomic<uint32_t> gNewEventFlag{0};
std::atomic<int32_t> gTempThreshold{140};
std::atomic<int32_t> gBaymonReady{0};
std::atomic<web::WebServer*> gWebServer{nullptr};
os::ThreadHandle gMonitorThread = nullptr;
os::ThreadHandle gMailThread = nullptr;

// Here rather than beside the service thread, so that the web server, which
// starts its client threads with it, links without the whole process life.
int StartThread(os::ThreadHandle* thread, os::ThreadRoutine routine, void* arg) {
    os::ThreadHandle h = os::CreateThread(routine, arg);
    if (thread) *thread = h;
    return h ? 0 : -1;
}

}  // namespace engine
