#include "engine/arrays/array_create.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/arrays/array_name_visitors.h"
#include "engine/base/text_format.h"
#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

// Ties a level's request code to its display text, its default-name prefix and the index of its
// member limit in the model's maxMembers.
struct TypeRow {
    uint8_t code;
    const char* text;
    const char* prefix;
    int memberWord;  // MaxMembersIndex
};

// Each prefix is seven characters long, JBOD's being padded with underscores, so an
// eight-character name has room for exactly one more. GetDefaultArrayName depends on that width.
const TypeRow kTypes[] = {
    {kCreateRaid0, "RAID 0", "RAID_0_", kMaxMembersRaid0},
    {kCreateRaid1, "RAID 1", "RAID_1_", kMaxMembersRaid1},
    {kCreateRaid5, "RAID 5", "RAID_5_", kMaxMembersRaid5},
    {kCreateRaid6, "RAID 6", "RAID_6_", kMaxMembersRaid6},
    {kCreateRaid3, "RAID 3", "RAID_3_", kMaxMembersRaid3},
    {kCreateJbod, "JBOD", "JBOD___", kMaxMembersJbod},
    {kCreateRaid10, "RAID 1/0", "RAID10_", kMaxMembersRaid10},
    {kCreateRaid01, "RAID 0/1", "RAID01_", kMaxMembersRaid01},
    {kCreateRaid50, "RAID 5/0", "RAID50_", kMaxMembersRaid50},
};

// Null for a code outside the table; the callers then fall back to a limit of 16, an empty text or
// the prefix "Unknown".
const TypeRow* FindType(uint8_t code) {
    for (const TypeRow& row : kTypes)
        if (row.code == code) return &row;
    return nullptr;
}

// The smallest array a new array may be: 100 MB.
constexpr uint64_t kMinCapacitySectors = 195312;
// Written out rather than derived, because SectorsToMb rounds down: 195312 sectors are 99,999,744
// bytes, which would come out as 99.
constexpr uint64_t kMinCapacityMb = 100;
// Member lists nest two levels deep; the bound stops records that name each
// other in a loop.
constexpr int kMaxListDepth = 4;

constexpr const char* kNoDiskText = "Disk does not exist.";

// Null when the members may form one array as far as controllers go.
const char* ControllerRuleText(const RaidSystem& model, const uint32_t* ids, int count) {
    // With one controller, or with arrays allowed to span controllers, the loop is skipped, and
    // with it the check that each id names a disk.
    if (model.crossControllerArrays || model.GetControllerCount() < 2 || count <= 0) return nullptr;
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        const PhysicalDisk* disk = model.FindDisk(ids[i]);
        if (!disk) return kNoDiskText;
        int controller = disk->GetControllerIndex();
        // Comparing each disk with the one before it is enough: if every neighbouring pair agrees,
        // all of them do. The first disk has nothing to be compared with.
        if (i > 0 && controller != previous)
            return "You can only create a RAID array with the disks on the same controller.";
        previous = controller;
    }
    return nullptr;
}

// The checks run from cheap to costly: member count, controller rule, then the library's query on
// the disks. The request stays unchanged and the first failure fills the message.
template <typename Request>
bool ValidateCreateCore(RaidSystem& model, const Request& request, std::string& message) {
    int limit = 0;
    bool withinLimit = CheckMaxMembers(model, request.memberCount, request.raidType, limit);
    // The level's limit may exceed the ids this request type can hold. The smaller of the two is
    // reported, and the refusal comes before the id list is read.
    if (request.memberCount > kRequestIdRoom<Request>) {
        withinLimit = false;
        limit = std::min(limit, kRequestIdRoom<Request>);
    }
    if (!withinLimit) {
        message = Format(kMemberLimitText, limit);
        return false;
    }
    int count = RequestMemberCount(request);
    if (const char* text = ControllerRuleText(model, request.memberIds, count)) {
        message = text;
        return false;
    }
    // The library is asked whether the disks can be taken only when the model has safe removal
    // switched on.
    if (!model.safeRemoval) return true;
    int inUse = ApiQueryRemove(0, count, request.memberIds);
    if (inUse < 0) {
        message = "Unknown error occured while checking if device can be removed safely.";
        return false;
    }
    if (inUse == 0) return true;
    std::string model_text;
    // A positive answer is a one-based position in the list: 3 means memberIds[2]. An answer
    // beyond the count, or a disk the model does not know, leaves the quoted name empty instead of
    // reading past the list.
    if (inUse <= count)
        if (const PhysicalDisk* disk = model.FindDisk(request.memberIds[inUse - 1])) model_text = disk->GetModelText();
    message = Format("Disk '%s' can't be removed from the system. It is possible in use.", model_text.c_str());
    return false;
}

