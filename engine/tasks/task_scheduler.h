// The scheduler of the poll thread: once a day, and whenever a task
// changed, it picks the tasks due today into a list; on every tick it starts
// those whose time has come. The list and the remembered day belong to the
// poll thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/packed_time.h"
#include "engine/tasks/task_file.h"

namespace engine {

// Run-state bits of a task in the list.
constexpr uint8_t kTaskRunStarted = 0x1;
constexpr uint8_t kTaskRunNoTarget = 0x2;    // target missing or no array
constexpr uint8_t kTaskRunRefused = 0x8;     // the device library refused the start

// The most tasks a rebuild takes from the tasks file, in file order.
constexpr size_t kMaxScheduledTasks = 1024;

// Empties today's list and remembers the day of the month, so that the next
// tick builds the list only when a task changed (or the day did).
void ResetTaskSchedule(int dayOfMonth);

// The tick, every 2 seconds with the current local time.
void RunTaskScheduler(PackedTime now);

// Whether the task belongs in the list of the day of now.
bool TaskDueToday(const TaskRecord& task, PackedTime now);

// Starts a due verify or rebuild and records the outcome in the entry's run
// state; logs the start or its failure once the library was asked.
void StartArrayTask(TaskRecord* entry);

// The event of a scheduled start: to the event log (and mail) and the
// console.
void LogTaskStart(uint32_t deviceId, const char* taskName, bool started);

// Today's list as the last tick left it.
const std::vector<TaskRecord>& ScheduledTasks();

}  // namespace engine
