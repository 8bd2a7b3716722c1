// The management calls served from the data files and DrvSvr.ini. They take
// the same first argument as the device-library wrappers (a server handle
// that callers pass as 0 and the calls ignore) so that the two families are
// interchangeable. Locking is done by the files' own code. A new event line
// raises the mail-pending bit of gServiceFlags, a task change the
// reload-tasks bit. The mail server and recipient calls live with the mail
// settings (mail_settings.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/device_event.h"
#include "engine/placeholders.h"
#include "engine/users_file.h"

namespace engine {

// The head of ServerSettings that the connection-options calls exchange.
#pragma pack(push, 1)
struct SystemConfigRecord {
    uint32_t changeMask;
    uint16_t systemPort;
    uint16_t eventPort;
    uint8_t reserved8;
    uint8_t remoteAccess;
    uint8_t audibleAlarm;
    uint8_t temperatureLimit;
    uint8_t reserved12;
};
#pragma pack(pop)
static_assert(sizeof(SystemConfigRecord) == 13);
static_assert(offsetof(SystemConfigRecord, systemPort) == 4);
static_assert(offsetof(SystemConfigRecord, eventPort) == 6);
static_assert(offsetof(SystemConfigRecord, remoteAccess) == 9);
static_assert(offsetof(SystemConfigRecord, audibleAlarm) == 10);
static_assert(offsetof(SystemConfigRecord, temperatureLimit) == 11);

constexpr int32_t kTaskNoTarget = static_cast<int32_t>(0xC000001Au);

// GetUserByIndex: 0, 0xC0000005, -1.
int ApiGetUser(uint32_t handle, UserEntry* entry, int n);
// ManageUser: 0, 0xC0000002, 0xC0000004, -1.
int ApiManageUser(uint32_t handle, UserEntry* entry, int operation);

// The n-th newest event line: 0 or -1.
int ApiGetEvent(uint32_t handle, EventRecord* record, int n);
int ApiGetEventLong(uint32_t handle, LongEventRecord* record, int n);
// Appends the line, then raises the mail-pending bit, so the mail thread
// finds the line when it wakes. Always 0, also when the log was not written.
int ApiAddEvent(uint32_t handle, EventRecord* record);
int ApiAddEventLong(uint32_t handle, LongEventRecord* record);
// 0 or -1.
int ApiClearEventLog(uint32_t handle);

// The stored ports and switches when DrvSvr.ini answers; otherwise only the
// System Port, Event Port and remote-access byte, from the values this
// process runs with, and the record's other bytes stay as they were. Always 0.
int ApiGetConnectionOptions(uint32_t handle, SystemConfigRecord* record);
// SetServerSettings of the record: 0, 0xC0000020 (port conflict), -1.
int ApiSetConnectionOptions(uint32_t handle, const SystemConfigRecord* record);

// The n-th stored task with its disk or array target looked up (target id 0
// when nothing matches): 0, or -1 for any failure, also past the last task.
int ApiGetTask(uint32_t handle, TaskRecord* task, int index);
// mode 1 add, 2 delete, 3 update: 0, 0xC000001A (an added task without a
// valid target), -1; raises the reload-tasks bit on success.
int ApiManageTask(uint32_t handle, TaskRecord* task, int mode);

}  // namespace engine
