// One disk of the model, with the texts built from its device record.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model/raid_device.h"

namespace engine {

// The status text and keyword bits of a disk's device flags.
void FormatDiskStatus(uint32_t flags, std::string& text, uint32_t& bits);

class PhysicalDisk : public RaidDevice {
public:
    // Reads the disk's record at once; a device id of 0 builds the offline
    // placeholder an array holds for a missing member.
    PhysicalDisk(RaidSystem* owner, uint32_t deviceId);

    int Refresh() override;
    bool CanUnplug() override;
    void Accept(DeviceVisitorInterface& visitor) override;
    void GetStatusText(std::string& text, uint32_t& bits, bool useMark) override;
    ~PhysicalDisk() override = default;

    // Name of the array the record names as parent; empty when none.
    void GetOwnerArrayName(std::string& text) const;

    // ATA SMART commands through the pass-through call. The three commands
    // without data pass only the record's 32-byte head.
    bool SmartEnable();
    bool SmartDisable();
    // The call's non-zero result when it failed; else 0 when the LBA mid and
    // high registers read back 4F/C2 and 1 when they read back anything else
    // (a threshold is exceeded).
    int SmartReturnStatus();
    // The call's result; the 512 data bytes are copied only on success.
    int SmartReadData(uint8_t* buffer);
    int SmartReadThresholds(uint8_t* buffer);
    // IDENTIFY DEVICE, else IDENTIFY PACKET DEVICE: 0 and the 512 bytes, or
    // the error of the second try.
    int Identify(uint8_t* buffer);
    // -2 identify failed; -1 SMART not available; 0 supported but disabled;
    // 1 enabled.
    int GetSmartState();

    uint32_t GetFlags() const { return record_.disk.flags; }
    uint8_t GetControllerIndex() const { return record_.disk.controller; }
    const std::string& GetDeviceTypeText() const { return deviceTypeText_; }
    const std::string& GetModelText() const { return modelText_; }
    const std::string& GetFreeCapacityText1() const { return freeCapacityText1_; }
    const std::string& GetFreeCapacityText2() const { return freeCapacityText2_; }
    const std::string& GetTransferModeText() const { return transferModeText_; }
    const std::string& GetLocationText() const { return locationText_; }
    const std::string& GetFirmwareText() const { return firmwareText_; }
    const std::string& GetSerialText() const { return serialText_; }

private:
    std::string deviceTypeText_;
    std::string modelText_;
    std::string freeCapacityText1_;
    std::string freeCapacityText2_;
    std::string transferModeText_;
    std::string locationText_;
    std::string firmwareText_;
    std::string serialText_;
};

}  // namespace engine
