/*
 * Forms the texts and figures of one disk from its device record, judges its state, and sends the
 * drive SMART and identify commands. The constructor calls Refresh, which fetches the record and
 * takes it over only when the fetch succeeds and the record is a disk's; the text getters then
 * serve what was formed there until the next Refresh. The status text is worked out at each call
 * from the stored flags, and the parent array's name is read anew. SMART and identify commands all
 * end in one pass-through call addressed by the device id, and leave the stored record and texts
 * alone.
 */
#include "engine/model/physical_disk.h"

#include <cstddef>
#include <cstring>

#include "engine/device/device_api.h"
#include "engine/events/device_event.h"
#include "engine/events/device_texts.h"
#include "engine/model/device_visitor.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

void AddStatusPart(std::string& text, const char* part) {
    if (!text.empty()) text += ", ";
    text += part;
}

}  // namespace

// Text and bits are built side by side, but kDiskStatusBit4 sets 0x4 without a word, so a disk
// with only that flag reads "Normal" with bits 0x4. Legacy hides Uninitialized. An uninitialized
// spare gives "Uninitialized, Spare" and 0x22.
void FormatDiskStatus(uint32_t flags, std::string& text, uint32_t& bits) {
    text.clear();
    bits = 0;
    if (flags & kDiskLegacy) {
        AddStatusPart(text, "Legacy");
        bits |= 0x1;
    } else if (flags & kDiskUninitialized) {
        AddStatusPart(text, "Uninitialized");
        bits |= 0x2;
    }
    if (flags & kDiskStatusBit4) bits |= 0x4;
    // Disabled ends the rules, so critical and spare are not shown with it; a disabled legacy disk
    // gives "Legacy, Disabled" and 0x9.
    if (flags & kDiskDisabled) {
        AddStatusPart(text, "Disabled");
        bits |= 0x8;
        return;
    }
    if (flags & kDiskCritical) {
        AddStatusPart(text, "Critical");
        bits |= 0x40;
    }
    if (flags & kDiskSpare) {
        AddStatusPart(text, "Spare");
        bits |= 0x20;
    }
    if (text.empty()) text = "Normal";
}

PhysicalDisk::PhysicalDisk(RaidSystem* owner, uint32_t deviceId) : RaidDevice(owner, deviceId) {
    Refresh();
}

int PhysicalDisk::Refresh() {
    kind_ = kDeviceKindDisk;
    // A placeholder has no record to fetch. The disabled flag makes readers of the flags treat it
    // like a disabled disk.
    if (!valid_) {
        record_.disk.flags |= kDiskDisabled;
        refreshed_ = true;
        displayName_ = "Offline Disk";
        return 0;
    }
    // The read goes into a local record, so a failed call or a record of another kind leaves the
    // earlier record and texts in place.
    DeviceInfoV4 record;
    std::memset(&record, 0, sizeof(record));
    if (ApiGetDeviceInfoV4(0, deviceId_, &record) != 0 || record.kind != kDeviceKindDisk) return -1;
    record_ = record;
    refreshed_ = true;

    deviceTypeText_ = FormatDeviceType(record_.disk.deviceType);
    modelText_ = FixedText(record_.disk.model);
    TrimBlanks(modelText_);
    FormatCapacity(record_.capacity, capacityText_);

    // Figures too small to show are kept as 0, so every reader of the record
    // sees "no free space" rather than a sliver.
    if (IsBelowCapacityResolution(record_.disk.freeCapacity2)) record_.disk.freeCapacity2 = 0;
    if (IsBelowCapacityResolution(record_.disk.freeCapacity1)) record_.disk.freeCapacity1 = 0;
    // Both texts are formed after the rounding above, so they agree with the figures kept in the
    // record.
    FormatCapacity(record_.disk.freeCapacity1, freeCapacityText1_);
    FormatCapacity(record_.disk.freeCapacity2, freeCapacityText2_);

    FormatTransferMode(record_.disk.transferMode, transferModeText_);

    serialText_ = DiskSerialText(record_);
    // Model "ABC" with serial "123" becomes "ABC-123". GetSmartState therefore looks for a model
    // name inside this text instead of comparing the whole.
    if (!serialText_.empty()) modelText_ += "-" + serialText_;

    locationText_.clear();
    std::string name;
    FormatDeviceLocation(record_, locationText_, name, owner_);
    displayName_ = name;

    osName_.clear();
    // A second number of 255 means the disk has no OS name, and the name stays empty.
    if (record_.osDiskSecond != 255) FormatOsDiskName(record_.osDiskFirst, record_.osDiskSecond, osName_);

    firmwareText_ = SwappedPairsText(record_.disk.firmware);
    return 0;
}

