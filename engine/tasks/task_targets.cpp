#include "engine/tasks/task_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "platform/zemdev/zemdev.h"

namespace engine {
namespace {

constexpr size_t kArrayIdentity = 16;   // an array is named by its name's first 16 bytes
// Serial and model together take 60 bytes, exactly the size of TaskRecord::identity, so a disk's
// identity may have no terminating zero.
constexpr size_t kSerialBytes = 20;
constexpr size_t kModelBytes = 40;
constexpr int kMaxLogicalDevices = 32;
constexpr int kMaxMembers = 64;

bool ArrayRaidTypeSchedulable(uint8_t raidType) { return raidType >= 2 && raidType <= 5; }

int MemberCount(const DeviceInfoV4& info) { return std::min<int>(info.array.memberCount, kMaxMembers); }

// "Member %d of \"%s\"" cut to the 32 bytes of the target text: the member
// identity is stored and looked for in this one form.
void MemberText(int position, const char* parentName, char (&text)[32]) {
    char whole[160];
    std::snprintf(whole, sizeof whole, "Member %d of \"%.99s\"", position, parentName);
    std::memset(text, 0, sizeof text);
    // At most 31 characters are copied, so the last byte stays zero. With a one-digit position 13
    // characters precede the parent's name, which leaves room for 18 of it; a longer name loses
    // its tail and the closing quote.
    std::memcpy(text, whole, strnlen(whole, sizeof text - 1));
}

// Clears the whole field first, because IsAllDisks and IdentityLength depend on zeros after the
// new bytes.
void SetIdentity(TaskRecord* record, const void* bytes, size_t length) {
    std::memset(record->identity, 0, sizeof record->identity);
    std::memcpy(record->identity, bytes, std::min(length, sizeof record->identity));
}

size_t IdentityLength(const TaskRecord& record) {
    return strnlen(reinterpret_cast<const char*>(record.identity), sizeof record.identity);
}

bool IdentityIs(const TaskRecord& record, const char* text, size_t length) {
    // Equal lengths keep "Data" from matching "Data2", and an empty name matches nothing.
    return length > 0 && IdentityLength(record) == length && std::memcmp(record.identity, text, length) == 0;
}

bool IsAllDisks(const TaskRecord& record) {
    uint32_t head;
    std::memcpy(&head, record.identity, sizeof head);
    if (head != kTaskAllDisks) return false;
    // A serial number could begin with the same four bytes, so the rest must be zero too.
    for (size_t i = sizeof head; i < sizeof record.identity; ++i)
        if (record.identity[i]) return false;
    return true;
}

bool FillDiskTarget(TaskRecord* record) {
    const uint32_t id = record->targetId;
    if (!IsDeviceId(id)) {
        // An id that names no device selects every disk; targetId itself is left as it is.
        const uint32_t all = kTaskAllDisks;
        SetIdentity(record, &all, sizeof all);
        return true;
    }
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(id, &info) || !info.IsDisk() || (info.disk.flags & kDiskDisabled)) return false;
    uint8_t identity[kSerialBytes + kModelBytes];
    std::memcpy(identity, info.disk.serial, kSerialBytes);
    std::memcpy(identity + kSerialBytes, info.disk.model, kModelBytes);
    SetIdentity(record, identity, sizeof identity);
    return true;
}

// The member's position (from 1) in its parent's member list, 0 when the
// parent does not answer or does not list it.
int PositionInParent(uint32_t id, const DeviceInfoV4& info, DeviceInfoV4* parent) {
    if (!ReadDeviceRecord(info.parentId, parent) || !parent->IsArray()) return 0;
    for (int i = 0; i < MemberCount(*parent); ++i)
        if (parent->array.memberIds[i] == id) return i + 1;
    return 0;
}

bool FillArrayTarget(TaskRecord* record) {
    const uint32_t id = record->targetId;
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(id, &info) || !info.IsArray() || (info.array.status & kArrayDisabled) ||
        !ArrayRaidTypeSchedulable(info.array.raidType))
        return false;
    std::memset(record->targetText, 0, sizeof record->targetText);
    DeviceInfoV4 parent;
    // A member array is named by its place in the parent, not by its own name; the name serves
    // only when no parent lists it.
    if (const int position = PositionInParent(id, info, &parent)) {
        MemberText(position, parent.array.name, record->targetText);
        SetIdentity(record, record->targetText, std::strlen(record->targetText));
        return true;
    }
    const size_t length = strnlen(info.array.name, kArrayIdentity);
    std::memcpy(record->targetText, info.array.name, length);
    SetIdentity(record, info.array.name, length);
    return true;
}

bool DiskMatches(uint32_t id, const TaskRecord& record) {
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(id, &info) || !info.IsDisk()) return false;
    return std::memcmp(record.identity, info.disk.serial, kSerialBytes) == 0 &&
           std::memcmp(record.identity + kSerialBytes, info.disk.model, kModelBytes) == 0;
}