// The name's length and characters, and no array bearing it but the one
// of replacedId (0: none), which the new array takes the place of.
bool CheckArrayName(RaidSystem& model, const std::string& name, uint32_t replacedId) {
    if (name.empty() || name.size() > static_cast<size_t>(model.maxNameLength)) {
        model.SetMessage("Array name length error (1--%d).", model.maxNameLength);
        return false;
    }
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-';
        if (!allowed) {
            model.lastMessage = "Array name can only contain ''-'',''_'',letters and numbers.";
            return false;
        }
    }
    ArrayNameMatchVisitor match(name, replacedId);
    model.VisitArrays(match);
    if (match.found) {
        model.lastMessage = "Array name already exists. Please input a different one.";
        return false;
    }
    return true;
}

// Steps shared by every level's request check: the name, the controller
// rule and RAID 1/0 becoming the RAID 1 of mirror pairs the library builds.
template <typename Request>
bool ValidateNameAndController(RaidSystem& model, Request& request, uint32_t replacedId = 0) {
    if (request.memberCount > kRequestIdRoom<Request>) {
        model.SetMessage(kMemberLimitText, kRequestIdRoom<Request>);
        return false;
    }
    if (!CheckArrayName(model, FixedText(request.name), replacedId)) return false;
    if (const char* text = ControllerRuleText(model, request.memberIds, RequestMemberCount(request))) {
        model.SetMessage("%s", text);
        return false;
    }
    if (request.raidType == kCreateRaid10) request.raidType = kCreateRaid1;
    return true;
}

// The disks of a new array, before the capacity query: the first one that
// is named twice, is a spare or has less than a megabyte free is named with
// the reason. An uninitialised or legacy disk gets its room from its
// initialisation.
template <typename Request>
bool ValidateNewDisks(RaidSystem& model, const Request& request) {
    constexpr uint64_t kMinFreeSectors = (1000000 + 511) / 512;
    const int count = RequestMemberCount(request);
    for (int i = 0; i < count; ++i) {
        const uint32_t id = request.memberIds[i];
        const PhysicalDisk* disk = model.FindDisk(id);
        if (!disk) continue;
        const char* reason = nullptr;
        bool twice = false;
        for (int j = 0; j < i; ++j) twice = twice || request.memberIds[j] == id;
        if (twice)
            reason = "is selected twice";
        else if (disk->GetFlags() & kDiskSpare)
            reason = "is a spare disk";
        else if (!(disk->GetFlags() & (kDiskUninitialized | kDiskLegacy)) &&
                 disk->GetRecord().disk.freeCapacity2 < kMinFreeSectors)
            reason = "has no free space";
        if (!reason) continue;
        model.SetMessage("Disk '%s' (Location: %s) %s.", disk->GetDisplayName().c_str(),
                         disk->GetLocationText().c_str(), reason);
        return false;
    }
    return true;
}

// Takes request.capacity in megabytes and leaves it in sectors, so it may run only once per
// request: a second pass would read sectors as megabytes. Zero asks for the maximum. A failed
// capacity query arrives as a maximum of 0 and, with no source array, is refused as below 100 MB.
template <typename Request>
bool ValidateCapacity(RaidSystem& model, uint32_t sourceId, Request& request, uint64_t maxSectors) {
    uint64_t maxMb = SectorsToMb(maxSectors);
    if (request.capacity == 0) request.capacity = maxMb;
    uint64_t minSectors = kMinCapacitySectors;
    uint64_t minMb = kMinCapacityMb;
    // With a source array, its own capacity replaces the 100 MB floor, since the target has to
    // hold at least as much.
    if (IsDeviceId(sourceId)) {
        RaidArray* source = model.FindArray(sourceId);
        if (!source) return false;
        minSectors = source->GetRecord().capacity;
        minMb = SectorsToMb(minSectors);
    }
    if (maxMb < minMb) {
        model.SetMessage("The target array's capacity(%lluM) must be larger than the source one(%lluM). Need more disks.",
                         static_cast<unsigned long long>(maxMb), static_cast<unsigned long long>(minMb));
        return false;
    }
    if (request.capacity > maxMb || request.capacity < minMb) {
        model.SetMessage("Capacity not in the range %llu(M) to %llu(M).", static_cast<unsigned long long>(minMb),
                         static_cast<unsigned long long>(maxMb));
        return false;
    }
    // The two ends of the range get their exact sector counts, because megabytes lost the
    // remainder. A maximum of 1953525168 sectors shows as 1000204 MB; converted back it would be
    // 1953523437, which is 1731 sectors short. Values in between are multiplied before the shift
    // by 9 (division by 512) to keep precision. When both ends are equal, the maximum wins.
    if (request.capacity == maxMb)
        request.capacity = maxSectors;
    else if (request.capacity == minMb)
        request.capacity = minSectors;
    else
        request.capacity = request.capacity * 1000000 >> 9;
    return true;
}

