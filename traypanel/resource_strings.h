// The tray program's texts, by their resource numbers.
#pragma once

namespace traypanel {

// The tips and the short captions below list the states in the same order: not installed, running,
// stopped.
constexpr const char* kStrTipNotInstalled = "Service isn't installed";  // 65271
constexpr const char* kStrTipRunning = "Service is running";            // 65272
constexpr const char* kStrTipStopped = "Service is stopped";            // 65273
constexpr const char* kStrNotInstalled = "Not installed";               // 65274
constexpr const char* kStrRunning = "Running";                          // 65275
constexpr const char* kStrStopped = "Stopped";                          // 65276
constexpr const char* kStrStartHint = "Start RAID service";             // 65277
constexpr const char* kStrStopHint = "Stop RAID service";               // 65278
// Needs one string argument when used as a format: "stopped" gives "RAID service is stopped".
constexpr const char* kStrStateHint = "RAID service is %s";             // 65279
// Its number lies outside the run 65271 to 65279 used above.
constexpr const char* kStrStartTypeHint = "Set start type";             // 65248

}  // namespace traypanel
