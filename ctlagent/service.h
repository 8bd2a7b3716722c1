// Life of one ctlagent process: the command line, the service thread's
// start-up, the poll thread, the web server's start and the shutdown.
#pragma once

#include <cstdint>

#include "platform/os/thread.h"

namespace engine {

struct EventRecord;

// The program's main: seven words; exit -1, 255 or 0.
int AgentMain(int argc, char** argv);

uint32_t ServiceThread(void* unused);
int InitServiceState();
uint32_t MonitorThread(void* unused);

// The steps of one poll cycle, in their order; the event drain and the
// scheduler tick come every cycle, the others in some.
enum class PollStep { kSleep, kDrainEvents, kSchedulerTick, kSampleProgress, kCheckEnclosures, kNotifyPoll };
// For tests only: called with the cycle number (0 outside the poll loop) and
// each step just before it runs. While one is installed it takes the place
// of the 2 s sleep between cycles, so a test runs cycles at its own pace.
// Null removes it.
using PollCycleHook = void (*)(uint32_t cycle, PollStep step);
void SetPollCycleHook(PollCycleHook hook);
void PumpDriverEvents();
void PollEnclosureNotify();
int StartWebServer();
int StartWinsock();
void StopService();

}  // namespace engine