// What the library's capacity query is asked with: the shapes it knows.
template <typename Request>
void AdaptForCapacity(const RaidSystem& model, Request& copy) {
    // Cache options are passed on only when the model's policy masks are valid; otherwise they are
    // cleared.
    auto optionRule = [&] {
        if (!model.cachePolicyMasksValid) copy.options = 0;
    };
    switch (copy.raidType) {
        case kCreateJbod:
            copy.blockByte = 0;
            optionRule();
            break;
        case kCreateRaid0: optionRule(); break;
        case kCreateRaid10: copy.raidType = kCreateRaid1; break;  // as validation does
        case kCreateRaid01:
            copy.options = 0;
            copy.raidType = kCreateRaid1;
            break;
        case kCreateRaid50: copy.raidType = kCreateRaid0; break;
        default: break;
    }
}

// RAID 1/0 needs no case here because validation has already made it RAID 1. The request itself is
// edited, so what follows sees the library's type and not the one the user chose.
void AdaptForCreate(const RaidSystem& model, CreateArrayParams& request) {
    switch (request.raidType) {
        case kCreateRaid0:
            if (!model.cachePolicyMasksValid) request.options = 0;
            break;
        case kCreateJbod: request.blockByte = 0; break;
        case kCreateRaid01:
            request.options = 0;
            request.raidType = kCreateRaid1;
            break;
        case kCreateRaid50: request.raidType = kCreateRaid0; break;  // the block byte carries the groups
        default: break;
    }
}

// Unlike the older request, this one keeps its options for every level; only the type and JBOD's
// block byte are adjusted.
void AdaptForCreate(const RaidSystem&, CreateArrayParamsV3& request) {
    switch (request.raidType) {
        case kCreateJbod: request.blockByte = 0; break;
        case kCreateRaid01: request.raidType = kCreateRaid1; break;
        case kCreateRaid50: request.raidType = kCreateRaid0; break;
        default: break;
    }
}

// Below API level 1 the request is copied field by field into the oldest record, without its
// capacity. CreateArray has by then refused more members than that record lists, so copying the
// fixed-size id array drops none of them.
uint32_t CallCreate(RaidSystem& model, CreateArrayParams& request) {
    if (model.apiLevel >= 1) return ApiCreateArrayV2(0, &request);
    CreateArrayParamsV1 v1;
    std::memset(&v1, 0, sizeof v1);
    v1.raidType = request.raidType;
    v1.memberCount = request.memberCount;
    v1.blockByte = request.blockByte;
    v1.options = request.options;
    std::memcpy(v1.name, request.name, sizeof v1.name);
    std::memcpy(v1.memberIds, request.memberIds, sizeof v1.memberIds);
    return ApiCreateArray(0, &v1);
}

uint32_t CallCreate(RaidSystem&, CreateArrayParamsV3& request) { return ApiCreateArrayV3(0, &request); }

// Steps 2 to 9 of both create calls, once validation has passed.
template <typename Request>
uint32_t CreateValidated(RaidSystem& model, Request& request, bool longSuccessEvent) {
    // Clears text left from before, so the message after the call belongs to this creation.
    model.lastMessage.clear();
    AdaptForCreate(model, request);
    CreateResult result;
    result.id = CallCreate(model, request);
    result.memberIds = request.memberIds;
    result.memberCount = RequestMemberCount(request);
    result.failedType = FailedTypeOf(request);
    // Controllers count from 0 in the model and from 1 in events; the first member's controller
    // stands for the whole array.
    result.controllerNumber = static_cast<uint8_t>(GetDeviceController(request.memberIds[0]) + 1);
    result.longSuccessEvent = longSuccessEvent;
    return FinishCreate(model, result, "%s Array '%s' has been created successfully (%s).",
                        "Failed to create %s array.");
}

