// The device library's hold on the simulated machine, shared with the
// enclosure library (which links this library) so that one process works on
// one machine, one journal and one failure table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/hardware/state_file.h"

namespace zemdev {

struct Session {
  std::recursive_mutex mutex;
  hardware::StateFile file;
  int port = -1;          // the SCSI port zem_dev_init opened; -1 before
  bool portValid = false;  // our driver serves that port
};

// The process's session; the state file is opened on first use.
Session& GetSession();
// Opens (or re-opens when ZEM_HARDWARE changed) the state file.
bool EnsureOpen(Session& s);

// Writes the state file's deferred changes from a thread of its own once
// the calls that make them pause (kFlushIdleMs after the last one, at most
// kFlushLatestMs after the first), so that another process sees them soon
// and a burst of them costs one save. Call after deferring a change.
constexpr int kFlushIdleMs = 20;
constexpr int kFlushLatestMs = 200;
void FlushSoon(Session& s);
// Writes them now; process exit does too, where it can.
void FlushDeferred(Session& s);

// Writes one journal line of the call and its arguments.
void Journal(const char* call, std::initializer_list<std::string> args);
// False when a journal line would go nowhere (no test keeps lines, no
// ZEM_JOURNAL file): the call need not even format its arguments.
bool JournalWanted();
// True when a failure is injected for the call and device; *result is set.
bool Injected(const char* call, uint32_t deviceId, int* result);
// Reads ZEM_FAIL into the failure table (replacing what it gave before).
void LoadEnvFailures();
bool EnvFailuresLoaded();

std::string Hex(uint32_t v);
std::string Dec(long long v);

}  // namespace zemdev
