// engine/tasks: the tasks file, the lookup of a task's target and the
// scheduler; above device, events, health and users.
//
// The tasks file ("zemtask.dat" in the data folder, shared by every
// instance): TaskRecord after TaskRecord, no header, no count. A deleted
// record is overwritten with zeros and its slot reused by the next addition.
// Every change reads the whole file and replaces it by a temporary file and
// a rename, under the tasks-file mutex, so a process killed at any moment
// leaves the old file or the new one, whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/packed_time.h"

namespace engine {

#pragma pack(push, 1)
struct TaskRecord {
    uint32_t targetId;          // 0 in the file, filled by the target lookup
    char name[64];
    uint8_t identity[60];       // first 4 bytes zero: unused record
    uint32_t flags;
    uint8_t runState;           // 0 in the file; kTaskRun* bits in the scheduler's list
    uint8_t reserved133[64];
    char targetText[32];
    uint32_t created;           // also the task's id; 0 marks a free slot
    uint32_t modified;
    uint32_t start;             // disk-health tasks: the time of day only
    uint32_t end;               // kPackedTimeNever: no end
    uint32_t dayValue;          // interval tasks in the list: the last run, seconds since 1970
    uint32_t count;
};
#pragma pack(pop)
static_assert(sizeof(TaskRecord) == 253);
static_assert(offsetof(TaskRecord, name) == 4);
static_assert(offsetof(TaskRecord, identity) == 68);
static_assert(offsetof(TaskRecord, flags) == 128);
static_assert(offsetof(TaskRecord, runState) == 132);
static_assert(offsetof(TaskRecord, targetText) == 197);
static_assert(offsetof(TaskRecord, created) == 229);
static_assert(offsetof(TaskRecord, modified) == 233);
static_assert(offsetof(TaskRecord, start) == 237);
static_assert(offsetof(TaskRecord, end) == 241);
static_assert(offsetof(TaskRecord, dayValue) == 245);
static_assert(offsetof(TaskRecord, count) == 249);

// Task kinds and schedule bits of TaskRecord::flags.
constexpr uint32_t kTaskVerify = 0x1;
constexpr uint32_t kTaskRebuild = 0x2;
constexpr uint32_t kTaskEnabled = 0x4;       // only enabled tasks are scheduled
constexpr uint32_t kTaskDisk = 0x8;          // refresh one disk's SMART data
constexpr uint32_t kTaskOnce = 0x100;
constexpr uint32_t kTaskDaily = 0x200;
constexpr uint32_t kTaskWeekly = 0x400;
constexpr uint32_t kTaskMonthly = 0x800;
constexpr uint32_t kTaskEveryHours = 0x2000;
constexpr uint32_t kTaskEveryMinutes = 0x4000;
constexpr uint32_t kTaskDiskHealth = 0x8000;  // the disk-health check of all disks

// The identity of a disk task for every disk: this value in its first 4
// bytes, the rest zero.
constexpr uint32_t kTaskAllDisks = 17;

// WriteTask modes, also those of ApiManageTask.
constexpr int kTaskAdd = 1;
constexpr int kTaskDelete = 2;
constexpr int kTaskUpdate = 3;

constexpr int kTaskNoMore = static_cast<int>(0xC0000005u);
constexpr int kTaskFileUnreadable = static_cast<int>(0xC0000010u);
constexpr int kTaskDuplicate = static_cast<int>(0xC0000018u);
constexpr int kTaskNotStored = static_cast<int>(0xC0000019u);

// A zeroed slot: the first 4 bytes of the identity are zero.
inline bool IsUnusedTask(const TaskRecord& t) {
    return t.identity[0] == 0 && t.identity[1] == 0 && t.identity[2] == 0 && t.identity[3] == 0;
}
inline bool IsDiskHealthTask(const TaskRecord& t) { return (t.flags & kTaskDiskHealth) != 0; }
inline bool IsDiskTask(const TaskRecord& t) { return !IsDiskHealthTask(t) && (t.flags & kTaskDisk) != 0; }
inline bool IsArrayTask(const TaskRecord& t) { return !IsDiskHealthTask(t) && !IsDiskTask(t); }
inline bool IsIntervalTask(const TaskRecord& t) { return (t.flags & (kTaskEveryHours | kTaskEveryMinutes)) != 0; }

// The n-th used record in file order (its identity's first 4 bytes not
// zero): 0; kTaskNoMore when there are fewer; kTaskFileUnreadable when the
// file cannot be opened.
int ReadTask(TaskRecord* record, int n);

// The used records in file order from one read of the file, at most max of
// them; total (when given) gets how many the file holds. 0, or
// kTaskFileUnreadable.
int ReadTasks(std::vector<TaskRecord>* records, size_t max, size_t* total);

// Add: created and modified become now (stepped on by a second while a
// stored record holds that stamp, so every task has an id of its own),
// refused with kTaskDuplicate when a stored disk or disk-health task has an
// identity the new one begins with, and -1 for an empty identity. Delete
// and update hit the stored record with the given created stamp whose
// identity the given one begins with (never a free slot): kTaskNotStored
// when there is none; update sets modified to now. -1 when the file cannot
// be written or the mode is unknown.
int WriteTask(TaskRecord* record, int mode);

// Changes several records in one rewrite of the file, together with a change
// elsewhere that they follow (an array renamed or deleted): under the
// tasks-file mutex, edit changes the records read and says whether it
// changed any; the new file is written whole beside the old one, then change
// runs, and only when it answers 0 does the new file replace the old. So a
// process killed at any moment leaves the old set with the old array or the
// new set with the new one. Answers what change answered; when the file
// cannot be read or written, change runs all the same and the file stays.
int ChangeTasksWith(const std::function<bool(std::vector<TaskRecord>&)>& edit, const std::function<int()>& change);

// A process killed between that change and the rename leaves the new set
// beside the file: it replaces the file when the tasks it re-keyed or
// removed no longer find their target as they were (the change was made),
// and is dropped otherwise. Run at start, and before every such change.
void SettleCutTaskChange();

}  // namespace engine