// The number is shared through all nesting levels and advances only for disks. Two sub-arrays of
// two disks each give Disk 1 to Disk 4, not 1, 2, 1, 2. Ids that match neither a disk nor an array
// use up no number.
void AppendMemberList(const RaidSystem& model, const uint32_t* ids, int count, int& number, std::string& text,
                      int depth) {
    for (int i = 0; i < count; ++i) {
        uint32_t id = ids[i];
        if (!IsDeviceId(id)) continue;
        std::string part;
        if (const PhysicalDisk* disk = model.FindDisk(id)) {
            part = Format("Disk %d:%s, %s", number, disk->GetModelText().c_str(), disk->GetLocationText().c_str());
            ++number;
        } else if (const RaidArray* array = model.FindArray(id); array && depth < kMaxListDepth) {
            // The count comes from a device record, so it is capped at the length of the record's
            // id list before the recursion reads it.
            const DeviceInfoArray& record = array->GetRecord().array;
            AppendMemberList(model, record.memberIds, std::min<int>(record.memberCount, kMaxArrayMembers), number,
                             part, depth + 1);
        }
        // Skipping empty parts keeps stray separators out of the text.
        if (part.empty()) continue;
        if (!text.empty()) text += "; ";
        text += part;
    }
}

}  // namespace

// Decimal megabytes from 512-byte sectors, rounded down, so converting back can give fewer sectors
// than went in.
uint64_t SectorsToMb(uint64_t sectors) { return sectors * 512 / 1000000; }

int MaxMembersOfType(const RaidSystem& model, uint8_t raidType) {
    const TypeRow* row = FindType(raidType);
    return row ? static_cast<int>(model.maxMembers[row->memberWord]) : 16;
}

// Success means that the reloaded model contains the returned id; an id alone is not enough. The
// success format receives level, name and member list in that order, the failure format only the
// level. The ids in the result must remain readable after the reload.
uint32_t FinishCreate(RaidSystem& model, const CreateResult& result, const char* successFormat,
                      const char* failureFormat) {
    model.Reload();
    RaidArray* array = IsDeviceId(result.id) ? model.FindArray(result.id) : nullptr;
    char level;
    if (array) {
        std::string members;
        int number = 1;
        model.BuildMemberListText(result.memberIds, result.memberCount, number, members);
        model.SetMessage(successFormat, array->GetRaidTypeText().c_str(), array->GetDisplayName().c_str(),
                         members.c_str());
        level = 'I';
    } else {
        model.SetMessage(failureFormat, CreateTypeText(result.failedType));
        level = 'E';
    }
    // The event's ring road reloads the model: only copies cross it.
    const std::string text = model.GetLastMessage();
    if (level == 'I' && result.longSuccessEvent)
        model.AddLongEvent(result.controllerNumber, level, text.c_str());
    else
        model.AddEvent(result.controllerNumber, level, text.c_str());
    // The pointer is only tested for null here, not followed, since adding the event may have
    // rebuilt the model.
    return array ? result.id : 0;
}

// The limit is filled in on success as well, so callers can quote it or lower it further.
bool CheckMaxMembers(const RaidSystem& model, int count, uint8_t raidType, int& limit) {
    limit = MaxMembersOfType(model, raidType);
    return count <= limit;
}

const char* CreateTypeText(uint8_t raidType) {
    const TypeRow* row = FindType(raidType);
    return row ? row->text : "";
}

const char* DefaultNamePrefix(uint8_t raidType) {
    const TypeRow* row = FindType(raidType);
    return row ? row->prefix : "Unknown";
}

bool RaidSystem::ValidateCreate(const CreateArrayParams& request, std::string& message) {
    return ValidateCreateCore(*this, request, message);
}

bool RaidSystem::ValidateCreateV3(const CreateArrayParamsV3& request, std::string& message) {
    return ValidateCreateCore(*this, request, message);
}

bool RaidSystem::ValidateArrayName(const std::string& name) { return CheckArrayName(*this, name, 0); }

void RaidSystem::GetDefaultArrayName(uint8_t raidType, std::string& name) {
    // A limit of eight leaves one character after the seven of the prefix, so number 11 becomes
    // the letter B (11 + 55 = 66), as in "RAID_5_B".
    bool shortNames = maxNameLength == 8;
    ArrayNameNumberCollector collector(raidType, shortNames);
    VisitArrays(collector);
    std::vector<uint32_t>& taken = collector.numbers;
    std::sort(taken.begin(), taken.end());
    uint32_t n = 0;
    // Finds the lowest free number in the sorted list. Duplicates are smaller than n by then and
    // are passed over: 0, 1, 1, 3 moves n to 1, then 2, skips the second 1 and stops at 3, giving
    // 2.
    for (uint32_t number : taken) {
        if (number == n) ++n;
        else if (number > n) break;
    }
    name = DefaultNamePrefix(raidType);
    // One letter stands for 10 to 35 where names are short; beyond that no
    // letter is left and the number is written out (the length rule then
    // tells the user).
    if (shortNames && n > 9 && n <= 35)
        name += static_cast<char>(n + 55);
    else
        name += std::to_string(n);
}

