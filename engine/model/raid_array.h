// One array of the model: its record, member objects, transform destination,
// texts, offers and the progress ring of its background task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/progress_history.h"
#include "engine/model/raid_device.h"

namespace engine {

// Array status bits of the record// (the others are with the record in device_records.h)
constexpr uint32_t kArrayRaid6State = 0x2000;
// Any running background task.
constexpr uint32_t kArrayBusy = 0x704;

// Array kinds (from the record's type code and its first present member).
enum ArrayKind : int {
    kKindUnknown = 0,
    kKindRaid0 = 1,
    kKindRaid1 = 2,
    kKindRaid5 = 3,
    kKindRaid6 = 4,
    kKindRaid3 = 5,
    kKindJbod = 7,
    kKindRaid10 = 8,  // RAID 0 over RAID 1 arrays
    kKindRaid01 = 9,  // RAID 1 over RAID 0 arrays
    kKindRaid50 = 10, // RAID 0 over RAID 5 arrays
};

inline bool IsTwoLevelKind(int kind) {
    return kind == kKindRaid10 || kind == kKindRaid01 || kind == kKindRaid50;
}

constexpr int kMaxArrayMembers = 64;

// Status text and keyword bits of an array's status word, by the rules of
// interface level 2 and above and of level 1. progressText stands for the
// build progress, transformText for the expansion progress.
void FormatArrayStatus(uint32_t status, int kind, const std::string& progressText,
                       const std::string& transformText, std::string& text, uint32_t& bits);
void FormatArrayStatusLegacy(uint32_t status, const std::string& progressText,
                             const std::string& transformText, std::string& text, uint32_t& bits);

class RaidArray : public RaidDevice {
public:
    // Reads the array's record and builds its members and transform
    // destination. A device id of 0 builds the "Offline Array" placeholder.
    RaidArray(RaidSystem* owner, uint32_t deviceId);

    int Refresh() override;
    void SetMarked() override;
    void ClearMarked() override;
    bool CanUnplug() override;
    void Accept(DeviceVisitorInterface& visitor) override;
    void GetStatusText(std::string& text, uint32_t& bits, bool useMark) override;
    // Saves the progress ring into ProgressHistory, then destroys what the
    // array owns (member arrays, offline placeholders, the destination).
    ~RaidArray() override;

    uint32_t GetStatus() const { return record_.array.status; }
    uint8_t GetTypeCode() const { return record_.array.raidType; }
    int GetArrayKind() const { return arrayKind_; }
    // Valid and any of the mask bits; a mask of 0 means "busy" (0x704).
    bool HasStatus(uint32_t mask) const;

    int GetMemberCount() const { return static_cast<int>(members_.size()); }
    RaidDevice* GetMember(int index) const;
    RaidDevice* FindMember(uint32_t deviceId) const;
    // The disk is a member of this array or of one of its member arrays.
    bool UsesDisk(uint32_t diskId) const;
    // Lists the device as the next member; a member array gets this array as
    // its parent. -1 for null or when the member list is full.
    int AddMember(RaidDevice* device);
    RaidArray* GetTransformTarget() const { return transformTarget_.get(); }
    RaidArray* GetParent() const { return parent_; }

    bool CanDelete() const { return valid_ && canDelete_; }
    bool CanRename() const { return valid_ && canRename_; }
    bool CanRebuild() const;
    bool CanAddDisk() const;
    bool CanStop() const;
    bool CanInitialize() const;
    bool CanVerify(bool ignoreRunningTask) const;
    bool CanTransform() const;
    bool IsParentDisabled() const;
    bool IsParentBusy(uint32_t mask) const;

    // The running task's progress in hundredths of a percent, -1 when none.
    int GetProgress() const;
    // Estimate from the two newest samples; -1 when it cannot be estimated.
    int64_t GetRemainingSeconds() const;
    // Adds a sample at the current tick count.
    void SampleProgress();
    // The same with a given millisecond tick count.
    void SampleProgressAt(uint32_t tick);
    void ClearProgress();

    bool IsProgressRingEmpty() const { return ringIndex_ < 0; }
    void GetProgressRing(ProgressRecord& record) const;
    void SetProgressRing(const ProgressRecord& record);

    const std::string& GetRaidTypeText() const { return raidTypeText_; }
    const std::string& GetStripeText() const { return stripeText_; }
    const std::string& GetBuildProgressText() const { return buildProgressText_; }
    const std::string& GetTransformProgressText() const { return transformProgressText_; }
    const std::string& GetCachePolicyText() const { return cachePolicyText_; }
    const std::string& GetSectorSizeText() const { return sectorSizeText_; }

    // Sectors one member contributes (set by MemberCapacityVisitor; 0 while
    // unset). A disabled array has no member capacity at all: no disk
    // qualifies as its replacement.
    uint64_t GetMemberCapacity() const { return memberCapacity_; }
    bool IsMemberCapacityDisabled() const { return memberCapacityDisabled_; }
    void SetMemberCapacity(uint64_t sectors) {
        memberCapacity_ = sectors;
        memberCapacityDisabled_ = false;
    }
    void SetMemberCapacityDisabled() {
        memberCapacity_ = 0;
        memberCapacityDisabled_ = true;
    }
    // A device of this many sectors can stand in for one member.
    bool QualifiesForMemberCapacity(uint64_t sectors) const {
        return !memberCapacityDisabled_ && sectors >= memberCapacity_;
    }

private:
    RaidArray(RaidSystem* owner, uint32_t deviceId, int depth);
    void Build();
    void BuildMembers();
    bool IsCodeRebuildable() const;
    bool HasAnyStatus(uint32_t bits) const { return (record_.array.status & bits) != 0; }
    RaidArray* FindParentArray() const;
    void SampleMembers(uint32_t tick);
    void AddSample(uint32_t tick, uint32_t value);

    // Member objects in member order. Disks are the model's (owned by the
    // disk list); member arrays and offline placeholders are owned here.
    std::vector<RaidDevice*> members_;
    std::vector<std::unique_ptr<RaidDevice>> ownedMembers_;
    bool canDelete_ = false;
    bool canRename_ = false;
    int arrayKind_ = kKindUnknown;
    uint32_t sampleTimes_[kProgressRingSize] = {};
    uint32_t sampleValues_[kProgressRingSize] = {};
    int ringIndex_ = -1;
    std::unique_ptr<RaidArray> transformTarget_;
    RaidArray* parent_ = nullptr;
    std::string raidTypeText_;
    std::string stripeText_;
    std::string buildProgressText_;
    std::string transformProgressText_;
    std::string cachePolicyText_;
    std::string sectorSizeText_;
    uint64_t memberCapacity_ = 0;
    bool memberCapacityDisabled_ = false;
    // How deep this object sits below its top-level array: records that name
    // each other in a loop stop being followed instead of recursing forever.
    int depth_ = 0;
};

}  // namespace engine
