// One controller of the served port: its record, names and channels, and the
// BIOS version found in its flash.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/device/device_records.h"
#include "engine/model/raid_channel.h"

namespace engine {

class RaidSystem;

// The record's channel count is a byte; the controller keeps at most this many.
constexpr int kMaxControllerChannels = 64;

// 2 for a "Vexlomir" name; the hexadecimal digit after "Stellarray "; else 0.
int GetControllerSeries(const char* name);

class RaidController {
public:
    RaidController(RaidSystem* owner, int controllerIndex);
    RaidController(const RaidController&) = delete;
    RaidController& operator=(const RaidController&) = delete;

    RaidSystem* GetOwner() const { return owner_; }
    bool IsValid() const { return valid_; }
    int GetControllerIndex() const { return controllerIndex_; }
    int GetChannelCount() const { return static_cast<int>(channels_.size()); }
    RaidChannel* GetChannel(int index) const;
    const ControllerInfoV2& GetRecord() const { return record_; }
    const std::string& GetProduct() const { return product_; }
    const std::string& GetVendor() const { return vendor_; }

    // The version text of the option ROM in the controller's flash ("v1.23").
    // The search runs once per controller object: its result, found or not,
    // is kept until the model is rebuilt.
    bool GetBiosVersion(std::string& text);

private:
    std::string biosVersion_;  // empty: not searched yet; "X": none found
    RaidSystem* owner_;
    int controllerIndex_;
    bool valid_ = false;
    std::vector<std::unique_ptr<RaidChannel>> channels_;
    ControllerInfoV2 record_;
    std::string product_;
    std::string vendor_;
};

}  // namespace engine
