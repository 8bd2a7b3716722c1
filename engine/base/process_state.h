// engine/base: logging, locks, the data folder and file paths, file mutexes,
// packed time, process-wide values and thread start; every other room of the
// engine builds on it.
//
// Process-wide values of one ctlagent process: the command line, the service
// flag word, the new-event flag, the temperature limit, the enclosure-library
// flag and the background threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/thread.h"

namespace engine {

struct CommandLine {
    uint16_t systemPort = 0;  // the HTTP port
    uint16_t eventPort = 0;   // only the fallback of the connection-options query
    // 0: listen on 127.0.0.1 only; any other value: every interface. The
    // settings page may change it while client threads read it.
    std::atomic<int32_t> remoteAccess{0};
    char instanceName[36] = {};  // at most 35 characters and the NUL
    // The SCSI port the instance serves ("\\.\scsi<n>:"): what tells
    // instances on one machine apart in the names of their own files.
    int32_t scsiPort = 0;
};
extern CommandLine gCommandLine;

// Bits of gServiceFlags.
constexpr uint32_t kServiceMailSettingsChanged = 0x2;
constexpr uint32_t kServiceMailPending = 0x4;
constexpr uint32_t kServiceTasksChanged = 0x8;
constexpr uint32_t kServiceStop = 0x80000000u;

// Written by the poll, mail and client threads and by shutdown: every change
// is an atomic OR or AND, so no thread loses another's bit.
extern std::atomic<uint32_t> gServiceFlags;

inline void SetServiceFlags(uint32_t bits) { gServiceFlags.fetch_or(bits); }
inline void ClearServiceFlags(uint32_t bits) { gServiceFlags.fetch_and(~bits); }
inline bool TestServiceFlags(uint32_t bits) { return (gServiceFlags.load() & bits) != 0; }
// Clears the bits and tells whether any of them was set, in one step, so a
// bit raised between a test and a clear is never lost.
inline bool TestAndClearServiceFlags(uint32_t bits) { return (gServiceFlags.fetch_and(~bits) & bits) != 0; }
inline bool StopRequested() { return TestServiceFlags(kServiceStop); }

// 1 after every device event the poll thread takes; the AJAX answer reads and
// clears it in one step with gNewEventFlag.exchange(0).
extern std::atomic<uint32_t> gNewEventFlag;

// Disk temperature limit in degrees Fahrenheit (140 when the stored value
// cannot be read); written by the disk-health page, read by the health scan.
extern std::atomic<int32_t> gTempThreshold;

// 1 once the enclosure library started; cleared before it is shut down, under
// gSlotStatusLock and gBaymonPropertyLock, so no enclosure call follows the
// shut-down.
extern std::atomic<int32_t> gBaymonReady;

// The poll thread and the mail thread; null until started.
extern os::ThreadHandle gMonitorThread;
extern os::ThreadHandle gMailThread;

// Sent once per controller at start to switch the enclosure buzzer on or off.
#pragma pack(push, 1)
struct AudibleAlarmCommand {
    uint8_t controller;
    uint8_t command1;  // 2
    uint8_t command2;  // 2
    uint8_t command3;  // 1
    uint8_t value;     // 1: alarm off, 0: on
};
#pragma pack(pop)
static_assert(sizeof(AudibleAlarmCommand) == 5);

// Creates a thread with the default stack size; its handle (null on failure)
// goes through the out parameter. 0, or -1 when no thread was created.
int StartThread(os::ThreadHandle* thread, os::ThreadRoutine routine, void* arg);

}  // namespace engine
