// The signals both servers take in their main loop alone: SIGTERM, SIGINT
// and SIGHUP end the server, SIGCHLD only wakes it to collect instances.
#pragma once

#include <signal.h>

#include <ctime>

namespace zemsvr {

// Blocks them in the calling thread before any thread or instance starts,
// so that all of those inherit the mask (instances clear it); the set.
sigset_t BlockStopSignals();

// Waits up to wait for one of them; true when it is one that ends the server.
bool StopSignalled(const sigset_t& signals, timespec wait);

}  // namespace zemsvr