// The device ids of one channel: up to 15, or the master and slave of the
// older record.
int ChannelDevices(int controller, int channel, uint32_t (&ids)[15]) {
    ChannelInfoV2 v2;
    std::memset(&v2, 0, sizeof v2);
    if (ApiGetChannelInfoV2(0, controller, channel, &v2) == 0) {
        for (int i = 0; i < 15; ++i) ids[i] = v2.deviceIds[i];
        // Counts slots, not disks found: the caller passes each id to DiskMatches, which rejects
        // those that are no disk.
        return 15;
    }
    ChannelInfo v1;
    std::memset(&v1, 0, sizeof v1);
    if (ApiGetChannelInfo(0, controller, channel, &v1) != 0) return 0;
    ids[0] = v1.masterId;
    ids[1] = v1.slaveId;
    return 2;
}

}  // namespace

bool FillTaskTarget(TaskRecord* record) {
    if (!record) return false;
    if (IsDiskHealthTask(*record)) {
        // Stops at 59 bytes to keep a terminating zero. An empty name gives an empty identity,
        // which WriteTask refuses to add.
        SetIdentity(record, record->name, strnlen(record->name, sizeof record->identity - 1));
        return true;
    }
    if (IsDiskTask(*record)) return FillDiskTarget(record);
    return FillArrayTarget(record);
}

bool FindDiskByIdentity(TaskRecord* record) {
    if (!record) return false;
    // Stays 0 both for the all-disks identity and when nothing matches; only the return value
    // tells them apart.
    record->targetId = 0;
    if (IsAllDisks(*record)) return true;
    const int controllers = ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) {
        ControllerInfo controller;
        std::memset(&controller, 0, sizeof controller);
        if (zem_get_controller_info(c, &controller) != 0 || controller.channelCount == 0) continue;
        for (int channel = 0; channel < controller.channelCount; ++channel) {
            uint32_t ids[15] = {};
            const int n = ChannelDevices(c, channel, ids);
            for (int i = 0; i < n; ++i) {
                if (DiskMatches(ids[i], *record)) {
                    record->targetId = ids[i];
                    return true;
                }
            }
        }
    }
    return false;
}

bool FindArrayByName(TaskRecord* record) {
    if (!record) return false;
    uint32_t ids[kMaxLogicalDevices] = {};
    // The cap keeps the loop inside ids; a negative count skips it and the result is false, with
    // targetId unchanged.
    const int count = std::min(ApiGetLogicalDevices(0, ids, kMaxLogicalDevices), kMaxLogicalDevices);
    // Longer identities cannot be a plain array name. Short ones may still be member texts: a
    // parent called "R1" gives exactly 16 characters, so the member loop below runs in either
    // case.
    const bool arrayForm = IdentityLength(*record) <= kArrayIdentity;
    for (int i = 0; i < count; ++i) {
        DeviceInfoV4 info;
        if (!ReadDeviceRecord(ids[i], &info) || !info.IsArray()) continue;
        if (arrayForm && IdentityIs(*record, info.array.name, strnlen(info.array.name, kArrayIdentity))) {
            record->targetId = ids[i];
            return true;
        }
        for (int m = 0; m < MemberCount(info); ++m) {
            const uint32_t memberId = info.array.memberIds[m];
            DeviceInfoV4 member;
            // The first member that is no array ends the search of this parent.
            if (!ReadDeviceRecord(memberId, &member) || !member.IsArray()) break;
            char text[32];
            // Numbered from 1, as PositionInParent counts when the identity is made.
            MemberText(m + 1, info.array.name, text);
            if (IdentityIs(*record, text, std::strlen(text))) {
                record->targetId = memberId;
                return true;
            }
        }
    }
    return false;
}

bool FindTaskTarget(TaskRecord* record) {
    if (!record) return false;
    if (IsDiskTask(*record)) return FindDiskByIdentity(record);
    if (record->flags & (kTaskVerify | kTaskRebuild)) return FindArrayByName(record);
    return false;
}

bool RenameArrayTarget(TaskRecord* record, const char* oldName, const char* newName, size_t nameSize) {
    if (!record || !oldName || !newName) return false;
    std::string before(oldName, strnlen(oldName, nameSize));
    std::string after(newName, strnlen(newName, nameSize));
    if (IsArrayTask(*record) && IdentityIs(*record, before.c_str(), std::min(before.size(), kArrayIdentity))) {
        std::memset(record->targetText, 0, sizeof record->targetText);
        const size_t length = std::min(after.size(), kArrayIdentity);
        std::memcpy(record->targetText, after.data(), length);
        SetIdentity(record, after.data(), length);
        return true;
    }
    char identity[sizeof record->identity + 1] = {};
    std::memcpy(identity, record->identity, sizeof record->identity);
    int position = 0;
    if (!IsArrayTask(*record) || std::sscanf(identity, "Member %d of", &position) != 1 || position < 1) return false;
    char text[32];
    MemberText(position, before.c_str(), text);
    if (!IdentityIs(*record, text, std::strlen(text))) return false;
    MemberText(position, after.c_str(), text);
    std::memcpy(record->targetText, text, sizeof record->targetText);
    SetIdentity(record, text, std::strlen(text));
    return true;
}

}  // namespace engine
