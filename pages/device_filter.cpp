#include "pages/device_filter.h"

#include <algorithm>

#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace pages {

using engine::PhysicalDisk;
using engine::RaidArray;
using engine::RaidDevice;
using engine::RaidSystem;

namespace {

// Spare-pool candidates need room for more than this many sectors (about
// 1 GB): a smaller remainder could never hold a member.
constexpr uint64_t kMinSpareFreeSectors = 1954138;
// Any of these makes a disk a candidate whatever else it shows.
constexpr uint32_t kUninitializedOrLegacy = engine::kDiskUninitialized | engine::kDiskLegacy;
// Only the spare bit can still match after the common first steps.
constexpr uint32_t kNotFreeMask = 0x80010001u;
constexpr int kJbodType = 7;
// Real nesting is a two-level array with a transform destination; records
// that name each other in a loop stop being followed here.
constexpr int kMaxNesting = 8;

uint64_t FreeSectors(const PhysicalDisk& disk) { return disk.GetRecord().disk.freeCapacity2; }

bool IsMember(const PhysicalDisk& disk) { return engine::IsDeviceId(disk.GetRecord().parentId); }

// The disk's list of arrays that use it is full up to its fourth entry.
bool FourthArraySlotSet(const PhysicalDisk& disk) { return engine::IsDeviceId(disk.GetRecord().disk.arrayIds[3]); }

bool IsSpare(const PhysicalDisk& disk) { return (disk.GetFlags() & engine::kDiskSpare) != 0; }

// The target's array as the model has it, then its parents up to the one
// without parent. Null when the target, or one of the parents its records
// name, is not in the model.
RaidArray* TopLevelOf(const RaidSystem* model, const RaidArray* target) {
    if (!model || !target) return nullptr;
    RaidArray* array = model->FindArray(target->GetDeviceId());
    for (int depth = 0; array && engine::IsDeviceId(array->GetRecord().parentId); ++depth) {
        if (depth >= kMaxNesting) return nullptr;
        array = model->FindArray(array->GetRecord().parentId);
    }
    return array;
}

// A member of T by the disk's parent id; for the two-level kinds the parent
// may be one of T's member arrays.
bool IsMemberOf(const PhysicalDisk& disk, const RaidArray& top) {
    uint32_t parent = disk.GetRecord().parentId;
    if (!engine::IsDeviceId(parent)) return false;
    if (parent == top.GetDeviceId()) return true;
    if (!engine::IsTwoLevelKind(top.GetArrayKind())) return false;
    for (int i = 0; i < top.GetMemberCount(); ++i) {
        const RaidDevice* member = top.GetMember(i);
        if (member && member->IsArray() && member->GetDeviceId() == parent) return true;
    }
    return false;
}

// The first disk of an array, following first members down through member
// arrays; null when there is none or it is an offline placeholder.
const PhysicalDisk* FirstDiskOf(const RaidArray& array) {
    const RaidDevice* device = &array;
    for (int depth = 0; device && device->IsArray() && depth < kMaxNesting; ++depth)
        device = static_cast<const RaidArray*>(device)->GetMember(0);
    if (!device || !device->IsDisk() || !device->IsValid()) return nullptr;
    return static_cast<const PhysicalDisk*>(device);
}

// Arrays of this model must keep to one controller.
bool KeepsToOneController(const RaidSystem* model) {
    return model && !model->crossControllerArrays && model->GetControllerCount() > 1;
}

int ControllerIndexOf(const RaidDevice* device, int depth) {
    if (!device || !device->IsValid()) return -1;
    if (device->IsDisk()) return static_cast<const PhysicalDisk*>(device)->GetControllerIndex();
    if (!device->IsArray() || depth >= kMaxNesting) return -1;
    const auto* array = static_cast<const RaidArray*>(device);
    for (int i = 0; i < array->GetMemberCount(); ++i) {
        int index = ControllerIndexOf(array->GetMember(i), depth + 1);
        if (index >= 0) return index;
    }
    return -1;
}

}  // namespace

int GetDeviceControllerIndex(const RaidDevice* device) { return ControllerIndexOf(device, 0); }

bool PassesMasks(uint32_t flags, uint32_t include, uint32_t exclude) {
    return (include == 0 || (flags & include) != 0) && (exclude == 0 || (flags & exclude) == 0);
}

DeviceFilter::~DeviceFilter() = default;

