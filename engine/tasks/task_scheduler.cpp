#include "engine/tasks/task_scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/log.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/events/event_sink.h"
#include "engine/health/disk_health.h"
#include "engine/tasks/task_targets.h"
#include "engine/users/management_api.h"

namespace engine {
namespace {

// Array states that rule out a scheduled start: legacy, qx907, disable,
// verify, init and trans.
constexpr uint32_t kArrayBusy = 0x70D;
// A verify cannot run on an array that is uninitialised, needs a transform
// or is in an unknown state.
constexpr uint32_t kArrayNotVerifiable = 0x1802;
constexpr uint8_t kRunStateStop = kTaskRunNoTarget | 0x4 | kTaskRunRefused;
constexpr int kStateStartRebuild = 1;
constexpr int kStateStartVerify = 4;

int gRememberedDay = 0;
std::vector<TaskRecord> gToday;

bool Multiple(int32_t value, uint32_t of) { return of != 0 && value % static_cast<int64_t>(of) == 0; }

// a - b by value: the record's words sit unaligned and are never pointed at.
int32_t Diff(char unit, PackedTime a, PackedTime b) { return PackedTimeDiff(unit, &a, &b); }

bool WeeklyDue(const TaskRecord& t, PackedTime now) {
    return t.count != 0 && static_cast<uint32_t>(PackedTimeField('W', now)) == t.dayValue &&
           Multiple(Diff('W', now, t.start), t.count);
}

bool DiskHealthDue(const TaskRecord& t, PackedTime now) {
    if (t.flags & kTaskDaily) return true;
    if ((t.flags & kTaskMonthly) && static_cast<uint32_t>(PackedTimeField('D', now)) == t.dayValue) return true;
    return (t.flags & kTaskWeekly) && WeeklyDue(t, now);
}

// The start's date lies after today's. Whole days alone miss a start less
// than a day ahead, and the list built at that time of day before would
// start the task a day early.
bool StartsOnALaterDay(PackedTime start, PackedTime now) {
    auto date = [](PackedTime p) { return PackedYearField(p) << 9 | PackedMonth(p) << 5 | PackedDay(p); };
    return date(start) > date(now);
}

bool DatedTaskDue(const TaskRecord& t, PackedTime now) {
    const int32_t days = Diff('D', now, t.start);
    if (days < 0 || StartsOnALaterDay(t.start, now)) return false;
    const bool once = (t.flags & kTaskOnce) != 0;
    if (t.end != kPackedTimeNever && Diff('D', t.end, now) < 0 && !once) return false;
    if (once && days == 0 && Diff('I', t.start, now) >= 0) return true;
    if ((t.flags & kTaskDaily) && Multiple(days, t.dayValue)) return true;
    if ((t.flags & kTaskMonthly) && Multiple(Diff('M', now, t.start), t.count) &&
        static_cast<uint32_t>(PackedTimeField('D', now)) == t.dayValue)
        return true;
    return (t.flags & kTaskWeekly) && WeeklyDue(t, now);
}

// Within the start hour, the start minute or one of its neighbours.
bool InStartWindow(const TaskRecord& t, PackedTime now) {
    return PackedHour(t.start) == PackedHour(now) && std::abs(PackedMinute(t.start) - PackedMinute(now)) < 2;
}

// Calendar seconds from the clock the packed time reads.
uint32_t CalendarSeconds() {
    PackedTime now = 0;
    PackedTimeNow(&now);
    return static_cast<uint32_t>(PackedTimeToTime(now));
}

// The seconds between two runs of an interval task; 0 for a count of 0 or
// a period beyond what the clock words hold, which would make the task due
// at every tick.
uint32_t IntervalSeconds(const TaskRecord& t) {
    const uint64_t period = static_cast<uint64_t>(t.count) * ((t.flags & kTaskEveryHours) ? 3600u : 60u);
    return period > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(period);
}

std::string PrintableName(const TaskRecord& t) {
    char name[sizeof t.name + 1] = {};
    std::memcpy(name, t.name, sizeof t.name);
    KeepPrintable(name, static_cast<int>(sizeof t.name));
    return name;
}

// The file is read once per rebuild, and no more of it than the list can
// take: a huge file must not hold the poll thread up.
void RebuildList(PackedTime now) {
    gToday.clear();
    std::vector<TaskRecord> stored;
    size_t total = 0;
    if (ReadTasks(&stored, kMaxScheduledTasks, &total) != 0) return;
    if (total > kMaxScheduledTasks)
        ConsoleLog(kLogWarning, "The tasks file holds %zu tasks: only the first %zu are scheduled.", total,
                   kMaxScheduledTasks);
    for (TaskRecord& task : stored) {
        if (!TaskDueToday(task, now)) continue;
        if (IsIntervalTask(task) && IntervalSeconds(task) == 0) {
            ConsoleLog(kLogWarning, "Scheduled task (%s) has no usable interval and is skipped.",
                       PrintableName(task).c_str());
            continue;
        }
        task.targetId = 0;
        FindTaskTarget(&task);
        if (IsIntervalTask(task)) task.dayValue = CalendarSeconds();
        try {
            gToday.push_back(task);
        } catch (const std::bad_alloc&) {
            // Scheduling waits for the next rebuild.
            std::vector<TaskRecord>().swap(gToday);
            return;
        }
    }
}

void RunInterval(TaskRecord& entry) {
    const uint32_t seconds = CalendarSeconds();
    const uint32_t period = IntervalSeconds(entry);
    if (period == 0 || static_cast<int64_t>(seconds) - static_cast<int64_t>(entry.dayValue) < period) return;
    if (IsDiskTask(entry)) {
        if (RefreshSmart(entry.targetId) != 0) {
            // The disk is gone: its task goes with it.
            TaskRecord gone = entry;
            ApiManageTask(0, &gone, kTaskDelete);
        }
    } else {
        StartArrayTask(&entry);
    }
    entry.dayValue = seconds;
}

}  // namespace

void ResetTaskSchedule(int dayOfMonth) {
    gRememberedDay = dayOfMonth;
    gToday.clear();
}

const std::vector<TaskRecord>& ScheduledTasks() { return gToday; }

bool TaskDueToday(const TaskRecord& task, PackedTime now) {
    if (!(task.flags & kTaskEnabled)) return false;
    if (IsDiskHealthTask(task)) return DiskHealthDue(task, now);
    if (IsIntervalTask(task)) return true;
    return DatedTaskDue(task, now);
}

void RunTaskScheduler(PackedTime now) {
    const bool changed = TestAndClearServiceFlags(kServiceTasksChanged);
    if (changed || PackedDay(now) != gRememberedDay) {
        gRememberedDay = PackedDay(now);
        RebuildList(now);
    }
    // By index: a task deleted on the way marks the list for the next
    // rebuild and leaves this one as it is.
    for (size_t i = 0; i < gToday.size(); ++i) {
        TaskRecord& entry = gToday[i];
        if (IsDiskHealthTask(entry)) {
            if (InStartWindow(entry, now) && (entry.runState & 0xF) == 0) {
                entry.runState |= kTaskRunStarted;
                CheckDiskHealth();
            }
        } else if (IsIntervalTask(entry)) {
            RunInterval(entry);
        } else if (InStartWindow(entry, now) && (entry.runState & 0xF) == 0) {
            StartArrayTask(&entry);
        }
    }
}

void StartArrayTask(TaskRecord* entry) {
    if (!entry) return;
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(entry->targetId, &info) || !info.IsArray()) {
        entry->runState |= kTaskRunNoTarget;
        return;
    }
    const uint32_t status = info.array.status;
    if ((status & kArrayBusy) || (entry->runState & kRunStateStop)) return;
    int state;
    if (entry->flags & kTaskVerify) {
        if (status & kArrayNotVerifiable) return;
        state = kStateStartVerify;
    } else if (entry->flags & kTaskRebuild) {
        if (!(status & kArrayDegraded)) return;
        state = kStateStartRebuild;
    } else {
        return;
    }
    entry->runState |= ApiSetArrayState(0, entry->targetId, state) == 0 ? kTaskRunStarted : kTaskRunRefused;
    LogTaskStart(entry->targetId, entry->name, (entry->runState & kTaskRunStarted) != 0);
}

void LogTaskStart(uint32_t deviceId, const char* taskName, bool started) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.flags = kDeviceEventFlags;
    record.controller = static_cast<uint8_t>(GetDeviceController(deviceId) + 1);
    record.level = started ? 'I' : 'W';
    std::snprintf(record.text, sizeof record.text,
                  started ? "Scheduled task (%.63s) started." : "Failed to start scheduled task (%.63s).",
                  taskName ? taskName : "");
    ApiAddEvent(0, &record);
    BroadcastEvent(record);
}

}  // namespace engine
