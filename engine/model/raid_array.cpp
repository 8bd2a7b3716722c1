/*
 * Models one array: it forms the texts of its record, builds the tree of its members, decides
 * which operations may be offered, and samples progress to estimate the time left. Construction
 * runs Refresh and then Build, which takes back the progress ring kept under the array's id, sets
 * the delete and rename rights, and constructs member arrays and a transformation target
 * recursively, while disks are looked up in the owning system. Destruction hands the ring back to
 * ProgressHistory, so samples pass from one object to its successor. Status texts use the record
 * of the last Refresh, whereas each progress sample reads the record anew.
 */
#include "engine/model/raid_array.h"

#include <cstdio>
#include <cstring>

#include "engine/device/device_api.h"
#include "engine/model/device_visitor.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "platform/os/thread.h"

namespace engine {

namespace {

// Records that name each other in a loop (an array as its own member or
// destination) would otherwise recurse without end; real nesting is at most
// a two-level array with a transform destination that is two-level too.
constexpr int kMaxNesting = 6;

void AddStatusPart(std::string& text, const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
}

std::string WithProgress(const char* words, const std::string& progress) {
    return std::string(words) + " " + progress;
}

bool ReadRecord(uint32_t id, DeviceInfoV4& record) {
    std::memset(&record, 0, sizeof(record));
    return ApiGetDeviceInfoV4(0, id, &record) == 0;
}

std::string Percent(uint32_t hundredths) {
    char buffer[32];
    // Hundredths are cut, not rounded: 4567 gives "45%", and 9999 still gives "99%".
    std::snprintf(buffer, sizeof(buffer), "%d%%", static_cast<int>(hundredths / 100));
    return buffer;
}

// Step 2 of both rule sets: expansion adds its text and the rules go on.
void AddTransformPart(uint32_t status, const std::string& transformText, std::string& text,
                      uint32_t& bits) {
    // A transformation under way hides the need for one, so at most one of 0x400 and 0x800 is set.
    if (status & kArrayTransforming) {
        AddStatusPart(text, WithProgress("Expanding/Migrating", transformText));
        bits |= 0x400;
    } else if (status & kArrayNeedsMigrating) {
        AddStatusPart(text, "Expanding/Need Migrating");
        bits |= 0x800;
    }
}

// Returns true when it added a part (and the rules stop).
bool AddInitializationPart(uint32_t status, const std::string& progressText, std::string& text,
                           uint32_t& bits) {
    // This flag decides what kArrayRebuilding means: with it, the array is being initialized in
    // the background; without it, the callers report a real rebuild.
    if (!(status & kArrayInitialization)) return false;
    if (status & kArrayInitializing) {
        AddStatusPart(text, WithProgress("Initializing (Foreground)", progressText));
        bits |= 0x200;
    } else if (status & kArrayRebuilding) {
        AddStatusPart(text, WithProgress("Initializing (Background)", progressText));
        bits |= 0x200;
    } else {
        AddStatusPart(text, "Uninitialized");
        bits |= 0x2;
    }
    return true;
}

void FinishStatus(uint32_t status, const std::string& progressText, std::string& text,
                  uint32_t& bits) {
    if (status & kArrayVerifying) {
        AddStatusPart(text, WithProgress("Verifying", progressText));
        bits |= 0x100;
        return;
    }
    // "Normal" stands only when no rule added a part, so a healthy array under expansion shows the
    // expansion alone.
    if (text.empty()) text = "Normal";
}

// Both status forms open alike: a disabled array shows nothing else, and a
// transformation under way comes first. True when the text is complete.
bool StartArrayStatus(uint32_t status, const std::string& transformText, std::string& text, uint32_t& bits) {
    text.clear();
    bits = 0;
    if (status & kArrayDisabled) {
        AddStatusPart(text, "Disabled");
        bits |= 0x8;
        return true;
    }
    AddTransformPart(status, transformText, text, bits);
    return false;
}

// By the type codes Refresh names, 2 to 5 are RAID 1, 5, 6 and 3; RAID 0 (1) and JBOD (7) fall
// outside.
bool IsRebuildableCode(uint8_t code) { return (code >= 2 && code <= 5) || (code >= 8 && code <= 10); }

}  // namespace

// The order of the rules decides what is shown, since most of them end the text. A RAID 6 array
// that is critical, degraded and rebuilding at "45%" gives "Critical, Rebuilding 45%" and bits
// 0x90.
void FormatArrayStatus(uint32_t status, int kind, const std::string& progressText,
                       const std::string& transformText, std::string& text, uint32_t& bits) {
    if (StartArrayStatus(status, transformText, text, bits)) return;
    if (status & kArrayCritical) {
        AddStatusPart(text, "Critical");
        bits |= 0x10;
        // A critical RAID 6 array still has redundancy left and goes on to
        // show its rebuild.
        if (kind != kKindRaid6) return;
    }
    if (status & kArrayDegraded) {
        if (status & kArrayRebuilding) {
            AddStatusPart(text, WithProgress("Rebuilding", progressText));
            bits |= 0x80;
        } else {
            // The word is the same as for the critical flag but the bit differs: 0x10 stands for
            // that flag, 0x40 for a degraded array with no rebuild running.
            AddStatusPart(text, "Critical");
            bits |= 0x40;
        }
        return;
    }
    if (AddInitializationPart(status, progressText, text, bits)) return;
    FinishStatus(status, progressText, text, bits);
}

// Unlike the form above, critical ends the text for every kind, and initialization is tested
// before degraded. A degraded array with the initialization and rebuilding flags reads
// "Initializing (Background)" with 0x200 here, but "Rebuilding" with 0x80 there.
void FormatArrayStatusLegacy(uint32_t status, const std::string& progressText,
                             const std::string& transformText, std::string& text, uint32_t& bits) {
    if (StartArrayStatus(status, transformText, text, bits)) return;
    if (status & kArrayCritical) {
        AddStatusPart(text, "Critical");
        bits |= 0x10;
        return;
    }
    if (AddInitializationPart(status, progressText, text, bits)) return;
    if (status & kArrayDegraded) {
        if (status & kArrayRebuilding) {
            AddStatusPart(text, WithProgress("Rebuilding", progressText));
            bits |= 0x80;
        } else if (status & kArrayInitializing) {
            // Reached only when kArrayInitialization is clear, so the text names neither
            // foreground nor background.
            AddStatusPart(text, WithProgress("Initializing", progressText));
            bits |= 0x200;
        } else {
            AddStatusPart(text, "Critical");
            bits |= 0x40;
        }
        return;
    }
    FinishStatus(status, progressText, text, bits);
}

RaidArray::RaidArray(RaidSystem* owner, uint32_t deviceId) : RaidArray(owner, deviceId, 0) {}

RaidArray::RaidArray(RaidSystem* owner, uint32_t deviceId, int depth)
    : RaidDevice(owner, deviceId), depth_(depth) {
    if (Refresh() != 0) return;  // left unrefreshed: the model discards it
    // An offline placeholder has no record, so it gets no members, no rights and no progress ring.
    if (valid_) Build();
}

void RaidArray::Build() {
    ProgressHistory& history = ProgressHistory::Instance();
    // While a rescan is pending the kept ring is dropped before the restore, which would otherwise
    // bring the old samples straight back.
    if (owner_ && owner_->rescanPending && !history.IsEmpty()) {
        history.EraseProgress(deviceId_);
        ClearProgress();
    }
    history.RestoreProgress(*this);

    bool busy = HasStatus(0);
    canDelete_ = IsTopLevel() && !busy;
    // The destination of a running expansion goes with its source.
    if (record_.array.transformDestId == deviceId_) {
        // Deletion is refused only while the source's record can still be read; once the source is
        // gone, the destination follows the ordinary rule above.
        DeviceInfoV4 source;
        if (ReadRecord(record_.array.transformSourceId, source)) canDelete_ = false;
    }
    canRename_ = !busy && !HasAnyStatus(kArrayDisabled | kArrayCritical) && IsTopLevel();

    // At depth 6 an array keeps its texts and rights but gets no members and no target, which is
    // where a loop of records ends.
    if (depth_ >= kMaxNesting) return;
    BuildMembers();

    // Only the source builds the target. A destination whose record names itself as the
    // destination fails the last test, so it does not construct itself again.
    if (IsDeviceId(record_.array.transformDestId) && record_.array.transformSourceId == deviceId_ &&
        record_.array.transformDestId != deviceId_) {
        std::unique_ptr<RaidArray> target(new RaidArray(owner_, record_.array.transformDestId, depth_ + 1));
        // An unreadable target is dropped, leaving transformTarget_ null, as SampleProgressAt
        // expects when there is nothing more to sample.
        if (target->IsValid() && target->IsRefreshed()) transformTarget_ = std::move(target);
    }
}

// members_ holds plain pointers in the order of the record's slots, and ownedMembers_ keeps alive
// those created here. Each slot gets an entry even when its device is missing, because the member
// mask and the names count by slot.
void RaidArray::BuildMembers() {
    int count = record_.array.memberCount;
    if (count > kMaxArrayMembers) count = kMaxArrayMembers;  // the record holds 64 ids
    for (int i = 0; i < count; ++i) {
        uint32_t id = record_.array.memberIds[i];
        if (IsTwoLevelKind(arrayKind_)) {
            std::unique_ptr<RaidArray> member;
            if (IsDeviceId(id) && id != deviceId_) {
                member.reset(new RaidArray(owner_, id, depth_ + 1));
                // A member whose record cannot be read is held as offline,
                // so the member numbering stays that of the record.
                if (!member->IsRefreshed()) member.reset();
            }
            if (member) {
                char prefix[32];
                std::snprintf(prefix, sizeof(prefix), "Member %d of ", i + 1);
                // The second member of "Data" is shown as Member 2 of "Data", in place of the name
                // its own Refresh took from the record.
                member->SetDisplayName(prefix + ("\"" + displayName_ + "\""));
            } else {
                member.reset(new RaidArray(owner_, 0, depth_ + 1));
            }
            RaidDevice* device = member.get();
            // Ownership moves only after the array has accepted the pointer; a refused member is
            // destroyed at the end of this pass. The move does not relocate the object, so the
            // stored pointer stays good.
            if (AddMember(device) >= 0) ownedMembers_.push_back(std::move(member));
        } else {
            RaidDevice* disk = owner_ ? owner_->FindDisk(id) : nullptr;
            if (disk) {
                AddMember(disk);
            } else {
                // Every missing disk gets a placeholder of its own, also when there is no owner to
                // look the disk up in.
                std::unique_ptr<RaidDevice> placeholder(new PhysicalDisk(owner_, 0));
                if (AddMember(placeholder.get()) >= 0) ownedMembers_.push_back(std::move(placeholder));
            }
        }
    }
}

RaidArray::~RaidArray() {
    // Member arrays save their own rings as they are destroyed with
    // ownedMembers_; disks are the model's and are left alone.
    if (valid_ && refreshed_) ProgressHistory::Instance().SaveProgress(*this);
}

int RaidArray::Refresh() {
    kind_ = kDeviceKindArray;
    if (!valid_) {
        record_.array.status |= kArrayDisabled;
        refreshed_ = true;
        displayName_ = "Offline Array";
        return 0;
    }
    DeviceInfoV4 record;
    // A failed read or a record of another kind returns before anything is replaced, so the
    // earlier record and texts survive.
    if (!ReadRecord(deviceId_, record) || record.kind != kDeviceKindArray) return -1;
    record_ = record;
    refreshed_ = true;
    displayName_ = FixedText(record_.array.name);

    // RAID 0 and RAID 1 arrays built of arrays are the two-level types; the
    // first present member tells which.
    DeviceInfoV4 firstMember;
    bool overArrays = false;
    uint8_t firstMemberType = 0;
    int count = record_.array.memberCount < kMaxArrayMembers ? record_.array.memberCount : kMaxArrayMembers;
    if (record_.array.raidType == 1 || record_.array.raidType == 2) {
        for (int i = 0; i < count; ++i) {
            uint32_t id = record_.array.memberIds[i];
            // Empty slots are skipped, but the first slot with a valid id settles the question. If
            // that member cannot be read, the array counts as a plain RAID 0 or RAID 1.
            if (!IsDeviceId(id)) continue;
            if (ReadRecord(id, firstMember) && firstMember.kind == kDeviceKindArray) {
                overArrays = true;
                firstMemberType = firstMember.array.raidType;
            }
            break;
        }
    }
    switch (record_.array.raidType) {
        case 1:
            // A stripe over arrays is RAID 5/0 only when the first present member is RAID 5 (code
            // 3); members of any other type make it RAID 1/0.
            if (overArrays && firstMemberType == 3) {
                raidTypeText_ = "RAID 5/0";
                arrayKind_ = kKindRaid50;
            } else if (overArrays) {
                raidTypeText_ = "RAID 1/0";
                arrayKind_ = kKindRaid10;
            } else {
                raidTypeText_ = "RAID 0";
                arrayKind_ = kKindRaid0;
            }
            break;
        case 2:
            raidTypeText_ = overArrays ? "RAID 0/1" : "RAID 1";
            arrayKind_ = overArrays ? kKindRaid01 : kKindRaid1;
            break;
        case 3: raidTypeText_ = "RAID 5"; arrayKind_ = kKindRaid5; break;
        case 4: raidTypeText_ = "RAID 6"; arrayKind_ = kKindRaid6; break;
        case 5: raidTypeText_ = "RAID 3"; arrayKind_ = kKindRaid3; break;
        case 7: raidTypeText_ = "JBOD"; arrayKind_ = kKindJbod; break;
        // An unknown type passes its raw code on as the kind, and later tests on arrayKind_ then
        // judge that code.
        default: raidTypeText_ = "Unknown"; arrayKind_ = record_.array.raidType; break;
    }

    FormatCapacity(record_.capacity, capacityText_);

    stripeText_.clear();
    switch (arrayKind_) {
        case kKindRaid0: case kKindRaid5: case kKindRaid6: case kKindRaid3:
        case kKindRaid10: case kKindRaid01: case kKindRaid50: {
            int code = record_.array.stripeCode;
            // Codes 1..32 give a representable power of two; others are not
            // a stripe size at all.
            if (code >= 1 && code <= 32) {
                char buffer[32];
                // Code 7 gives 1 shifted by 6, or "64k". The shift is done in 64 bits because code
                // 32 shifts by 31, which a signed 32-bit int cannot hold.
                std::snprintf(buffer, sizeof(buffer), "%lluk", 1ull << (code - 1));
                stripeText_ = buffer;
            }
            break;
        }
        default: break;
    }

    sectorSizeText_.clear();
    DriverCapabilitiesV2 caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.base.size = kDriverCapabilitiesSizeWord;
    // Without this capability the code is not looked at and the text stays empty, so a 0 in the
    // record is not presented as 512B.
    if (ApiGetDriverCapabilitiesV2(0, &caps) == 0 && (caps.base.flags & kCapArraySectorSize)) {
        switch (record_.array.sectorSizeCode) {
            case 0: sectorSizeText_ = "512B"; break;
            case 1: sectorSizeText_ = "1K"; break;
            case 2: sectorSizeText_ = "2K"; break;
            case 3: sectorSizeText_ = "4K"; break;
            default: break;
        }
    }

    buildProgressText_.clear();
    transformProgressText_.clear();
    // A two-level array gets no build percentage of its own, while the transformation percentage
    // below applies to every kind.
    if (HasAnyStatus(kArrayRebuilding | kArrayVerifying | kArrayInitializing) &&
        !IsTwoLevelKind(arrayKind_))
        buildProgressText_ = Percent(record_.array.progress);
    if (HasAnyStatus(kArrayTransforming)) transformProgressText_ = Percent(record_.array.transformProgress);

    osName_.clear();
    if (record_.osDiskSecond != 255) FormatOsDiskName(record_.osDiskFirst, record_.osDiskSecond, osName_);

    cachePolicyText_.clear();
    if (owner_ && owner_->cachePolicyMasksValid) {
        switch (record_.cachePolicy) {
            case 0: cachePolicyText_ = "None"; break;
            case 1: cachePolicyText_ = "Write Through"; break;
            case 2: cachePolicyText_ = "Write Back"; break;
            default: break;
        }
    } else {
        // Without valid policy masks the policy is shown only for these kinds, and RAID 5 and RAID
        // 3 must also be top level. A RAID 5 member of a RAID 5/0 array thus shows none, although
        // the outer array does.
        bool hasPolicy = arrayKind_ == kKindRaid6 || arrayKind_ == kKindRaid50 ||
                         ((arrayKind_ == kKindRaid5 || arrayKind_ == kKindRaid3) && IsTopLevel());
        if (hasPolicy && record_.cachePolicy == 1) cachePolicyText_ = "Write Through";
        if (hasPolicy && record_.cachePolicy == 2) cachePolicyText_ = "Write Back";
    }
    return 0;
}

void RaidArray::SetMarked() {
    // Bit i belongs to member slot i, so a mask of 5 marks members 0 and 2. The shift stays below
    // 64 because AddMember refuses more than kMaxArrayMembers members.
    uint64_t mask = record_.array.memberMask;
    for (int i = 0; i < GetMemberCount(); ++i)
        if (members_[i] && ((mask >> i) & 1)) members_[i]->SetMarked();
}

void RaidArray::ClearMarked() {
    uint64_t mask = record_.array.memberMask;
    for (int i = 0; i < GetMemberCount(); ++i)
        if (members_[i] && ((mask >> i) & 1)) members_[i]->ClearMarked();
}

bool RaidArray::CanUnplug() {
    return owner_ && owner_->apiLevel > 1 && valid_ && IsTopLevel() && !HasAnyStatus(0xF04);
}

void RaidArray::Accept(DeviceVisitorInterface& visitor) { visitor.VisitArray(*this); }

void RaidArray::GetStatusText(std::string& text, uint32_t& bits, bool useMark) {
    if (!valid_) {
        text = "Offline";
        bits = 0;
        return;
    }
    uint32_t status = record_.array.status;
    // The mark makes the array read as degraded in this text only; the record keeps its real
    // status.
    if (useMark && marked_) status |= kArrayDegraded;
    // An array without an owner falls to the legacy rules as well.
    if (owner_ && owner_->apiLevel >= 2)
        FormatArrayStatus(status, arrayKind_, buildProgressText_, transformProgressText_, text, bits);
    else
        FormatArrayStatusLegacy(status, buildProgressText_, transformProgressText_, text, bits);
}

bool RaidArray::HasStatus(uint32_t mask) const {
    // A mask of 0 asks for any running task. An offline placeholder answers false for every mask,
    // even though Refresh set its disabled flag.
    if (mask == 0) mask = kArrayBusy;
    return valid_ && (record_.array.status & mask) != 0;
}

RaidDevice* RaidArray::GetMember(int index) const {
    if (index < 0 || index >= GetMemberCount()) return nullptr;
    return members_[index];
}

RaidDevice* RaidArray::FindMember(uint32_t deviceId) const {
    for (RaidDevice* member : members_)
        if (member && member->GetDeviceId() == deviceId) return member;
    return nullptr;
}

bool RaidArray::UsesDisk(uint32_t diskId) const {
    for (RaidDevice* member : members_) {
        if (!member) continue;
        // An array member is searched for its disks and its own id is not compared, so the id of a
        // member array does not count as a disk in use.
        if (member->IsArray() ? static_cast<const RaidArray*>(member)->UsesDisk(diskId)
                              : member->GetDeviceId() == diskId)
            return true;
    }
    return false;
}

// Returns the new slot, or -1 for a null device or a full array, and takes no ownership. Only
// arrays get a back pointer, since disks belong to the model.
int RaidArray::AddMember(RaidDevice* device) {
    if (!device || GetMemberCount() >= kMaxArrayMembers) return -1;
    members_.push_back(device);
    if (device->IsArray()) static_cast<RaidArray*>(device)->parent_ = this;
    return GetMemberCount() - 1;
}

// The parent is found through the id in the record, not through parent_. When it is null, the two
// tests below report neither disabled nor busy, so a missing parent blocks nothing.
RaidArray* RaidArray::FindParentArray() const {
    if (!owner_ || !IsDeviceId(record_.parentId)) return nullptr;
    return owner_->FindArray(record_.parentId);
}

bool RaidArray::IsParentDisabled() const {
    RaidArray* parent = FindParentArray();
    return parent && (parent->GetStatus() & kArrayDisabled);
}

bool RaidArray::IsParentBusy(uint32_t mask) const {
    RaidArray* parent = FindParentArray();
    return parent && parent->HasStatus(mask);
}

bool RaidArray::IsCodeRebuildable() const { return IsRebuildableCode(record_.array.raidType); }

bool RaidArray::CanRebuild() const {
    if (!valid_ || IsParentDisabled() || IsParentBusy(0xC00)) return false;
    bool busy = HasStatus(0);
    // The ordinary case: a degraded array of a type with redundancy, with no task running on it.
    if (!HasAnyStatus(0x9) && !busy && HasAnyStatus(kArrayDegraded) && !HasAnyStatus(0x1800) &&
        IsCodeRebuildable())
        return true;
    // RAID 6 (type 4) may also be rebuilt while critical, but only with all three flags set;
    // comparing with the whole mask rejects an array that has just one or two of them.
    uint32_t raid6Rebuild = kArrayCritical | kArrayRaid6State | kArrayDegraded;
    return !HasAnyStatus(kArrayDisabled) && !busy && (record_.array.status & raid6Rebuild) == raid6Rebuild &&
           !HasAnyStatus(0x1800) && record_.array.raidType == 4;
}

bool RaidArray::CanAddDisk() const {
    if (!valid_ || IsParentDisabled() || IsParentBusy(0xE00)) return false;
    // Adding a disk is offered for a critical array only; one that is merely degraded is left to
    // CanRebuild.
    return IsCodeRebuildable() && HasAnyStatus(kArrayCritical) && !HasAnyStatus(0xF04);
}

bool RaidArray::CanStop() const {
    if (!HasStatus(0)) return false;
    // Other tasks of these two kinds run in the member arrays, which is also where
    // SampleProgressAt reads them, so the outer array has only a transformation or an
    // initialization to stop.
    if ((arrayKind_ == kKindRaid10 || arrayKind_ == kKindRaid50) &&
        !HasAnyStatus(kArrayTransforming | kArrayInitialization))
        return false;
    // A transformation is stopped at its source; the destination gets no permission from this
    // line.
    if (HasAnyStatus(kArrayTransforming) && record_.array.transformSourceId == deviceId_) return true;
    if (HasAnyStatus(kArrayRebuilding) && !HasAnyStatus(kArrayInitialization)) return true;
    // With the initialization flag a rebuild is really a background initialization, which is
    // stopped at the top level only, while the real rebuild above may be stopped on a member too.
    if (HasAnyStatus(kArrayRebuilding) && HasAnyStatus(kArrayInitialization) && IsTopLevel()) return true;
    if (HasAnyStatus(kArrayInitializing) && IsTopLevel()) return true;
    return HasAnyStatus(kArrayVerifying);
}

bool RaidArray::CanInitialize() const {
    if (!valid_ || !IsTopLevel()) return false;
    // These are the ranges of IsRebuildableCode applied to the kind rather than the raw type, so a
    // stripe over arrays is judged as a two-level array and not as type 1.
    bool kindOk = (arrayKind_ >= 2 && arrayKind_ <= 5) || (arrayKind_ >= 8 && arrayKind_ <= 10);
    return kindOk && HasAnyStatus(kArrayInitialization) && !HasAnyStatus(kArrayNeedsMigrating) &&
           !HasAnyStatus(0x9) && !HasStatus(0);
}

bool RaidArray::CanVerify(bool ignoreRunningTask) const {
    if (!valid_ || IsParentDisabled() || IsParentBusy(0xC00)) return false;
    bool yes = false;
    if (IsCodeRebuildable() && !HasAnyStatus(0x180B)) {
        yes = true;
    } else if (record_.array.raidType == 4) {
        // RAID 6 gets here only when a flag of the first test stood in the way. It may be verified
        // with both flags set or with neither; exactly one of them rules it out.
        bool both = (record_.array.status & (kArrayRaid6State | kArrayCritical)) ==
                    (kArrayRaid6State | kArrayCritical);
        bool neither = !HasAnyStatus(kArrayRaid6State | kArrayCritical);
        yes = (both || neither) && !HasAnyStatus(0x1803);
    }
    // ignoreRunningTask lifts this test alone; the state and the parent must still allow a
    // verification.
    if (!ignoreRunningTask && HasStatus(0)) return false;
    return yes;
}

bool RaidArray::CanTransform() const {
    if (!valid_ || !owner_ || owner_->apiLevel <= 1 || !IsTopLevel() || HasAnyStatus(0x705))
        return false;
    // With no migration waiting, a new one may start. Otherwise the waiting one can go on only if
    // its destination is another array whose record can still be read.
    if (!HasAnyStatus(kArrayNeedsMigrating)) return true;
    uint32_t dest = record_.array.transformDestId;
    if (dest == deviceId_ || !IsDeviceId(dest)) return false;
    DeviceInfoV4 target;
    return ReadRecord(dest, target);
}

int RaidArray::GetProgress() const {
    if (!HasStatus(0)) return -1;
    DeviceInfoV4 record;
    // The stored status only decides whether to ask; the figure comes from a fresh record. A task
    // that ended since the last Refresh therefore gives -1, not its last value.
    if (!ReadRecord(deviceId_, record)) return -1;
    if (record.array.status & (kArrayRebuilding | kArrayVerifying | kArrayInitializing))
        return static_cast<int>(record.array.progress);
    if (record.array.status & kArrayTransforming) return static_cast<int>(record.array.transformProgress);
    return -1;
}

// Extends the pace between the two newest samples to 100%. From 2000 to 2100 hundredths in 5000 ms
// leaves 7900 * 5000 / (100 * 1000) = 395 seconds. The result is -1 when no estimate is possible.
int64_t RaidArray::GetRemainingSeconds() const {
    if (ringIndex_ < 0) return -1;
    int n = ringIndex_;
    // Adding the size less one steps back without going negative: the slot before 0 is 19.
    int p = (n + kProgressRingSize - 1) % kProgressRingSize;
    uint32_t tn = sampleTimes_[n], tp = sampleTimes_[p];
    uint32_t vn = sampleValues_[n], vp = sampleValues_[p];
    // A time of 0 marks an unused slot, so a ring with a single sample gives no estimate.
    if (tp == 0 || tn <= tp) return -1;
    // A value that fell (a restarted task) or one past 100% says nothing
    // about the time left.
    if (vn <= vp || vn > 10000) return -1;
    // The product needs 64 bits: with nearly all the work left, samples about 430 seconds apart
    // already exceed 32 bits.
    uint64_t left = static_cast<uint64_t>(10000 - vn) * (tn - tp);
    return static_cast<int64_t>(left / (static_cast<uint64_t>(vn - vp) * 1000u));
}

// The tick is cut to 32 bits and wraps after about 49.7 days, which AddSample detects as a time
// that went backwards.
void RaidArray::SampleProgress() { SampleProgressAt(static_cast<uint32_t>(os::GetTickCount64())); }

void RaidArray::SampleMembers(uint32_t tick) {
    for (RaidDevice* member : members_)
        if (member && member->IsArray()) static_cast<RaidArray*>(member)->SampleProgressAt(tick);
}

void RaidArray::AddSample(uint32_t tick, uint32_t value) {
    uint32_t previous = ringIndex_ >= 0 ? sampleTimes_[ringIndex_] : 0;
    if (ringIndex_ >= 0 && tick < previous) {
        // The tick counter wrapped: the old samples cannot be compared.
        ClearProgress();
        ringIndex_ = 0;
        // A tick of 0 is stored as 1, because 0 would mark the slot as unused.
        sampleTimes_[0] = tick ? tick : 1;
        sampleValues_[0] = value;
        return;
    }
    // An empty ring (-1) starts at slot 0, and after slot 19 the oldest sample is overwritten.
    ringIndex_ = (ringIndex_ + 1) % kProgressRingSize;
    sampleTimes_[ringIndex_] = tick;
    sampleValues_[ringIndex_] = value;
}

void RaidArray::SampleProgressAt(uint32_t tick) {
    if (!HasStatus(0)) {
        // An idle array drops its samples, so the next task is not measured against the previous
        // one.
        if (!IsProgressRingEmpty()) ClearProgress();
        return;
    }
    if ((arrayKind_ == kKindRaid10 || arrayKind_ == kKindRaid50) && !HasAnyStatus(kArrayTransforming)) {
        // The work is done in the member arrays, each of which keeps its own ring; one tick is
        // passed down so that their samples share a time.
        SampleMembers(tick);
        return;
    }
    int progress = GetProgress();
    if (progress < 0) {
        ClearProgress();
        return;
    }
    uint32_t value = static_cast<uint32_t>(progress);
    // Only a changed value is stored, so the two newest samples differ and their distance is the
    // time one step took. Storing repeated values would leave GetRemainingSeconds without an
    // estimate between steps.
    if (IsProgressRingEmpty() || value != sampleValues_[ringIndex_]) AddSample(tick, value);
    if (transformTarget_) transformTarget_->SampleProgressAt(tick);
}

void RaidArray::ClearProgress() {
    ringIndex_ = -1;
    // The times must be zeroed along with the index, since GetRemainingSeconds recognizes an
    // unused slot by its 0.
    std::memset(sampleTimes_, 0, sizeof(sampleTimes_));
    std::memset(sampleValues_, 0, sizeof(sampleValues_));
}

void RaidArray::GetProgressRing(ProgressRecord& record) const {
    record.arrayId = deviceId_;
    record.ringIndex = ringIndex_;
    std::memcpy(record.times, sampleTimes_, sizeof(sampleTimes_));
    std::memcpy(record.values, sampleValues_, sizeof(sampleValues_));
}

void RaidArray::SetProgressRing(const ProgressRecord& record) {
    ringIndex_ = record.ringIndex;
    // The index is later used as a subscript without another check, so one outside 0 to 19 is
    // taken as an empty ring.
    if (ringIndex_ < -1 || ringIndex_ >= kProgressRingSize) ringIndex_ = -1;
    std::memcpy(sampleTimes_, record.times, sizeof(sampleTimes_));
    std::memcpy(sampleValues_, record.values, sizeof(sampleValues_));
}

}  // namespace engine
