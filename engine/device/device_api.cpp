#include "engine/device/device_api.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/users/management_api.h"
#include "platform/zemdev/zemdev.h"

namespace engine {

namespace {

constexpr uint32_t kSlotSafelyRemoved = 0x2000000;
constexpr int kMaxTasksPerArray = 10;
constexpr int kMaxRemovedSlots = 32;
constexpr int kMaxArrayMembers = 64;

// The id check lets callers pass unused member slots or the result of a failed creation without
// testing them first.
void RefreshSlots(uint32_t deviceId) {
    if (IsDeviceId(deviceId)) UpdateDeviceSlotStatus(deviceId, 0);
}

// The creation calls return an id and not a status, so it goes back unchanged; one that IsDeviceId
// rejects, such as 0, merely skips the refresh.
uint32_t RefreshCreated(uint32_t newId) {
    RefreshSlots(newId);
    return newId;
}

// Limits the reported count to the 64 member entries, so a count of 70 gives 64 and the loops over
// memberIds stay inside the array.
int MemberCount(const DeviceInfoV4& info) {
    int n = info.array.memberCount;
    return n > kMaxArrayMembers ? kMaxArrayMembers : n;
}

// What the tasks of an array aim at: its own id or one of its members' ids.
// Empty member slots (0 and -1) match nothing: whole-controller and
// disk-health tasks carry target id 0 and must survive any array's change.
std::vector<uint32_t> ArrayTaskTargets(uint32_t arrayId, const DeviceInfoV4& info) {
    std::vector<uint32_t> targets{arrayId};
    if (info.IsArray()) {
        // Indexed, not ranged: the packed record's words may be unaligned.
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t member = info.array.memberIds[i];
            if (IsDeviceId(member)) targets.push_back(member);
        }
    }
    return targets;
}

struct SlotPair {
    int controller;
    int slot;
};

// Adds the (controller, slot) pairs of the disks a device stands for:
// a disk itself, or an array's member disks down to members of members.
void CollectSlots(uint32_t deviceId, int depth, std::vector<SlotPair>& pairs) {
    if (!IsDeviceId(deviceId) || pairs.size() >= static_cast<size_t>(kMaxRemovedSlots)) return;
    DeviceInfoV4 info;
    if (ApiGetDeviceInfoV4(0, deviceId, &info) != 0) return;
    if (info.IsDisk()) {
        pairs.push_back({info.disk.controller, info.DiskSlot()});
    } else if (info.IsArray() && depth < 2) {
        int count = MemberCount(info);
        for (int i = 0; i < count; ++i) CollectSlots(info.array.memberIds[i], depth + 1, pairs);
    }
}

}  // namespace

uint32_t ApiGetVersion(uint32_t) { return zem_get_version(); }

int ApiGetDriverCapabilities(uint32_t, DriverCapabilities* caps) {
    return zem_get_driver_capabilities(caps);
}

int ApiGetDriverCapabilitiesV2(uint32_t, DriverCapabilitiesV2* caps) {
    return zem_get_driver_capabilities_v2(caps);
}

int ApiGetControllerCount(uint32_t) { return zem_get_controller_count(); }

int ApiGetControllerInfoV2(uint32_t, int controller, ControllerInfoV2* info) {
    return zem_get_controller_info_v2(controller, info);
}

int ApiGetControllerInfoV3(uint32_t, int controller, ControllerInfoV3* info) {
    return zem_get_controller_info_v3(controller, info);
}

int ApiGetChannelInfo(uint32_t, int controller, int channel, ChannelInfo* info) {
    return zem_get_channel_info(controller, channel, info);
}

int ApiGetChannelInfoV2(uint32_t, int controller, int channel, ChannelInfoV2* info) {
    return zem_get_channel_info_v2(controller, channel, info);
}

int ApiGetLogicalDevices(uint32_t, uint32_t* ids, int capacity) {
    return zem_get_logical_devices(ids, capacity);
}

int ApiGetPhysicalDevices(uint32_t, uint32_t* ids, int capacity) {
    return zem_get_physical_devices(ids, capacity);
}

