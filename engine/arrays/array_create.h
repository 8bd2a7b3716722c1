// engine/arrays: creating arrays (validation, the default names, the member
// limits and capacity rules), beside the model it changes; above model.
//
// The RaidSystem members that create arrays are declared with the model in
// engine/model/raid_system.h and defined here; this header holds what the
// pages and the transform operations share with them.
#pragma once

#include <algorithm>
#include <cstdint>

namespace engine {

class RaidSystem;
struct CreateArrayParamsV3;

// The refusal of a request with more member disks than its level takes.
constexpr const char* kMemberLimitText = "This type of array only support %i disks at most.";

// The RAID type codes of the create requests (not the array kinds of the
// model, though the numbers agree).
enum CreateRaidType : uint8_t {
    kCreateRaid0 = 1,
    kCreateRaid1 = 2,
    kCreateRaid5 = 3,
    kCreateRaid6 = 4,
    kCreateRaid3 = 5,
    kCreateJbod = 7,
    kCreateRaid10 = 8,
    kCreateRaid01 = 9,
    kCreateRaid50 = 10,
};

// The interface level 0 record lists eight members at most.
constexpr int kMaxMembersV1 = 8;

// The member ids a request (CreateArrayParams, CreateArrayParamsV3) may
// hold, whatever its count byte says.
template <typename Request>
constexpr int kRequestIdRoom = static_cast<int>(sizeof(Request::memberIds) / sizeof(uint32_t));

template <typename Request>
int RequestMemberCount(const Request& request) {
    return std::min<int>(request.memberCount, kRequestIdRoom<Request>);
}

// The type a failed request goes by in its message, after adaptation
// turned RAID 1/0 and RAID 5/0 into the shapes the library knows.
template <typename Request>
uint8_t FailedTypeOf(const Request& request) {
    if (request.raidType == kCreateRaid1 && request.memberCount > 2) return kCreateRaid10;
    if (request.raidType == kCreateRaid0 && (request.blockByte >> 4) > 2) return kCreateRaid50;
    return request.raidType;
}

// True when count is not above the member limit of the RAID type (16 for a
// type the driver gives none for); the limit is returned either way.
bool CheckMaxMembers(const RaidSystem& model, int count, uint8_t raidType, int& limit);

// The member limit the driver reported for the type; 0 when it offers none,
// 16 for a type without a limit of its own.
int MaxMembersOfType(const RaidSystem& model, uint8_t raidType);

// A capacity in sectors of 512 bytes as the pages and messages give it: in
// decimal megabytes, rounded down, without overflow below 2^54 sectors.
uint64_t SectorsToMb(uint64_t sectors);

// What a create or transform call was asked and answered.
struct CreateResult {
    uint32_t id = 0;                     // the library's answer
    const uint32_t* memberIds = nullptr; // the request's, in its order
    int memberCount = 0;
    uint8_t failedType = 0;              // FailedTypeOf(request)
    uint8_t controllerNumber = 0;        // of the event: controller index + 1
    bool longSuccessEvent = false;       // the member list may be long
};

// The steps after a create or transform call: the model is read again, the
// success text (formatted with the new array's type text, name and member
// list) or the failure text (with the request's type text) is left as the
// last message, and the event is recorded. The new array's id, 0 when none
// was made. No device pointer survives it.
uint32_t FinishCreate(RaidSystem& model, const CreateResult& result, const char* successFormat,
                      const char* failureFormat);

// RaidSystem::ValidateNameAndControllerV3 for an array that takes the place
// of an existing one, replacedId: that array's own name is no clash, any
// other array's is, and the name's own rules hold all the same.
bool ValidateNameAndControllerReplacingV3(RaidSystem& model, CreateArrayParamsV3& request, uint32_t replacedId);

// The type's name in result texts ("RAID 1/0"); empty for unknown types.
const char* CreateTypeText(uint8_t raidType);

// The prefix of the type's default names ("RAID_5_"); "Unknown" for types
// that have none, whose default name never gets a number.
const char* DefaultNamePrefix(uint8_t raidType);

}  // namespace engine
