// The data folder as stored in DrvSvr.ini: section "EventLogPath", key
// "Value". These two belong with the other settings functions over the
// device library and the settings store.
#pragma once

namespace engine {

constexpr int kMaxPathChars = 260;

// Fills destination (at least kMaxPathChars + 1 bytes) with the stored
// folder or, when there is none, the Windows folder without a trailing
// separator. -1 without a destination, else 0.
int GetEventLogPath(char* destination);

// Stores path as "EventLogPath" under the DrvSvr.ini mutex. -1 without a
// path or when DrvSvr.ini is missing or cannot be written (ctlagent never
// creates that file), else 0.
int SetEventLogPath(const char* path);

}  // namespace engine
