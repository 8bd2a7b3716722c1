// Settings that live both on the controller (as controller parameters) and
// in ctlagent's settings store: the audible alarm and the disk temperature
// limit (degrees Fahrenheit).
#pragma once

namespace engine {

// The controller's "Audible Alarm" parameter; when it cannot be asked, the
// stored setting; 1 when neither answers.
int GetAudibleAlarm();
// Sets the parameter (its result ignored) and stores the value; the store's result.
int SetAudibleAlarm(int value);
// The stored temperature limit (0-255); 140 when none is stored.
int GetTempThreshold();
// Stores the limit; the store's result.
int SetTempThreshold(int value);

}  // namespace engine
