/*
 * Looks member disks up by id and initialises those whose flags call for it. The two checks take a
 * const model, so the create handler can run them before anything is changed. PrepareMembers
 * alters disks and therefore runs after the request has passed validation.
 */
#include "pages/arrays/array_members.h"

#include <cstdio>

#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"

namespace pages {

namespace {

constexpr uint32_t kNeedsInit = engine::kDiskUninitialized | engine::kDiskLegacy;
const char kNoDisk[] = "Disk does not exist.";

}  // namespace

bool AllMembersExist(const engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message) {
    for (uint32_t id : ids) {
        if (!model.FindDisk(id)) {
            message = kNoDisk;
            return false;
        }
    }
    return true;
}

bool AnyMemberNeedsInit(const engine::RaidSystem& model, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
        const engine::PhysicalDisk* disk = model.FindDisk(id);
        // An id that names no disk is passed over, so false does not prove that the disks exist.
        if (disk && (disk->GetFlags() & kNeedsInit)) return true;
    }
    return false;
}

bool PrepareMembers(engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message) {
    for (uint32_t id : ids) {
        // Looked up afresh in each round, because initialising an earlier disk reloads the model.
        const engine::PhysicalDisk* disk = model.FindDisk(id);
        if (!disk) {
            message = kNoDisk;
            return false;
        }
        if (!(disk->GetFlags() & kNeedsInit)) continue;
        // The initialisation reloads the model: the texts are taken first.
        const std::string name = disk->GetDisplayName();
        const std::string location = disk->GetLocationText();
        // Zero is success. After a failure, disks earlier in the list stay initialised and later
        // ones are untouched.
        if (model.InitializeDisk(id) != 0) {
            char text[1024];
            std::snprintf(text, sizeof text, "Failed to initialize device '%s' (%s).", name.c_str(),
                          location.c_str());
            message = text;
            return false;
        }
    }
    return true;
}

}  // namespace pages