bool DeviceFilter::Contains(const RaidDevice* device) const {
    return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

bool ControllerDiskFilter::Prescreen(PhysicalDisk& disk) {
    if (singleController_ && disk.GetControllerIndex() != controllerIndex_) return true;
    if (disk.GetFlags() & engine::kDiskDisabled) return true;
    if (disk.GetFlags() & kUninitializedOrLegacy) {
        Add(&disk);
        return true;
    }
    return false;
}

AddableDiskFilter::AddableDiskFilter(RaidArray* target, int destinationType)
    : target_(target), destinationType_(destinationType) {}

void AddableDiskFilter::VisitDisk(PhysicalDisk& disk) {
    if (Prescreen(disk)) return;
    if (FourthArraySlotSet(disk)) return;
    const bool hasRoom = FreeSectors(disk) != 0;
    if (!target_) {
        if (hasRoom) Add(&disk);
        return;
    }
    const RaidSystem* model = disk.GetOwner();
    const RaidArray* top = TopLevelOf(model, target_);
    if (!top) return;
    if (KeepsToOneController(model)) {
        const PhysicalDisk* first = FirstDiskOf(*top);
        if (first && first->GetControllerIndex() != disk.GetControllerIndex()) return;
    }
    if (IsMemberOf(disk, *top)) {
        // A member disk without room is only of use where the expansion
        // reuses it as it stands: neither growing a JBOD of several disks
        // into another level nor turning another level into a JBOD does.
        const bool jbod = top->GetArrayKind() == engine::kKindJbod;
        const bool toJbod = destinationType_ == kJbodType;
        const bool refused = !hasRoom && ((jbod && top->GetMemberCount() > 1 && !toJbod) || (!jbod && toJbod));
        if (!refused) Add(&disk);
        return;
    }
    if (hasRoom) Add(&disk);
}

void FreeDiskFilter::VisitDisk(PhysicalDisk& disk) {
    if (Prescreen(disk)) return;
    if (disk.GetFlags() & kNotFreeMask) return;
    if (IsMember(disk)) return;
    Add(&disk);
}

ReplacementDiskFilter::ReplacementDiskFilter(RaidArray* target) : target_(target) {}

void ReplacementDiskFilter::VisitDisk(PhysicalDisk& disk) {
    if (Prescreen(disk)) return;
    const RaidSystem* model = disk.GetOwner();
    const RaidArray* top = TopLevelOf(model, target_);
    if (!top) return;
    if (KeepsToOneController(model) && GetDeviceControllerIndex(top) != disk.GetControllerIndex()) return;
    if (IsMemberOf(disk, *top)) return;
    if (top->QualifiesForMemberCapacity(FreeSectors(disk))) Add(&disk);
}

MinCapacityDiskFilter::MinCapacityDiskFilter(RaidArray* target) : target_(target) {}

void MinCapacityDiskFilter::VisitDisk(PhysicalDisk& disk) {
    if (Prescreen(disk)) return;
    if (IsSpare(disk) || IsMember(disk)) return;
    if (target_ && target_->QualifiesForMemberCapacity(disk.GetRecord().capacity)) Add(&disk);
}

MaskedDiskFilter::MaskedDiskFilter(uint32_t include, uint32_t exclude) : include_(include), exclude_(exclude) {}

void MaskedDiskFilter::VisitDisk(PhysicalDisk& disk) {
    const uint32_t flags = disk.GetFlags();
    const bool passes = PassesMasks(flags, include_, exclude_) && FreeSectors(disk) > kMinSpareFreeSectors &&
                        !FourthArraySlotSet(disk);
    // Two ways in, one entry: a disk that passes and is also uninitialised
    // is listed once.
    if ((passes || (flags & kUninitializedOrLegacy)) && !Contains(&disk)) Add(&disk);
}

MaskedDeviceFilter::MaskedDeviceFilter(uint32_t include, uint32_t exclude) : include_(include), exclude_(exclude) {}

void MaskedDeviceFilter::VisitDisk(PhysicalDisk& disk) {
    if (PassesMasks(disk.GetFlags(), include_, exclude_)) Add(&disk);
}

void MaskedDeviceFilter::VisitArray(RaidArray& array) {
    if (PassesMasks(array.GetStatus(), include_, exclude_)) Add(&array);
}

MaskedFreeDiskFilter::MaskedFreeDiskFilter(uint32_t include, uint32_t exclude)
    : include_(include), exclude_(exclude) {}

void MaskedFreeDiskFilter::VisitDisk(PhysicalDisk& disk) {
    const uint32_t flags = disk.GetFlags();
    if (PassesMasks(flags, include_, exclude_) && !IsMember(disk) && !(flags & engine::kDiskSpareListExcluded))
        Add(&disk);
}

void TaskArrayFilter::VisitArray(RaidArray& array) {
    const int kind = array.GetArrayKind();
    if (kind != engine::kKindRaid10 && kind != engine::kKindRaid50) {
        if (Takes(array)) Add(&array);
        return;
    }
    for (int i = 0; i < array.GetMemberCount(); ++i)
        if (RaidDevice* member = array.GetMember(i)) member->Accept(*this);
}

bool VerifiableArrayFilter::Takes(const RaidArray& array) const { return array.CanVerify(true); }

bool RebuildableArrayFilter::Takes(const RaidArray& array) const { return array.CanRebuild(); }

}  // namespace pages
