// The device event in flight between the device library and the event log.
// The library forgets an event once it has handed it out, and the event's
// line is written only after further look-ups that describe the device; a
// process that dies in between would lose the event. So the poll thread
// keeps the raw event in a small spool file beside the log (EventSpoolFile)
// from the moment it takes it until its line is written, and the next start
// finishes what the spool still holds, once.
//
// The spool holds one event at most: first the raw event as taken; then,
// just before the line is appended and under the event-file mutex, the
// stamped record and the size of the log at that moment, which tell a later
// start whether that line made it into the log. Records carry a check word;
// a record torn by the death of the process counts as not written.
#pragma once

#include "engine/events/device_event.h"

namespace engine {

// Keeps the event just taken from the device library. Call it before
// anything else is done with the event.
void SpoolTakenEvent(const DeviceEvent& raw);

// Formats the spooled event (FormatDeviceEvent) and appends its line, then
// raises the mail-pending bit, as ApiAddEvent does; empties the spool
// afterwards. 0 with the record when a line was written; -1 when the
// formatter dropped the event (nothing is written then).
int LogSpooledEvent(const DeviceEvent& raw, EventRecord* record);

// At start-up, before the poll thread takes new events: writes the line of
// the event a dead process left in the spool unless it is in the log
// already, and removes the spool. 1 when a line was written, else 0.
int ReplayEventSpool();

// For tests only: called once an event's line is written and before the
// spool is emptied. Null removes it.
void SetEventSpoolHook(void (*hook)());

}  // namespace engine