bool RaidSystem::ValidateCreateRequest(uint32_t sourceId, CreateArrayParams& request) {
    if (!ValidateNameAndController(*this, request)) return false;
    if (!IsDeviceId(sourceId) && !ValidateNewDisks(*this, request)) return false;
    if (apiLevel < 2) return true;
    return ValidateCapacity(*this, sourceId, request, CalcMaxCapacity(sourceId, request));
}

bool RaidSystem::ValidateCreateRequestV3(uint32_t sourceId, CreateArrayParamsV3& request) {
    if (!ValidateNameAndController(*this, request)) return false;
    if (!IsDeviceId(sourceId) && !ValidateNewDisks(*this, request)) return false;
    return ValidateCapacity(*this, sourceId, request, CalcMaxCapacityV3(sourceId, request));
}

// Leaves the capacity as the caller gave it, which is what CreateArrayV3 needs when told to keep
// it.
bool RaidSystem::ValidateNameAndControllerV3(CreateArrayParamsV3& request) {
    return ValidateNameAndController(*this, request);
}

bool ValidateNameAndControllerReplacingV3(RaidSystem& model, CreateArrayParamsV3& request, uint32_t replacedId) {
    return ValidateNameAndController(model, request, replacedId);
}

// For the oldest API: each member must be a known disk, not a spare and not already inside an
// array. The RAID 1/0 change waits until every check has passed.
bool RaidSystem::ValidateCreateRequestV1(CreateArrayParams& request) {
    if (!ValidateArrayName(FixedText(request.name))) return false;
    for (int i = 0; i < RequestMemberCount(request); ++i) {
        const PhysicalDisk* disk = FindDisk(request.memberIds[i]);
        if (!disk) {
            lastMessage = kNoDiskText;
            return false;
        }
        if (disk->GetFlags() & kDiskSpare) {
            lastMessage = "Spare disk can not be used to create array.";
            return false;
        }
        if (!disk->IsTopLevel()) {
            lastMessage = "One disk can only be used to create one array.";
            return false;
        }
    }
    if (request.raidType == kCreateRaid10) request.raidType = kCreateRaid1;
    return true;
}

// The request comes by value, so the type changes made for the query do not reach the caller's
// copy. A failed query gives 0.
uint64_t RaidSystem::CalcMaxCapacity(uint32_t sourceId, CreateArrayParams copy) {
    AdaptForCapacity(*this, copy);
    uint64_t sectors = 0;
    return ApiCalcMaxArrayCapacity(0, sourceId, &copy, &sectors) == 0 ? sectors : 0;
}

uint64_t RaidSystem::CalcMaxCapacityV3(uint32_t sourceId, CreateArrayParamsV3 copy) {
    AdaptForCapacity(*this, copy);
    uint64_t sectors = 0;
    return ApiCalcMaxArrayCapacityV2(0, sourceId, &copy, &sectors) == 0 ? sectors : 0;
}

// The API level picks the path: below 1 the per-disk checks and the oldest record, at 1 the name
// and controller checks, from 2 on the capacity check too. Returns the new array's id, or 0 with
// the reason in the last message. The request is modified on the way.
uint32_t RaidSystem::CreateArray(CreateArrayParams& request) {
    if (apiLevel >= 1) {
        if (!ValidateCreateRequest(0, request)) return 0;
    } else {
        // The oldest record lists eight members: more are refused whole
        // rather than cut to an array the user did not ask for.
        if (request.memberCount > kMaxMembersV1) {
            SetMessage(kMemberLimitText, kMaxMembersV1);
            return 0;
        }
        if (!ValidateCreateRequestV1(request)) return 0;
    }
    return CreateValidated(*this, request, false);
}

// With keepCapacity the figure reaches the library unconverted and unchecked, so it must already
// be in sectors, as the other path would have left it.
uint32_t RaidSystem::CreateArrayV3(CreateArrayParamsV3& request, bool keepCapacity) {
    bool valid = keepCapacity ? ValidateNameAndControllerV3(request) : ValidateCreateRequestV3(0, request);
    if (!valid) return 0;
    return CreateValidated(*this, request, true);
}

// Appends to the text and continues from the given number, so the caller sets both beforehand;
// FinishCreate starts with an empty string and 1.
void RaidSystem::BuildMemberListText(const uint32_t* ids, int count, int& number, std::string& text) {
    AppendMemberList(*this, ids, count, number, text, 0);
}

}  // namespace engine