int ApiGetDeviceInfoV4(uint32_t, uint32_t deviceId, DeviceInfoV4* info) {
    if (!info) return -1;
    // Both header fields are set here before the library sees the record, so callers can pass an
    // uninitialised DeviceInfoV4, as CollectSlots does.
    info->size = kDeviceInfoV4Size;
    info->zero4 = 0;
    return zem_get_device_info_v4(deviceId, info);
}

int ApiGetEnclosureCount(uint32_t, int controller) { return zem_get_enclosure_count(controller); }

int ApiGetEnclosureInfo(uint32_t, int controller, int enclosure, EnclosureInfo* info) {
    return zem_get_enclosure_info(controller, enclosure, info);
}

int ApiGetEnclosureInfoV2(uint32_t, int controller, int enclosure, EnclosureInfoV2* info) {
    return zem_get_enclosure_info_v2(controller, enclosure, info);
}

int ApiGetEnclosureInfoV4(uint32_t, int controller, int enclosure, EnclosureInfoV4* info) {
    return zem_get_enclosure_info_v4(controller, enclosure, info);
}

uint32_t ApiCreateArray(uint32_t, const CreateArrayParamsV1* params) {
    return RefreshCreated(zem_create_array(params));
}

uint32_t ApiCreateArrayV2(uint32_t, const CreateArrayParams* params) {
    return RefreshCreated(zem_create_array_v2(params));
}

uint32_t ApiCreateArrayV3(uint32_t, const CreateArrayParamsV3* params) {
    return RefreshCreated(zem_create_array_v3(params));
}

uint32_t ApiCreateTransform(uint32_t, uint32_t sourceId, const CreateArrayParams* params) {
    return RefreshCreated(zem_create_transform(sourceId, params));
}

uint32_t ApiCreateTransformV2(uint32_t, uint32_t sourceId, const CreateArrayParamsV3* params) {
    return RefreshCreated(zem_create_transform_v2(sourceId, params));
}

int ApiCalcMaxArrayCapacity(uint32_t, uint32_t sourceId, const CreateArrayParams* params,
                            uint64_t* capacity) {
    return zem_calc_max_array_capacity(sourceId, params, capacity);
}

int ApiCalcMaxArrayCapacityV2(uint32_t, uint32_t sourceId, const CreateArrayParamsV3* params,
                              uint64_t* capacity) {
    return zem_calc_max_array_capacity_v2(sourceId, params, capacity);
}

int ApiDeleteArray(uint32_t, uint32_t arrayId, int flag) {
    DeviceInfoV4 info;
    if (ApiGetDeviceInfoV4(0, arrayId, &info) != 0) return -1;
    int r = ApiChangeArrayTasks(ArrayTaskTargets(arrayId, info), kMaxTasksPerArray, nullptr, nullptr, 0,
                                [&] { return zem_delete_array(arrayId, flag); });
    if (r != 0) return r;
    if (info.IsArray()) {
        int count = MemberCount(info);
        for (int i = 0; i < count; ++i) RefreshSlots(info.array.memberIds[i]);
    }
    return 0;
}

int ApiAddDiskToArray(uint32_t, uint32_t arrayId, uint32_t diskId) {
    int r = zem_add_disk_to_array(arrayId, diskId);
    if (r == 0) RefreshSlots(arrayId);
    return r;
}

int ApiAddSpareDisk(uint32_t, uint32_t diskId) {
    int r = zem_add_spare_disk(diskId);
    if (r == 0) RefreshSlots(diskId);
    return r;
}

int ApiRemoveSpareDisk(uint32_t, uint32_t diskId) {
    int r = zem_remove_spare_disk(diskId);
    if (r == 0) RefreshSlots(diskId);
    return r;
}

// The state code is passed on unchecked, and slot status is refreshed only when the library
// accepts it.
int ApiSetArrayState(uint32_t, uint32_t arrayId, int stateCode) {
    int r = zem_set_array_state(arrayId, stateCode);
    if (r == 0) RefreshSlots(arrayId);
    return r;
}

