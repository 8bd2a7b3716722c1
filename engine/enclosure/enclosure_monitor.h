// engine/enclosure: the enclosure monitor and the slot lights; above device
// and events.
//
// The enclosure monitor: a snapshot of every enclosure's elements, taken at
// start, against which each later check compares the fresh record and
// records an event for every element whose status changed, or whose fan
// stopped or started. Checked by the service thread at start and by the
// poll thread afterwards, and freed at shutdown, possibly under a poll
// thread that the stop gave up waiting for: every touch of the snapshot
// (making it, the checks, the copies, the free) holds one lock of its own,
// taken innermost and never across a call into the device library.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/device_records.h"

namespace engine {

// One snapshot slot per enclosure of all controllers, zeroed; none when no
// controller reports an enclosure.
void AllocEnclosureStatus();
void FreeEnclosureStatus();
// A copy of the enclosure's snapshot slot; false when there is no area or
// the enclosure's record cannot be read. A copy, since the area may be freed
// as soon as the lock is left.
bool GetEnclosureSnapshot(int controller, int enclosure, EnclosureInfoV2* copy);
// Fills the slot on the first call, compares and records afterwards;
// 0, or the library's result when the enclosure cannot be read.
int CheckEnclosureStatus(int controller, int enclosure);

// "OK", "CRITICAL", ... by element status code; empty for unknown codes.
const char* EnclosureStatusText(uint8_t status);
// The event text for an element that went from `before` to `after`, empty
// when the change is not worth an event (controller and enclosure 0-based).
std::string DescribeElementChange(int controller, int enclosure, const EnclosureElement& before,
                                  const EnclosureElement& after);

}  // namespace engine
