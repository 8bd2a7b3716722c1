/*
 * Asks the driver which device ids sit on one channel, first with the V2 query and, if that fails,
 * with the older two-id one, and keeps pointers to the owner's matching disks. All of this happens
 * in the constructor, so the owner's disk list must be filled before a channel is built. If both
 * queries fail, the channel stays invalid and empty.
 */
#include "engine/model/raid_channel.h"

#include <cstring>

#include "engine/device/device_api.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"

namespace engine {

RaidChannel::RaidChannel(RaidSystem* owner, int controllerIndex, int channelIndex)
    : owner_(owner), controllerIndex_(controllerIndex), channelIndex_(channelIndex) {
    uint32_t ids[kMaxChannelDevices] = {};
    int idCount = 0;
    ChannelInfoV2 info;
    std::memset(&info, 0, sizeof(info));
    if (ApiGetChannelInfoV2(0, controllerIndex, channelIndex, &info) == 0) {
        for (int i = 0; i < kMaxChannelDevices; ++i) ids[i] = info.deviceIds[i];
        idCount = kMaxChannelDevices;
    } else {
        // Older drivers know only master and slave.
        ChannelInfo old;
        std::memset(&old, 0, sizeof(old));
        if (ApiGetChannelInfo(0, controllerIndex, channelIndex, &old) != 0) return;
        ids[0] = old.masterId;
        ids[1] = old.slaveId;
        idCount = 2;
    }
    valid_ = true;
    for (int i = 0; i < idCount; ++i) {
        if (!IsDeviceId(ids[i]) || !owner_) continue;
        // Ids without a model disk leave no gap, so a position is not a slot number.
        if (PhysicalDisk* disk = owner_->FindDisk(ids[i])) devices_[deviceCount_++] = disk;
    }
}

PhysicalDisk* RaidChannel::GetDevice(int index) const {
    if (index < 0 || index >= deviceCount_) return nullptr;
    return devices_[index];
}

}  // namespace engine
