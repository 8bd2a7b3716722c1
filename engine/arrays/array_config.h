// engine/arrays: operations on arrays above the model: the table of array
// configuration records kept in controller flash and in the record file.
//
// The table in memory is one process-wide copy of whichever controller's
// flash BackupArrayTable read last. Model reloads (RaidSystem::
// RecordArrayConfig) and the recover-list commands use it, always under the
// web lock; nothing else touches it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/device/array_config_record.h"

namespace engine {

class RaidArray;

constexpr int kArrayConfigSlots = 16;
// The flash window that holds the table: 64 chunks of 1 KB.
constexpr uint32_t kArrayConfigWindowSize = 0x10000;
constexpr uint32_t kArrayConfigChunkSize = 1024;

// The used slots are the first ones, with no gaps.
struct ArrayConfigTable {
    ArrayConfigRecord slots[kArrayConfigSlots];
};
static_assert(sizeof(ArrayConfigTable) == 32768);

extern ArrayConfigTable gArrayConfigTable;
// Index of the last used slot; -1 when the table is empty.
extern int gArrayConfigLastIndex;

// Reads the controller's flash table into gArrayConfigTable and writes it to
// the record file (temporary file and rename). 0; -1 when any flash read
// failed, and then the table, its last index and the file are left as they
// were, so a failed read never passes for an empty table.
int BackupArrayTable(int controller);
// Writes gArrayConfigTable to the controller's flash: the slots that hold a
// whole record (magic and a length of 2048), in slot order, in a zeroed
// window, which the controller's window words are read again to find. 0;
// -1 with nothing written when they cannot be read.
int RestoreArrayTable(int controller);
// Writes an all-zero window to the controller's flash; the table in memory
// and the record file stay. 0, or -1 as RestoreArrayTable.
int EraseArrayTable(int controller);

// A table as this system writes one, so that restoring it writes every
// slot or none: the used slots first, each with the magic, a length of
// 2048, 1 to 64 members, a group size for a RAID 5/0 (type 10), a NUL
// within its name and within each serial; every slot after them all zero.
bool IsWellFormedArrayConfigTable(const ArrayConfigTable& table);

// Starts the record of an array of the model under the given name (a field
// of width bytes): block, options and capacity from the array's record,
// and for a two-level array its kind as the type and the disks of its
// sub-arrays in order. True for a two-level array; a one-level array's
// type and disks are the caller's to add.
bool StartArrayConfigRecordOf(const RaidArray& array, const char* name, size_t width, ArrayConfigRecord& record);
template <size_t N>
bool StartArrayConfigRecordOf(const RaidArray& array, const char (&name)[N], ArrayConfigRecord& record) {
    return StartArrayConfigRecordOf(array, name, N, record);
}

}  // namespace engine
