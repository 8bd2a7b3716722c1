// engine/arrays: creating arrays (validation, the default names, the member
// limits and capacity rules), beside the model it changes; above model.
//
// The RaidSystem members that create arrays are declared with the model in
// engine/model/raid_system.h and defined here; this header holds what the
// pages and the transform operations share with them.
#pragma once

#include <cstdint>

namespace engine {

class RaidSystem;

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

// True when count is not above the member limit of the RAID type (16 for a
// type the driver gives none for); the limit is returned either way.
bool CheckMaxMembers(const RaidSystem& model, int count, uint8_t raidType, int& limit);

// The member limit the driver reported for the type; 0 when it offers none,
// 16 for a type without a limit of its own.
int MaxMembersOfType(const RaidSystem& model, uint8_t raidType);

// The type's name in result texts ("RAID 1/0"); empty for unknown types.
const char* CreateTypeText(uint8_t raidType);

// The prefix of the type's default names ("RAID_5_"); "Unknown" for types
// that have none, whose default name never gets a number.
const char* DefaultNamePrefix(uint8_t raidType);

}  // namespace engine
