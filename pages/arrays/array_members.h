// The member disks that the array commands name: every one must be a disk
// of the model, and disks that are uninitialised or carry a legacy layout
// are initialised before the controller is asked to use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class RaidSystem;
}

namespace pages {

// Copies the ids out of a packed request, so that no reload moves them.
template <typename Record>
std::vector<uint32_t> MemberIdsOf(const Record& record) {
    std::vector<uint32_t> ids;
    const int limit = static_cast<int>(sizeof record.memberIds / sizeof record.memberIds[0]);
    const int count = record.memberCount < limit ? record.memberCount : limit;
    for (int i = 0; i < count; ++i) ids.push_back(record.memberIds[i]);
    return ids;
}

// False with "Disk does not exist." at the first id that names no disk.
bool AllMembersExist(const engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message);

// Any of the disks is uninitialised or legacy, so it needs initialising.
bool AnyMemberNeedsInit(const engine::RaidSystem& model, const std::vector<uint32_t>& ids);

// In order, each disk: it must exist ("Disk does not exist."), and when it
// is uninitialised or legacy it is initialised first ("Failed to initialize
// device '%s' (%s)." with its name and location on a failure). The model
// is reloaded by every initialisation.
bool PrepareMembers(engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message);

}  // namespace pages