bool PhysicalDisk::CanUnplug() {
    if (!valid_ || !owner_ || !owner_->safeRemoval) return false;
    // Older interfaces do not fill the list of arrays that use the disk; the
    // parent id says the same there.
    if (owner_->apiLevel < 2) record_.disk.arrayIds[0] = record_.parentId;
    // Only the first array id is looked at: a valid id there means an array uses the disk, which
    // must then stay plugged in.
    return !IsDeviceId(record_.disk.arrayIds[0]);
}

void PhysicalDisk::Accept(DeviceVisitorInterface& visitor) { visitor.VisitDisk(*this); }

void PhysicalDisk::GetStatusText(std::string& text, uint32_t& bits, bool useMark) {
    if (!valid_) {
        text = "Offline";
        bits = 0;
        return;
    }
    uint32_t flags = record_.disk.flags;
    // The mark is added to a local copy of the flags, so it changes this text only and not the
    // record. A marked spare reads "Critical, Spare" with bits 0x60.
    if (useMark && marked_) flags |= kDiskCritical;
    FormatDiskStatus(flags, text, bits);
}

void PhysicalDisk::GetOwnerArrayName(std::string& text) const {
    text.clear();
    if (!IsDeviceId(record_.parentId)) return;
    DeviceInfoV4 parent;
    std::memset(&parent, 0, sizeof(parent));
    if (ApiGetDeviceInfoV4(0, record_.parentId, &parent) != 0 || parent.kind != kDeviceKindArray) return;
    text = FixedText(parent.array.name);
}

// --- ATA SMART commands ------------------------------------------------------

namespace {

constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kAtaIdentify = 0xEC;
constexpr uint8_t kAtaIdentifyPacket = 0xA1;
constexpr uint8_t kSmartReadData = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartEnable = 0xD8;
constexpr uint8_t kSmartDisable = 0xD9;
constexpr uint8_t kSmartReturnStatus = 0xDA;
// The signature SMART commands carry in the LBA mid and high registers; a
// drive whose threshold is exceeded reads them back as F4/2C.
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;

void FillSmartRegisters(AtaPassThroughRecord& record, uint32_t deviceId, uint8_t feature) {
    record.deviceId = deviceId;
    record.features = feature;
    record.sectorCount = 0;
    record.lbaLow = 0;
    record.lbaMid = kSmartLbaMid;
    record.lbaHigh = kSmartLbaHigh;
    record.device = 0xA0;
    record.command = kAtaSmart;
}

// A SMART command without data. Only the record's head travels, so the
// library has nowhere to write data; the head comes back with the registers
// as the drive left them.
int SendSmartCommand(uint32_t deviceId, uint8_t feature, uint8_t (&head)[kAtaPassThroughHeadSize]) {
    AtaPassThroughRecord record;
    std::memset(&record, 0, sizeof record);
    FillSmartRegisters(record, deviceId, feature);
    // The full record is cut to its head here. The array reference in the signature fixes the
    // buffer size at compile time, and the protocol and sectors set by the reading commands stay
    // 0.
    std::memcpy(head, &record, sizeof head);
    return ApiIdePassThrough(0, reinterpret_cast<AtaPassThroughRecord*>(head));
}

int ReadSmartSector(uint32_t deviceId, uint8_t feature, uint8_t* buffer) {
    AtaPassThroughRecord record;
    std::memset(&record, 0xFF, sizeof record);
    FillSmartRegisters(record, deviceId, feature);
    record.protocol = 1;
    record.sectors = 1;
    int result = ApiIdePassThrough(0, &record);
    // The buffer must hold the whole data block; a null buffer is allowed and gives the result
    // alone.
    if (result == 0 && buffer) std::memcpy(buffer, record.data, sizeof record.data);
    return result;
}

int SendIdentify(uint32_t deviceId, uint8_t command, AtaPassThroughRecord& record) {
    // The record is cleared on every call, so the second try in Identify starts without anything
    // left by the first.
    std::memset(&record, 0, sizeof record);
    record.deviceId = deviceId;
    record.sectorCount = 1;
    record.command = command;
    record.protocol = 1;
    record.sectors = 1;
    return ApiIdePassThrough(0, &record);
}

uint16_t IdentifyWord(const uint8_t* data, int word) {
    // Identify words are stored low byte first: word 83 lies in bytes 166 and 167, and 00 40 there
    // gives 0x4000, whose top bits 01 mark it valid.
    return static_cast<uint16_t>(data[2 * word] | data[2 * word + 1] << 8);
}

// Bits 15-14 of identify words 83 and 87 are 01 when the word is valid.
bool IdentifyWordValid(uint16_t word) { return (word >> 14) == 1; }

}  // namespace

