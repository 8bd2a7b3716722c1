// Turns the device library's raw events into event records: a level letter
// and a text for each of the 28 event types, the device named by its
// location or its array name. On the way it refreshes the device's slot
// light and, when a rebuild or initialization of an array with a
// configuration record completes, writes that record to every member disk.
#pragma once

#include "engine/events/device_event.h"

namespace engine {

// 0 when a record was made; -1 for null arguments, a type outside 1 to 28,
// or an array event whose array cannot be read or is no array (the caller
// then drops the event).
int FormatDeviceEvent(const DeviceEvent* event, EventRecord* record);

}  // namespace engine
