// The parts every builder of an array configuration record shares: the
// flash table's (the model's arrays), the create handler's (a new array)
// and the event formatter's (an array whose rebuild or initialisation
// completed, from the device records alone). Each starts the record here
// and adds the member disks here; only the type, block, options and
// capacity they set come from their own sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/device/array_config_record.h"
#include "engine/device/device_records.h"

namespace engine {

// A zeroed record with the layout's magic and length, the array's name (a
// field of width bytes, cut to the record's) and the current time stamp.
void StartArrayConfigRecord(ArrayConfigRecord& record, const char* name, size_t width);
template <size_t N>
void StartArrayConfigRecord(ArrayConfigRecord& record, const char (&name)[N]) {
    StartArrayConfigRecord(record, name, N);
}

// Appends one member disk, its id and serial text, and counts it in
// memberCount; false once the record's 64 places are taken.
bool AddArrayConfigMember(ArrayConfigRecord& record, uint32_t diskId);

// Appends the member disks an array's record lists, as many as fit.
void AddArrayConfigMembers(ArrayConfigRecord& record, const DeviceInfoArray& array);

// Appends the disks of one sub-array of a two-level array, and takes the
// sub-array's size as the group size: 0 there would make a recovered
// RAID 5/0 unusable.
void AddArrayConfigSubArray(ArrayConfigRecord& record, const DeviceInfoArray& subArray);

}  // namespace engine
