/*
 * Fills an array configuration record step by step. StartArrayConfigRecord must run first, since
 * it clears the record and with it memberCount, the index at which the next disk is placed.
 * Repeated appends continue where the last one stopped.
 */
#include "engine/events/array_config_builder.h"

#include <algorithm>
#include <cstring>

#include "engine/base/packed_time.h"
#include "engine/events/device_texts.h"

namespace engine {

void StartArrayConfigRecord(ArrayConfigRecord& record, const char* name, size_t width) {
    std::memset(&record, 0, sizeof record);
    record.magic = kArrayConfigMagic;
    record.length = kArrayConfigRecordSize;
    CopyFixedText(record.name, sizeof record.name, name, width);
    PackedTime now = 0;
    PackedTimeNow(&now);
    record.stored = now;
}

bool AddArrayConfigMember(ArrayConfigRecord& record, uint32_t diskId) {
    if (record.memberCount >= kArrayConfigMembers) return false;
    record.memberIds[record.memberCount] = diskId;
    FormatDiskSerial(diskId, record.serials[record.memberCount], kArrayConfigSerialBytes);
    ++record.memberCount;
    return true;
}

void AddArrayConfigMembers(ArrayConfigRecord& record, const DeviceInfoArray& array) {
    // Places taken earlier count too: with 60 of 64 filled, an array of 8 adds its first 4 disks
    // and the remaining calls change nothing.
    const int members = std::min<int>(array.memberCount, kArrayConfigMembers);
    for (int i = 0; i < members; ++i) AddArrayConfigMember(record, array.memberIds[i]);
}

void AddArrayConfigSubArray(ArrayConfigRecord& record, const DeviceInfoArray& subArray) {
    AddArrayConfigMembers(record, subArray);
    // Each call overwrites the group size, so the last sub-array's count stands.
    record.disksPerSubArray = subArray.memberCount;
}

}  // namespace engine
