#include "engine/arrays/array_config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/arrays/array_create.h"
#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/device/device_api.h"
#include "engine/events/array_config_builder.h"
#include "engine/events/device_texts.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_system.h"
#include "platform/os/private_file.h"
#include "platform/os/thread.h"

namespace engine {

ArrayConfigTable gArrayConfigTable;
int gArrayConfigLastIndex = -1;

namespace {

// Pseudo flash addresses: the window's size (A) and end (B), and the write
// marker byte the older flash call wants around a table write.
constexpr uint32_t kWindowSizeAddress = 0xFFFFFFFDu;
constexpr uint32_t kWindowEndAddress = 0xFFFFFFFEu;
constexpr uint32_t kWriteMarkerAddress = 0xFFFFFFFFu;
constexpr uint8_t kMarkerWriting = 15;
constexpr uint8_t kMarkerIdle = 0;
constexpr int kChunks = kArrayConfigWindowSize / kArrayConfigChunkSize;
static_assert(kChunks == 64);

// Where the table sits in the controller's flash, from the two window words.
struct FlashWindow {
    uint32_t size = 0;
    uint32_t end = 0;
    uint32_t Start() const { return end - size; }
};

// Every write goes where a successful read of the same controller just put
// the window; without one nothing is written.
bool ReadWindowWords(int controller, FlashWindow* window) {
    return ApiFlashReadBuf(0, controller, kWindowSizeAddress, &window->size, sizeof window->size) == 0 &&
           ApiFlashReadBuf(0, controller, kWindowEndAddress, &window->end, sizeof window->end) == 0;
}

bool FileHolds(const std::string& path, const ArrayConfigTable& table) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes(sizeof table + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return n == sizeof table && std::memcmp(bytes.data(), &table, sizeof table) == 0;
}

// Everyone reading the record file sees a whole table: the old one or the
// new one. Every model reload reads the table, which seldom changes: the
// file is written only when it holds something else. One temporary name,
// so what a killed writer left is taken over by the next write.
void WriteRecordFile(const ArrayConfigTable& table) {
    const std::string& path = RecordFile();
    if (path.empty()) return;
    FileMutexLock lock(kRecordFileMutex);
    if (FileHolds(path, table)) return;
    // Not owner-only, as it has always been: the table holds no secret.
    os::WriteFileDurably(path, path + ".new", &table, sizeof table, os::FileAccess::kUmask);
}

int WriteWindow(int controller, const std::vector<uint8_t>& image) {
    FlashWindow window;
    if (!ReadWindowWords(controller, &window)) return -1;
    const uint32_t start = window.Start();
    ControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    int series = 0;
    if (ApiGetControllerInfoV2(0, controller, &info) == 0) {
        char name[sizeof info.productName + 1] = {};
        std::memcpy(name, info.productName, sizeof info.productName);
        series = GetControllerSeries(name);
    }
    const bool newerCall = series == 3 || series == 4;
    // Any write that fails makes the whole table a failure; the marker is
    // still set back to idle.
    bool failed = !newerCall && ApiFlashWriteBuf(0, controller, kWriteMarkerAddress, &kMarkerWriting, 1) != 0;
    for (int k = 0; k < kChunks; ++k) {
        const uint32_t address = start + kArrayConfigChunkSize * static_cast<uint32_t>(k);
        const uint8_t* chunk = image.data() + kArrayConfigChunkSize * k;
        if (newerCall) failed |= ApiFlashWriteBufV2(0, controller, address, chunk, kArrayConfigChunkSize) != 0;
        else failed |= ApiFlashWriteBuf(0, controller, address, chunk, kArrayConfigChunkSize) != 0;
    }
    if (!newerCall) failed |= ApiFlashWriteBuf(0, controller, kWriteMarkerAddress, &kMarkerIdle, 1) != 0;
    return failed ? -1 : 0;
}

bool IsWholeRecord(const ArrayConfigRecord& record) {
    return record.magic == kArrayConfigMagic && record.length == kArrayConfigRecordSize;
}

}  // namespace

int BackupArrayTable(int controller) {
    FlashWindow words;
    if (!ReadWindowWords(controller, &words)) return -1;
    std::vector<uint8_t> window(kArrayConfigWindowSize);
    const uint32_t start = words.Start();
    for (int k = 0; k < kChunks; ++k) {
        const uint32_t address = start + kArrayConfigChunkSize * static_cast<uint32_t>(k);
        if (ApiFlashReadBuf(0, controller, address, window.data() + kArrayConfigChunkSize * k,
                            kArrayConfigChunkSize) != 0)
            return -1;
    }
    std::memset(&gArrayConfigTable, 0, sizeof gArrayConfigTable);
    int used = 0;
    for (size_t offset = 0; used < kArrayConfigSlots && offset + kArrayConfigRecordSize <= window.size();
         offset += kArrayConfigRecordSize) {
        uint32_t magic;
        std::memcpy(&magic, window.data() + offset, sizeof magic);
        if (magic != kArrayConfigMagic) break;
        std::memcpy(&gArrayConfigTable.slots[used], window.data() + offset, kArrayConfigRecordSize);
        ++used;
    }
    gArrayConfigLastIndex = used - 1;
    WriteRecordFile(gArrayConfigTable);
    return 0;
}

int RestoreArrayTable(int controller) {
    // The table may come from an uploaded file: only whole records go in,
    // each exactly one record long, so the image holds at most 16 of them.
    std::vector<uint8_t> image(kArrayConfigWindowSize, 0);
    size_t offset = 0;
    for (const ArrayConfigRecord& record : gArrayConfigTable.slots) {
        if (!IsWholeRecord(record)) continue;
        std::memcpy(image.data() + offset, &record, kArrayConfigRecordSize);
        offset += kArrayConfigRecordSize;
    }
    return WriteWindow(controller, image);
}

int EraseArrayTable(int controller) {
    return WriteWindow(controller, std::vector<uint8_t>(kArrayConfigWindowSize, 0));
}

// ---------------------------------------------------------------------------
// Recording an array while the model is enumerated.

namespace {

// The record of one array as the table keeps it, with the controller of
// its last member disk (whose flash holds the table).
struct BuiltRecord {
    ArrayConfigRecord record;
    bool twoLevel = false;
    int controller = 0;
};

void BuildRecord(const RaidArray& array, BuiltRecord& built) {
    ArrayConfigRecord& r = built.record;
    const DeviceInfoV4& info = array.GetRecord();
    built.twoLevel = StartArrayConfigRecordOf(array, info.array.name, r);
    if (!built.twoLevel) {
        r.raidType = info.array.raidType;
        AddArrayConfigMembers(r, info.array);
    }
    // The table lives in the flash of the last member disk's controller.
    for (int i = 0; i < r.memberCount; ++i) {
        DeviceInfoV4 disk;
        if (ReadDeviceRecord(r.memberIds[i], &disk) && disk.IsDisk()) built.controller = disk.disk.controller;
    }
}

bool SameSerials(const ArrayConfigRecord& a, const ArrayConfigRecord& b, int count) {
    if (count > kArrayConfigMembers) count = kArrayConfigMembers;
    for (int i = 0; i < count; ++i)
        if (std::strncmp(a.serials[i], b.serials[i], kArrayConfigSerialBytes) != 0) return false;
    return true;
}

bool SameHead(const ArrayConfigRecord& slot, const ArrayConfigRecord& r) {
    return std::strncmp(slot.name, r.name, kArrayConfigNameBytes) == 0 && slot.blockShift == r.blockShift &&
           slot.capacity == r.capacity && slot.raidType == r.raidType;
}

// The slot already holds this very record (its member ids aside).
bool IsRecorded(const ArrayConfigRecord& slot, const ArrayConfigRecord& r) {
    return SameHead(slot, r) && slot.memberCount == r.memberCount && SameSerials(slot, r, r.memberCount);
}

// The slot still describes an array of the model. A two-level array is
// matched by its disks in sub-array order, as many as the slot counts.
bool Describes(const ArrayConfigRecord& slot, const BuiltRecord& built) {
    if (built.twoLevel) return SameHead(slot, built.record) && SameSerials(slot, built.record, slot.memberCount);
    return IsRecorded(slot, built.record);
}

bool DescribesAnyArray(const ArrayConfigRecord& slot, const std::vector<BuiltRecord>& arrays) {
    for (const BuiltRecord& built : arrays)
        if (Describes(slot, built)) return true;
    return false;
}

// The used slot that stands for this array (same name, level, block and
// capacity), whether or not the rest is what the array has now; -1 if none.
// A write cut short by a kill may have left a slot's head without the rest.
int SlotOf(const ArrayConfigRecord& r) {
    for (int s = 0; s <= gArrayConfigLastIndex && s < kArrayConfigSlots; ++s)
        if (SameHead(gArrayConfigTable.slots[s], r)) return s;
    return -1;
}

// A table write cut short by a kill can leave one array in two slots (an
// added slot, or the slots moving down to make room): the first of them is
// kept, the others go. True when any went.
bool DropRepeatedSlots() {
    bool dropped = false;
    int kept = 0;
    for (int s = 0; s <= gArrayConfigLastIndex && s < kArrayConfigSlots; ++s) {
        bool repeated = false;
        for (int k = 0; k < kept && !repeated; ++k)
            repeated = SameHead(gArrayConfigTable.slots[k], gArrayConfigTable.slots[s]);
        if (repeated) {
            dropped = true;
            continue;
        }
        if (kept != s) gArrayConfigTable.slots[kept] = gArrayConfigTable.slots[s];
        ++kept;
    }
    for (int s = kept; s < kArrayConfigSlots; ++s) std::memset(&gArrayConfigTable.slots[s], 0, sizeof(ArrayConfigRecord));
    gArrayConfigLastIndex = kept - 1;
    return dropped;
}

int ChooseSlot(RaidDevice* const* arrays, int count) {
    if (gArrayConfigLastIndex + 1 < kArrayConfigSlots) return gArrayConfigLastIndex + 1;
    std::vector<BuiltRecord> existing;
    for (int i = 0; i < count; ++i) {
        if (!arrays[i] || !arrays[i]->IsArray()) continue;
        existing.emplace_back();
        BuildRecord(*static_cast<const RaidArray*>(arrays[i]), existing.back());
    }
    int stale = 0;
    while (stale < kArrayConfigSlots && DescribesAnyArray(gArrayConfigTable.slots[stale], existing)) ++stale;
    constexpr int kLast = kArrayConfigSlots - 1;
    if (stale < kLast) {
        std::memmove(&gArrayConfigTable.slots[stale], &gArrayConfigTable.slots[stale + 1],
                     sizeof(ArrayConfigRecord) * static_cast<size_t>(kLast - stale));
    }
    return kLast;
}

// Everything but the member ids, which the recover list keeps up to date
// from the disks it finds.
void StoreInSlot(ArrayConfigRecord& slot, const ArrayConfigRecord& r) {
    slot.magic = r.magic;
    slot.length = r.length;
    slot.raidType = r.raidType;
    slot.memberCount = r.memberCount;
    slot.blockShift = r.blockShift;
    slot.options = r.options;
    slot.disksPerSubArray = r.disksPerSubArray;
    std::memcpy(slot.name, r.name, sizeof slot.name);
    slot.stored = r.stored;
    slot.capacity = r.capacity;
    std::memset(slot.serials, 0, sizeof slot.serials);
    std::memcpy(slot.serials, r.serials, kArrayConfigSerialBytes * r.memberCount);
}

}  // namespace

bool StartArrayConfigRecordOf(const RaidArray& array, const char* name, size_t width, ArrayConfigRecord& record) {
    const DeviceInfoV4& info = array.GetRecord();
    StartArrayConfigRecord(record, name, width);
    record.blockShift = info.array.stripeCode;
    record.options = ArrayConfigOptions(info.cachePolicy);
    record.capacity = info.capacity;
    if (!IsTwoLevelKind(array.GetArrayKind())) return false;
    record.raidType = static_cast<uint8_t>(array.GetArrayKind());
    for (int m = 0; m < array.GetMemberCount(); ++m) {
        const RaidDevice* sub = array.GetMember(m);
        if (sub && sub->IsArray()) AddArrayConfigSubArray(record, sub->GetRecord().array);
    }
    return true;
}

int RaidSystem::RecordArrayConfig(RaidDevice* array, RaidDevice* const* arrays, int count) {
    // The list also holds disks used alone, which have no array status.
    if (!array || !arrays || !array->IsArray()) return 0;
    const RaidArray& raid = *static_cast<const RaidArray*>(array);
    if (!(raid.GetStatus() & kArrayHasConfigRecord)) return 0;

    BuiltRecord built;
    BuildRecord(raid, built);
    const ArrayConfigRecord& r = built.record;
    const int controller = built.controller;
    // Without the whole table a write would drop the records it failed to read.
    if (BackupArrayTable(controller) != 0) return 0;
    const bool dropped = DropRepeatedSlots();
    int slot = SlotOf(r);
    if (slot >= 0 && IsRecorded(gArrayConfigTable.slots[slot], r)) {
        if (dropped) RestoreArrayTable(controller);
        BackupArrayTable(controller);
        return 0;
    }
    // The array's own slot is brought up to date; only an array without one
    // gets a new slot.
    if (slot < 0) {
        slot = ChooseSlot(arrays, count);
        gArrayConfigLastIndex = slot;
    }
    StoreInSlot(gArrayConfigTable.slots[slot], r);
    RestoreArrayTable(controller);
    BackupArrayTable(controller);
    return 0;
}

namespace {

bool HasNul(const char* text, size_t width) { return std::memchr(text, 0, width) != nullptr; }

bool IsWellFormedRecord(const ArrayConfigRecord& record) {
    if (record.magic != kArrayConfigMagic || record.length != kArrayConfigRecordSize) return false;
    if (record.memberCount < 1 || record.memberCount > kArrayConfigMembers) return false;
    // A RAID 5/0's group size goes into four bits of the create request.
    if (record.raidType == kCreateRaid50 && (record.disksPerSubArray < 1 || record.disksPerSubArray > 15)) return false;
    if (!HasNul(record.name, kArrayConfigNameBytes)) return false;
    for (const auto& serial : record.serials)
        if (!HasNul(serial, kArrayConfigSerialBytes)) return false;
    return true;
}

bool IsAllZero(const ArrayConfigRecord& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

bool IsWellFormedArrayConfigTable(const ArrayConfigTable& table) {
    int slot = 0;
    while (slot < kArrayConfigSlots && table.slots[slot].magic == kArrayConfigMagic) {
        if (!IsWellFormedRecord(table.slots[slot])) return false;
        ++slot;
    }
    for (; slot < kArrayConfigSlots; ++slot)
        if (!IsAllZero(table.slots[slot])) return false;
    return true;
}

}  // namespace engine
