#include "engine/users/management_api.h"

#include <algorithm>
#include <cstring>

#include "engine/base/process_state.h"
#include "engine/device/device_records.h"
#include "engine/events/event_log.h"
#include "engine/tasks/task_targets.h"

namespace engine {

int ApiGetUser(uint32_t, UserEntry* entry, int n) {
    if (entry == nullptr) return -1;
    return GetUserByIndex(entry, n);
}

int ApiManageUser(uint32_t, UserEntry* entry, int operation) { return ManageUser(entry, operation); }

int ApiGetEvent(uint32_t, EventRecord* record, int n) {
    if (record == nullptr) return -1;
    return ReadEvent(record, n) == 0 ? 0 : -1;
}

int ApiGetEventLong(uint32_t, LongEventRecord* record, int n) {
    if (record == nullptr) return -1;
    return ReadEventLong(record, n) == 0 ? 0 : -1;
}

int ApiAddEvent(uint32_t, EventRecord* record) {
    if (record != nullptr) AppendEvent(record);
    SetServiceFlags(kServiceMailPending);
    return 0;
}

int ApiAddEventLong(uint32_t, LongEventRecord* record) {
    if (record != nullptr) AppendEventLong(record);
    SetServiceFlags(kServiceMailPending);
    return 0;
}

int ApiClearEventLog(uint32_t) { return ClearEventLog() == 0 ? 0 : -1; }

int ApiGetTask(uint32_t, TaskRecord* task, int index) {
    if (task == nullptr || ReadTask(task, index) != 0) return -1;
    FindTaskTarget(task);
    return 0;
}

int ApiChangeArrayTasks(const std::vector<uint32_t>& targets, int maxTasks, const char* oldName, const char* newName,
                        size_t nameSize, const std::function<int()>& change) {
    int result = ChangeTasksWith(
        [&](std::vector<TaskRecord>& records) {
            bool changed = false;
            int matched = 0;
            for (TaskRecord& stored : records) {
                if (IsUnusedTask(stored)) continue;
                TaskRecord task = stored;
                task.targetId = 0;
                FindTaskTarget(&task);
                if (!IsDeviceId(task.targetId) ||
                    std::find(targets.begin(), targets.end(), task.targetId) == targets.end())
                    continue;
                if (matched++ >= maxTasks) break;
                if (newName) {
                    changed = RenameArrayTarget(&stored, oldName, newName, nameSize) || changed;
                } else {
                    std::memset(&stored, 0, sizeof stored);
                    changed = true;
                }
            }
            return changed;
        },
        change);
    SetServiceFlags(kServiceTasksChanged);
    return result;
}

int ApiManageTask(uint32_t, TaskRecord* task, int mode) {
    if (task == nullptr) return -1;
    if (mode == kTaskAdd && !FillTaskTarget(task)) return kTaskNoTarget;
    // The file never holds device ids: targets are found again by identity.
    task->targetId = 0;
    if (WriteTask(task, mode) != 0) return -1;
    SetServiceFlags(kServiceTasksChanged);
    return 0;
}

}  // namespace engine
