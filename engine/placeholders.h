// Calls into parts of the engine that are not built yet. Each is declared
// here with its final signature and does nothing (or reports failure) in
// placeholders.cpp; the module that builds it moves the declaration into its
// own header and deletes the placeholder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/packed_time.h"
#include "engine/base/process_state.h"

namespace engine {

// --- scheduled tasks -------------------------------------------------------

#pragma pack(push, 1)
struct TaskRecord {
    uint32_t targetId;          // 0 in the file, filled by the target lookup
    char name[64];
    uint8_t identity[60];       // first 4 bytes zero: unused record
    uint32_t flags;
    uint8_t runState;
    uint8_t reserved133[64];
    char targetText[32];
    uint32_t created;           // also the task's id; 0 marks a free slot
    uint32_t modified;
    uint32_t start;
    uint32_t end;
    uint32_t dayValue;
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

// The calls that serve tasks to the model and the pages (ApiGetTask,
// ApiManageTask) are in management_api.h.

// --- process start-up and the poll thread ----------------------------------

// Empties the scheduler's list of today's tasks and remembers the day of month.
void ResetTaskSchedule(int dayOfMonth);
// The scheduler's tick with the current local time.
void RunTaskScheduler(PackedTime now);

// --- tasks file ------------------------------------------------------------

// The n-th used task record in file order: 0, 0xC0000005, 0xC0000010.
int ReadTask(TaskRecord* record, int n);
// mode 1 add, 2 delete, 3 update: 0, 0xC0000018, 0xC0000019, -1.
int WriteTask(TaskRecord* record, int mode);
// Fills identity and target text from the device named by the target id;
// false when the device does not suit the task kind.
bool FillTaskTarget(TaskRecord* record);
// Set the target id to the disk (by identity) or array (by name) of the
// record; true when found.
bool FindDiskByIdentity(TaskRecord* record);
bool FindArrayByName(TaskRecord* record);

}  // namespace engine
