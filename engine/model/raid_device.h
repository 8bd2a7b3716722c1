// The common base of the model's devices (disks and arrays) and the free
// functions that turn device-record values into the texts the pages show.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device/device_records.h"

namespace engine {

class RaidSystem;
class DeviceVisitorInterface;

// A device object lives from one model rebuild to the next: no pointer to one
// is valid after RaidSystem::Reload.
class RaidDevice {
public:
    RaidDevice(RaidSystem* owner, uint32_t deviceId);
    RaidDevice(const RaidDevice&) = delete;
    RaidDevice& operator=(const RaidDevice&) = delete;

    virtual int Refresh() = 0;
    virtual void SetMarked();
    virtual void ClearMarked();
    virtual bool CanUnplug() = 0;
    virtual void Accept(DeviceVisitorInterface& visitor) = 0;
    // Text and keyword bits of the device's state; with useMark a device
    // marked by its array shows the marked state.
    virtual void GetStatusText(std::string& text, uint32_t& bits, bool useMark) = 0;
    virtual ~RaidDevice() = default;

    RaidSystem* GetOwner() const { return owner_; }
    bool IsValid() const { return valid_; }
    bool IsMarked() const { return marked_; }
    bool IsRefreshed() const { return refreshed_; }
    const std::string& GetDisplayName() const { return displayName_; }
    void SetDisplayName(const std::string& name) { displayName_ = name; }
    uint32_t GetDeviceId() const { return deviceId_; }
    const DeviceInfoV4& GetRecord() const { return record_; }
    // 1 array, 2 disk.
    int GetKind() const { return kind_; }
    bool IsArray() const { return kind_ == kDeviceKindArray; }
    bool IsDisk() const { return kind_ == kDeviceKindDisk; }
    const std::string& GetOsName() const { return osName_; }
    const std::string& GetCapacityText() const { return capacityText_; }
    // The record's parent-array id names no array: the device is top-level.
    bool IsTopLevel() const { return !IsDeviceId(record_.parentId); }

protected:
    RaidSystem* owner_;
    bool valid_;
    bool marked_ = false;
    bool refreshed_ = false;
    std::string displayName_;
    uint32_t deviceId_;
    DeviceInfoV4 record_;
    int kind_ = 0;
    std::string osName_;
    std::string capacityText_;
};

// Decimal gigabytes with two decimals, or terabytes above 1000 GB.
void FormatCapacity(uint64_t sectors, std::string& text);
// True when the capacity formats to less than 0.01 GB.
bool IsBelowCapacityResolution(uint64_t sectors);
const char* FormatDeviceType(uint8_t typeCode);
void FormatTransferMode(uint8_t modeCode, std::string& text);
// Leaves the text unchanged when either number is 255 (no OS disk).
void FormatOsDiskName(uint8_t first, uint8_t second, std::string& text);
// Whether the controller's record can be read now (one query).
bool ControllerAnswers(uint8_t controller);
// Both texts stay empty when the disk's controller cannot be queried; with
// the model, its answer for the controller serves (one query per reload).
void FormatDeviceLocation(const DeviceInfoV4& record, std::string& location, std::string& name,
                          RaidSystem* model = nullptr);
// Removes blanks, CR and LF at both ends.
void TrimBlanks(std::string& text);

}  // namespace engine
