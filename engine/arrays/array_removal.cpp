// Safe removal: asking the device library whether devices are in use by the
// operating system and having it let go of them, before a device is pulled
// or an operation takes it away (delete, spare, add disk, initialise).
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

// Asks the library to hand the whole list over as one request.
constexpr uint32_t kWholeRequest = 0x100;

const char kDeviceInUse[] = "One device can't be removed from the system. It is possible in use.";

}  // namespace

bool RaidSystem::ReleaseDevices(int count, const uint32_t* ids) {
    // Without the driver's support nothing can be asked: the operation goes on.
    if (!safeRemoval) return true;
    int q = ApiQueryRemove(0, count, ids);
    if (q != 0) {
        SetRemovalRefusedMessage(ids, count, q - 1, lastMessage);
        return false;
    }
    int r = ApiRemoveDevices(0, static_cast<uint32_t>(count) | kWholeRequest, ids);
    if (r == 0) return true;
    SetRemovalRefusedMessage(ids, count, r - 1, lastMessage);
    return false;
}

bool RaidSystem::UnplugDisk(uint32_t diskId) {
    if (!safeRemoval) return false;
    // A form can name a disk that has gone since the page was built.
    PhysicalDisk* disk = FindDisk(diskId);
    if (!disk) {
        lastMessage = kDeviceInUse;
        return false;
    }
    const std::string name = disk->GetDisplayName();
    int r = ApiQueryRemove(0, 1, &diskId);
    if (r == 0) r = ApiRemoveDevices(0, 1, &diskId);
    if (r != 0) {
        SetRemovalRefusedMessage(&diskId, 1, r - 1, lastMessage);
        return false;
    }
    SetMessage("The '%s' device can now be safely removed from the system. ", name.c_str());
    Reload();
    return true;
}

bool RaidSystem::UnplugArray(uint32_t arrayId) {
    if (!safeRemoval) return false;
    if (!FindArray(arrayId)) {
        lastMessage = kDeviceInUse;
        return false;
    }
    int r = ApiQueryRemove(0, static_cast<int>(1 | kWholeRequest), &arrayId);
    if (r == 0) r = ApiRemoveDevices(0, 1, &arrayId);
    if (r != 0) {
        // A failed query (negative) names no device of the list.
        SetRemovalRefusedMessage(&arrayId, 1, r < 0 ? -1 : 0, lastMessage);
        return false;
    }
    SetArrayRemovedMessage(arrayId, lastMessage);
    Reload();
    return true;
}

void RaidSystem::SetRemovalRefusedMessage(const uint32_t* ids, int count, int position, std::string& text) {
    if (!ids || position < 0 || position >= count) {
        text = kDeviceInUse;
        return;
    }
    const uint32_t id = ids[position];
    if (PhysicalDisk* disk = FindDisk(id)) {
        text = "Device '" + disk->GetDisplayName() + "' can't be removed from the system. It is possible in use.";
    } else if (RaidArray* array = FindArray(id)) {
        text = "Array '" + array->GetDisplayName() + "' can't be removed from the system. It is possible in use.";
    } else {
        text = kDeviceInUse;
    }
}

void RaidSystem::SetArrayRemovedMessage(uint32_t arrayId, std::string& text) {
    RaidArray* array = FindArray(arrayId);
    if (!array) return;
    // The record is packed: its ids are copied out before a pointer is taken.
    const DeviceInfoArray& record = array->GetRecord().array;
    uint32_t memberIds[kMaxArrayMembers];
    std::memcpy(memberIds, record.memberIds, sizeof(memberIds));
    const int count = record.memberCount > kMaxArrayMembers ? kMaxArrayMembers : record.memberCount;
    // A disk that carries another array too cannot be pulled: those are
    // named with the arrays that still use them, the others are free.
    std::vector<uint32_t> free;
    std::string inUse;
    CollectRemovedDisks(*array, free, inUse);
    std::string members;
    int number = 1;
    if (inUse.empty()) {
        BuildMemberListText(memberIds, count, number, members);
        text = "The '" + array->GetDisplayName() + "' array is removed. Its member disks (" + members +
               ") can now be safely removed from the system.";
        return;
    }
    text = "The '" + array->GetDisplayName() + "' array is removed." + inUse;
    if (free.empty()) return;
    BuildMemberListText(free.data(), static_cast<int>(free.size()), number, members);
    text += " Its other member disks (" + members + ") can now be safely removed from the system.";
}

void RaidSystem::CollectRemovedDisks(const RaidArray& removed, std::vector<uint32_t>& free, std::string& inUse) {
    for (int i = 0; i < removed.GetMemberCount(); ++i) {
        const RaidDevice* member = removed.GetMember(i);
        if (!member) continue;
        if (member->IsArray()) {
            CollectRemovedDisks(*static_cast<const RaidArray*>(member), free, inUse);
            continue;
        }
        const uint32_t diskId = member->GetDeviceId();
        std::string users;
        int userCount = 0;
        for (int a = 0; a < GetArrayCount(); ++a) {
            const RaidDevice* entry = GetArrayEntry(a);
            if (!entry || !entry->IsArray()) continue;
            const auto* other = static_cast<const RaidArray*>(entry);
            if (other == &removed || other->FindMember(removed.GetDeviceId()) || !other->UsesDisk(diskId)) continue;
            users += (userCount++ ? ", '" : "'") + other->GetDisplayName() + "'";
        }
        if (userCount == 0) {
            free.push_back(diskId);
            continue;
        }
        const PhysicalDisk* disk = FindDisk(diskId);
        inUse += " Disk '" + (disk ? disk->GetDisplayName() : std::string("?")) + "' is still used by " +
                 (userCount > 1 ? "arrays " : "array ") + users + ".";
    }
}

}  // namespace engine
