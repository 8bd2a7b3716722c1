// The management calls served from the data files and DrvSvr.ini. They take
// the same first argument as the device-library wrappers (a server handle
// that callers pass as 0 and the calls ignore) so that the two families are
// interchangeable. Locking is done by the files' own code. A new event line
// raises the mail-pending bit of gServiceFlags, a task change the
// reload-tasks bit. The mail server, recipient and test-mail calls live with
// the mail settings (mail_settings.h), the connection options with ctlagent's
// settings (server_settings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/events/device_event.h"
#include "engine/tasks/task_file.h"
#include "engine/users/users_file.h"

namespace engine {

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

// The n-th stored task with its disk or array target looked up (target id 0
// when nothing matches): 0, or -1 for any failure, also past the last task.
int ApiGetTask(uint32_t handle, TaskRecord* task, int index);
// mode 1 add, 2 delete, 3 update: 0, 0xC000001A (an added task without a
// valid target), -1; raises the reload-tasks bit on success.
int ApiManageTask(uint32_t handle, TaskRecord* task, int mode);
// Around change (a rename or delete of an array, 0 when done), the tasks
// whose target is one of targets (at most maxTasks of them) are re-keyed to
// newName (kept within nameSize bytes), or removed when newName is null, in
// one rewrite of the tasks file that takes effect only with the change.
// Answers what change answered.
int ApiChangeArrayTasks(const std::vector<uint32_t>& targets, int maxTasks, const char* oldName, const char* newName,
                        size_t nameSize, const std::function<int()>& change);

}  // namespace engine
