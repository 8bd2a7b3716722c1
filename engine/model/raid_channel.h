// One channel of a controller: the model's disks that sit on it.
#pragma once

#include <cstdint>

namespace engine {

class RaidSystem;
class PhysicalDisk;

constexpr int kMaxChannelDevices = 15;

class RaidChannel {
public:
    RaidChannel(RaidSystem* owner, int controllerIndex, int channelIndex);
    RaidChannel(const RaidChannel&) = delete;
    RaidChannel& operator=(const RaidChannel&) = delete;

    bool IsValid() const { return valid_; }
    int GetControllerIndex() const { return controllerIndex_; }
    int GetChannelIndex() const { return channelIndex_; }
    int GetDeviceCount() const { return deviceCount_; }
    // The disk at that position; null past the count. The disks belong to
    // the model's disk list.
    PhysicalDisk* GetDevice(int index) const;

private:
    RaidSystem* owner_;
    int controllerIndex_;
    int channelIndex_;
    int deviceCount_ = 0;
    bool valid_ = false;
    PhysicalDisk* devices_[kMaxChannelDevices] = {};
};

}  // namespace engine