int ApiSetArrayInfo(uint32_t, uint32_t arrayId, const ArrayInfoUpdate* update) {
    if (!update) return -1;
    DeviceInfoV4 info;
    if (ApiGetDeviceInfoV4(0, arrayId, &info) != 0) return -1;
    if (!(update->flags & kArrayInfoNewName)) return zem_set_array_info(arrayId, update);
    // Tasks name their array by its name: they are re-keyed with the rename.
    return ApiChangeArrayTasks(ArrayTaskTargets(arrayId, info), kMaxTasksPerArray, info.array.name, update->name,
                               sizeof info.array.name, [&] { return zem_set_array_info(arrayId, update); });
}

// Passes straight through: unlike ApiSetArrayInfo, it neither looks at the tasks nor refreshes
// slots.
int ApiSetDeviceInfoV2(uint32_t, uint32_t deviceId, const DeviceInfoUpdateV2* update) {
    return zem_set_device_info_v2(deviceId, update);
}

int ApiSetVdevInfo(uint32_t, uint32_t arrayId, const VdevInfo* info) {
    return zem_set_vdev_info(arrayId, info);
}

int ApiInitDisks(uint32_t, int count, const uint32_t* ids) {
    int r = zem_init_disks(count, ids);
    // Refreshes whatever the result was, so disks already initialised when a later one failed are
    // covered too. The null check protects only this loop, as the library has already had the
    // pointer.
    if (ids) {
        for (int i = 0; i < count; ++i) RefreshSlots(ids[i]);
    }
    return r;
}

// A nonzero second byte sends the whole word to the library unchanged, with no slots marked here.
// Otherwise the low byte is the count: 0x0003 removes three devices one by one, while 0x0103 is
// handed over as it is.
int ApiRemoveDevices(uint32_t, uint32_t countWord, const uint32_t* ids) {
    if (countWord & 0xFF00) return zem_remove_devices(countWord, ids);
    const int count = static_cast<int>(countWord & 0xFF);
    // Stays 1 when the count is 0 or ids is null, so a call that removes nothing does not look
    // like a success.
    int result = 1;
    for (int i = 0; ids && i < count; ++i) {
        std::vector<SlotPair> pairs;
        // The slots are looked up before the removal, while the device can still be queried. The
        // list is new for each device, so the limit of 32 applies to each one separately.
        CollectSlots(ids[i], 0, pairs);
        uint32_t one = ids[i];
        // Removing one device per call ties the marking to that device's own result: if the second
        // of three fails, the slots of the first and third are still marked.
        result = zem_remove_devices(1, &one);
        if (result == 0) {
            for (const SlotPair& p : pairs)
                SetSlotStatus(p.controller, p.slot, kSlotSafelyRemoved);
        }
    }
    return result;
}

int ApiQueryRemove(uint32_t, int count, const uint32_t* ids) { return zem_query_remove(count, ids); }

int ApiIdePassThrough(uint32_t, AtaPassThroughRecord* record) { return zem_ide_pass_through(record); }

int ApiGetParameter(uint32_t, ControllerParameter* param) { return zem_get_parameter(param); }

int ApiSetParameter(uint32_t, ControllerParameter* param) { return zem_set_parameter(param); }

int ApiFlashReadBuf(uint32_t, int controller, uint32_t address, void* buffer, uint32_t length) {
    return zem_flash_read_buf(controller, address, buffer, length);
}

int ApiFlashWriteBuf(uint32_t, int controller, uint32_t address, const void* buffer,
                     uint32_t length) {
    return zem_flash_write_buf(controller, address, buffer, length);
}

int ApiFlashWriteBufV2(uint32_t, int controller, uint32_t address, const void* buffer,
                       uint32_t length) {
    return zem_flash_write_buf_v2(controller, address, buffer, length);
}

int ApiRescanDevices(uint32_t) {
    // Runs before the rescan and does not depend on its outcome; the caller gets only the rescan's
    // result.
    RefreshEnclosureSlots();
    return zem_rescan_devices();
}

// From here on the calls have no ignored leading argument, so the controller comes first here and
// in ApiLoadFlash.
int ApiLoadBios(int controller, const void* image, uint32_t length, int flag) {
    return zem_load_bios(controller, image, length, flag);
}

int ApiLoadFlash(int controller, const void* image) { return zem_load_flash(controller, image); }

int ApiAccessConfigReg(void* request) { return zem_access_config_reg(request); }

}  // namespace engine
