// A task names its target by an identity that survives a boot, not by the
// device library's id: a disk by its serial and model, an array by its
// name, a member array by "Member %d of \"%s\"" of its parent, a disk-health
// task by its own name. These calls turn a device id into that identity and
// find the device again from it.
#pragma once

#include <cstddef>

#include "engine/tasks/task_file.h"

namespace engine {

// Fills the identity and the target text from the device named by the
// target id; false when the device does not suit the task kind (a disk task
// needs an enabled disk, an array task an enabled RAID 1, 5, 6 or 3 array).
bool FillTaskTarget(TaskRecord* record);

// Sets the target id to the disk whose serial and model equal the identity
// (0 when none does); true when found, at once for the all-disks identity.
bool FindDiskByIdentity(TaskRecord* record);

// Sets the target id to the array whose name, or the member array whose
// member text, equals the identity as a whole; true when found. No match
// leaves the target id as it was.
bool FindArrayByName(TaskRecord* record);

// Finds the target of a stored task by its identity, as its kind asks: a
// disk task's disk, a verify or rebuild task's array. True when found.
bool FindTaskTarget(TaskRecord* record);

// Gives a task of an array, or of one of its member arrays, the identity
// and target text it has once the array bears newName as the device keeps
// it (within nameSize bytes). False when the task does not name that array.
bool RenameArrayTarget(TaskRecord* record, const char* oldName, const char* newName, size_t nameSize);

}  // namespace engine
