#include "engine/model/physical_disk.h"

#include <cstring>

#include "engine/device/device_api.h"
#include "engine/events/device_event.h"
#include "engine/events/device_texts.h"
#include "engine/model/device_visitor.h"
#include "engine/model/raid_system.h"
#include "engine/placeholders.h"

namespace engine {

namespace {

void AddStatusPart(std::string& text, const char* part) {
    if (!text.empty()) text += ", ";
    text += part;
}

}  // namespace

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
    if (!valid_) {
        record_.disk.flags |= kDiskDisabled;
        refreshed_ = true;
        displayName_ = "Offline Disk";
        return 0;
    }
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
    FormatCapacity(record_.disk.freeCapacity1, freeCapacityText1_);
    FormatCapacity(record_.disk.freeCapacity2, freeCapacityText2_);

    FormatTransferMode(record_.disk.transferMode, transferModeText_);

    serialText_ = SwappedPairsText(record_.disk.serial);
    TrimBlanks(serialText_);
    if (!serialText_.empty()) {
        std::vector<char> buffer(serialText_.begin(), serialText_.end());
        buffer.push_back('\0');
        KeepPrintable(buffer.data(), serialText_.size());
        serialText_ = buffer.data();
    }
    if (!serialText_.empty()) modelText_ += "-" + serialText_;

    locationText_.clear();
    std::string name;
    FormatDeviceLocation(record_, locationText_, name);
    displayName_ = name;

    osName_.clear();
    if (record_.osDiskSecond != 255) FormatOsDiskName(record_.osDiskFirst, record_.osDiskSecond, osName_);

    firmwareText_ = SwappedPairsText(record_.disk.firmware);
    return 0;
}

bool PhysicalDisk::CanUnplug() {
    if (!valid_ || !owner_ || !owner_->safeRemoval) return false;
    // Older interfaces do not fill the list of arrays that use the disk; the
    // parent id says the same there.
    if (owner_->apiLevel < 2) record_.disk.arrayIds[0] = record_.parentId;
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

}  // namespace engine
