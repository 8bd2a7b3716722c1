/*
 * Turns device records into slot light bits and passes them to the enclosure library. An update by
 * device id descends from an array to its member disks; for a disk it ORs the status words of the
 * arrays the disk lists, and the two rule tables map flags and status to bits. Slot writes go
 * through SetSlotStatus, which holds gSlotStatusLock only around the flag test and the library
 * call, so device records are read without it. Earlier tests of the running flag merely spare
 * work; the one under the lock decides.
 */
#include "engine/enclosure/slot_lights.h"

#include "engine/base/locks.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "platform/baymon/baymon.h"

namespace engine {

namespace {

struct SlotRule {
    uint32_t tested;
    uint32_t slotBit;
};

constexpr SlotRule kDiskRules[] = {
    {kDiskDisabled, 0x2},
    {kDiskUninitialized, 0x80},
    {kDiskSpare, 0x100},
};

// Matching rules add up rather than exclude each other: an array both degraded and verifying gives
// 0x200 | 0x20 = 0x220.
constexpr SlotRule kArrayRules[] = {
    {kArrayDisabled, 0x8},      {kArrayDegraded, 0x200},       {kArrayRebuilding, 0x4},
    {kArrayCritical, 0x10},     {0x80, 0x10},                  {kArrayVerifying, 0x20},
    {kArrayInitializing, 0x4},  {kArrayTransforming, 0x4},     {kArrayNeedsMigrating, 0x200},
    {kArrayInitialization, 0x200},
};

// Nested arrays are at most two levels deep; the bound only guards against
// a record that lists its own ancestors.
constexpr int kMaxNesting = 4;

bool BaymonRunning() { return gBaymonReady.load() != 0; }

// The slot status of a disk from its record.
uint32_t DiskSlotStatus(const DeviceInfoV4& disk, uint32_t extra) {
    uint32_t arrayBits = 0;
    // A disabled disk skips its arrays, so their states cannot add bits to its 0x2.
    if (!(disk.disk.flags & kDiskDisabled)) {
        // Indexed, not ranged: the list sits unaligned in the record.
        for (size_t i = 0; i < 8; ++i) {
            const uint32_t arrayId = disk.disk.arrayIds[i];
            if (!IsDeviceId(arrayId)) continue;
            DeviceInfoV4 array;
            // An array that cannot be read adds nothing; the others still count.
            if (ApiGetDeviceInfoV4(0, arrayId, &array) == 0) arrayBits |= array.array.status;
        }
    }
    // The extra bits join after the 0x1 default is chosen and do not replace it: a plain disk with
    // extra 0x20 gets 0x21.
    return extra | ComputeSlotStatus(disk.disk.flags, arrayBits);
}

void UpdateSlots(uint32_t id, uint32_t extra, int depth) {
    if (!BaymonRunning() || !IsDeviceId(id) || depth > kMaxNesting) return;
    DeviceInfoV4 info;
    if (ApiGetDeviceInfoV4(0, id, &info) != 0) return;
    if (info.IsArray()) {
        int count = info.array.memberCount > 64 ? 64 : info.array.memberCount;
        // Members get 0, so extra bits take effect only when the id first passed in is a disk.
        for (int i = 0; i < count; ++i) UpdateSlots(info.array.memberIds[i], 0, depth + 1);
    } else if (info.IsDisk()) {
        SetSlotStatus(info.disk.controller, info.DiskSlot(), DiskSlotStatus(info, extra));
    }
}

}  // namespace

uint32_t ComputeSlotStatus(uint32_t deviceFlags, uint32_t arrayStatus) {
    uint32_t bits = 0;
    for (const SlotRule& r : kDiskRules)
        if (deviceFlags & r.tested) bits |= r.slotBit;
    for (const SlotRule& r : kArrayRules)
        if (arrayStatus & r.tested) bits |= r.slotBit;
    // Never 0, so a dark slot needs a direct SetSlotStatus call.
    return bits ? bits : 0x1;
}

void SetSlotStatus(int controller, int slot, uint32_t bits) {
    ScopedLock lock(&gSlotStatusLock);
    // Checked under the lock: shutdown clears the flag under it before the
    // enclosure library goes away.
    if (!BaymonRunning()) return;
    zem_baymon_set_status(controller, slot, bits);
}

void UpdateDeviceSlotStatus(uint32_t deviceId, uint32_t extraBits) { UpdateSlots(deviceId, extraBits, 0); }

void RefreshEnclosureSlots() {
    if (!BaymonRunning()) return;
    // A count of 0 also takes this path; only a negative answer leads to the channel walk below.
    if (ApiGetEnclosureCount(0, 0) >= 0) {
        uint32_t ids[256] = {};
        int n = ApiGetPhysicalDevices(0, ids, 256);
        if (n > 256) n = 256;
        for (int i = 0; i < n; ++i)
            if (IsDeviceId(ids[i])) UpdateDeviceSlotStatus(ids[i], 0);
        return;
    }
    const int controllers = ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) {
        ControllerInfoV2 ctl = {};
        if (ApiGetControllerInfoV2(0, c, &ctl) != 0) continue;
        for (int ch = 0; ch < ctl.channelCount; ++ch) {
            ChannelInfo chan = {};
            if (ApiGetChannelInfo(0, c, ch, &chan) != 0) continue;
            if (!IsDeviceId(chan.masterId) && !IsDeviceId(chan.slaveId)) {
                // An empty channel: dark slot first, then whatever came up meanwhile.
                SetSlotStatus(c, ch, 0);
                chan = {};
                // If this second read fails, the slot stays dark.
                if (ApiGetChannelInfo(0, c, ch, &chan) != 0) continue;
            }
            UpdateDeviceSlotStatus(chan.masterId, 0);
            UpdateDeviceSlotStatus(chan.slaveId, 0);
        }
    }
}

int GetSlotStatusBits(uint32_t deviceId, uint32_t extraBits) {
    if (!BaymonRunning() || !IsDeviceId(deviceId)) return -2;
    DeviceInfoV4 info;
    // An array id also gives -1.
    if (ApiGetDeviceInfoV4(0, deviceId, &info) != 0 || !info.IsDisk()) return -1;
    return static_cast<int>(DiskSlotStatus(info, extraBits));
}

}  // namespace engine
