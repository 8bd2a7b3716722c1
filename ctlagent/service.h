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
void PumpDriverEvents();
void PollEnclosureNotify();
int StartWebServer();
int StartWinsock();
void StopService();

}  // namespace engine
