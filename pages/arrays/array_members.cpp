#include "pages/arrays/array_members.h"

#include <algorithm>
#include <cstdio>

#include "engine/device/device_records.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"

namespace pages {

namespace {

constexpr uint32_t kNeedsInit = engine::kDiskUninitialized | engine::kDiskLegacy;
const char kNoDisk[] = "Disk does not exist.";
// Less than a megabyte (10^6 bytes) of room shows as 0M: not enough for
// any array.
constexpr uint64_t kMinFreeSectors = (1000000 + 511) / 512;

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

bool CheckNewMembers(const engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message) {
    for (size_t i = 0; i < ids.size(); ++i) {
        const engine::PhysicalDisk* disk = model.FindDisk(ids[i]);
        if (!disk) continue;
        const char* reason = nullptr;
        if (std::find(ids.begin(), ids.begin() + static_cast<long>(i), ids[i]) != ids.begin() + static_cast<long>(i))
            reason = "is selected twice";
        else if (disk->GetFlags() & engine::kDiskSpare)
            reason = "is a spare disk";
        else if (!(disk->GetFlags() & kNeedsInit) && disk->GetRecord().disk.freeCapacity2 < kMinFreeSectors)
            reason = "has no free space";
        if (!reason) continue;
        message = "Disk '" + disk->GetDisplayName() + "' (Location: " + disk->GetLocationText() + ") " + reason + ".";
        return false;
    }
    return true;
}

bool AnyMemberNeedsInit(const engine::RaidSystem& model, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
        const engine::PhysicalDisk* disk = model.FindDisk(id);
        if (disk && (disk->GetFlags() & kNeedsInit)) return true;
    }
    return false;
}

bool PrepareMembers(engine::RaidSystem& model, const std::vector<uint32_t>& ids, std::string& message) {
    for (uint32_t id : ids) {
        const engine::PhysicalDisk* disk = model.FindDisk(id);
        if (!disk) {
            message = kNoDisk;
            return false;
        }
        if (!(disk->GetFlags() & kNeedsInit)) continue;
        // The initialisation reloads the model: the texts are taken first.
        const std::string name = disk->GetDisplayName();
        const std::string location = disk->GetLocationText();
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
