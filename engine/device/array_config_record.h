// The 2048-byte description of one array that lets it be rebuilt from its
// disks: kept in a 16-record table in controller flash (and its copy, the
// record file), and in the configuration area of each member disk. Every
// builder of a record fills this layout; the flash table's code, the event
// formatter and the create handler differ only in which fields they set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

constexpr uint32_t kArrayConfigMagic = 0x41525259;  // "YRRA" in memory
constexpr uint32_t kArrayConfigRecordSize = 2048;
constexpr int kArrayConfigMembers = 64;
constexpr size_t kArrayConfigNameBytes = 96;
constexpr size_t kArrayConfigSerialBytes = 24;

// Option bits: keep old data, ORed with the cache policy.
constexpr uint8_t kArrayConfigKeepData = 0x80;
constexpr uint8_t kArrayConfigWriteThrough = 0x84;
constexpr uint8_t kArrayConfigWriteBack = 0x88;

#pragma pack(push, 1)
struct ArrayConfigRecord {
    uint32_t magic;             // kArrayConfigMagic
    uint32_t length;            // kArrayConfigRecordSize
    uint8_t reserved8[12];
    uint8_t raidType;           // of the whole array: 8, 9 or 10 for the two-level kinds
    uint8_t memberCount;        // every disk, those of all sub-arrays for two-level arrays
    uint8_t blockShift;         // base-2 logarithm of the block size in sectors
    uint8_t options;            // kArrayConfigKeepData | cache policy
    uint8_t disksPerSubArray;   // two-level arrays; 0 otherwise
    char name[kArrayConfigNameBytes];  // NUL-terminated
    uint32_t stored;            // PackedTime when the record was stored
    uint64_t capacity;          // sectors
    uint32_t memberIds[kArrayConfigMembers];
    char serials[kArrayConfigMembers][kArrayConfigSerialBytes];  // each NUL-terminated
    uint8_t reserved1925[123];
};
#pragma pack(pop)
static_assert(sizeof(ArrayConfigRecord) == kArrayConfigRecordSize);
static_assert(offsetof(ArrayConfigRecord, magic) == 0);
static_assert(offsetof(ArrayConfigRecord, length) == 4);
static_assert(offsetof(ArrayConfigRecord, raidType) == 20);
static_assert(offsetof(ArrayConfigRecord, memberCount) == 21);
static_assert(offsetof(ArrayConfigRecord, blockShift) == 22);
static_assert(offsetof(ArrayConfigRecord, options) == 23);
static_assert(offsetof(ArrayConfigRecord, disksPerSubArray) == 24);
static_assert(offsetof(ArrayConfigRecord, name) == 25);
static_assert(offsetof(ArrayConfigRecord, stored) == 121);
static_assert(offsetof(ArrayConfigRecord, capacity) == 125);
static_assert(offsetof(ArrayConfigRecord, memberIds) == 133);
static_assert(offsetof(ArrayConfigRecord, serials) == 389);
static_assert(offsetof(ArrayConfigRecord, reserved1925) == 1925);

// Option bits of an array's cache policy byte (1 write through, 2 write
// back, anything else none).
inline uint8_t ArrayConfigOptions(uint8_t cachePolicy) {
    if (cachePolicy == 1) return kArrayConfigWriteThrough;
    if (cachePolicy == 2) return kArrayConfigWriteBack;
    return kArrayConfigKeepData;
}

}  // namespace engine