bool PhysicalDisk::SmartEnable() {
    uint8_t head[kAtaPassThroughHeadSize];
    return SendSmartCommand(deviceId_, kSmartEnable, head) == 0;
}

bool PhysicalDisk::SmartDisable() {
    uint8_t head[kAtaPassThroughHeadSize];
    return SendSmartCommand(deviceId_, kSmartDisable, head) == 0;
}

int PhysicalDisk::SmartReturnStatus() {
    uint8_t head[kAtaPassThroughHeadSize];
    int result = SendSmartCommand(deviceId_, kSmartReturnStatus, head);
    // The head was sent holding 4F/C2 already, so a failed call must leave here; unchanged
    // registers would otherwise read as a pass.
    if (result != 0) return result;
    bool passed = head[offsetof(AtaPassThroughRecord, lbaMid)] == kSmartLbaMid &&
                  head[offsetof(AtaPassThroughRecord, lbaHigh)] == kSmartLbaHigh;
    return passed ? 0 : 1;
}

int PhysicalDisk::SmartReadData(uint8_t* buffer) { return ReadSmartSector(deviceId_, kSmartReadData, buffer); }

int PhysicalDisk::SmartReadThresholds(uint8_t* buffer) {
    return ReadSmartSector(deviceId_, kSmartReadThresholds, buffer);
}

int PhysicalDisk::Identify(uint8_t* buffer) {
    AtaPassThroughRecord record;
    // Packet devices reject the plain identify command, so its failure leads to the packet form
    // and its own error is dropped.
    if (SendIdentify(deviceId_, kAtaIdentify, record) != 0) {
        int result = SendIdentify(deviceId_, kAtaIdentifyPacket, record);
        if (result != 0) return result;
    }
    if (buffer) std::memcpy(buffer, record.data, sizeof record.data);
    return 0;
}

int PhysicalDisk::GetSmartState() {
    uint8_t data[512];
    // Identify comes first, so a drive that does not answer gives -2 even when its model is the
    // one excluded below.
    if (Identify(data) != 0) return -2;
    // This model counts as without SMART, whatever its identify words say.
    if (modelText_.find("WD My Book") != std::string::npos) return -1;
    // Bit 0 of word 82 says SMART is supported and word 83 vouches for it; words 85 and 87 do the
    // same for enabled. With words 83 and 87 at 0x4000, word 82 at 1 and word 85 at 0, the result
    // is 0. An invalid word 87 also gives 0, not -1.
    if (!IdentifyWordValid(IdentifyWord(data, 83)) || !(IdentifyWord(data, 82) & 0x1)) return -1;
    return IdentifyWordValid(IdentifyWord(data, 87)) && (IdentifyWord(data, 85) & 0x1) ? 1 : 0;
}

}  // namespace engine
