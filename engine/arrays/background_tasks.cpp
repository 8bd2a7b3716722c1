#include "engine/arrays/background_tasks.h"

#include <string>

#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

// Start and stop record no event: the controller reports the task's start
// and end as device events of its own.
int StartTask(RaidSystem& model, uint32_t arrayId, int code, const char* word) {
    int r = ApiSetArrayState(0, arrayId, code);
    model.SetMessage(r == 0 ? "Start %s successfully." : "Failed to start %s.", word);
    model.Reload();
    return r;
}

uint32_t PauseTask(RaidSystem& model, uint32_t arrayId, int code, const char* word, bool reload) {
    int r = ApiSetArrayState(0, arrayId, code);
    model.SetMessage(r == 0 ? "Pause the %s successfully." : "Failed to pause the %s.", word);
    if (reload) model.Reload();
    return static_cast<uint32_t>(r);
}

// The first running task in this order is the one stopped, so an
// initialisation is paused before the verify that runs beside it.
bool StopRunningTask(RaidSystem& model, uint32_t arrayId, bool reload, bool withTransform) {
    RaidArray* array = model.FindArray(arrayId);
    uint32_t r;
    if (array && array->HasStatus(kArrayRebuilding))
        r = model.PauseRebuildOrInitialize(arrayId, reload);
    else if (array && array->HasStatus(kArrayInitializing))
        r = model.PauseInitialize(arrayId, reload);
    else if (array && array->HasStatus(kArrayVerifying))
        r = model.AbortVerify(arrayId, reload);
    else if (array && withTransform && array->HasStatus(kArrayTransforming))
        r = model.PauseTransform(arrayId, reload);
    else {
        model.lastMessage = "Parameter error.";
        return false;
    }
    return r == 0;
}

}  // namespace

int RaidSystem::StartRebuild(uint32_t arrayId) {
    return StartTask(*this, arrayId, kStateStartRebuild, "rebuilding");
}

int RaidSystem::StartInitialize(uint32_t arrayId) {
    return StartTask(*this, arrayId, kStateStartRebuild, "initializing");
}

int RaidSystem::StartTransform(uint32_t arrayId) {
    return StartTask(*this, arrayId, kStateStartTransform, "expanding/migrating");
}

int RaidSystem::StartVerify(uint32_t arrayId) {
    return StartTask(*this, arrayId, kStateStartVerify, "verifying");
}

uint32_t RaidSystem::PauseRebuildOrInitialize(uint32_t arrayId, bool reload) {
    // A rebuild that runs on behalf of an initialisation is named as one.
    RaidArray* array = FindArray(arrayId);
    const bool initializing = array && (array->GetStatus() & kArrayInitialization);
    return PauseTask(*this, arrayId, kStatePauseRebuild, initializing ? "initializing" : "rebuilding", reload);
}

uint32_t RaidSystem::AbortVerify(uint32_t arrayId, bool reload) {
    int r = ApiSetArrayState(0, arrayId, kStateAbortVerify);
    SetMessage(r == 0 ? "Abort the %s successfully." : "Failed to abort the %s.", "verifying");
    if (reload) Reload();
    return static_cast<uint32_t>(r);
}

uint32_t RaidSystem::PauseInitialize(uint32_t arrayId, bool reload) {
    return PauseTask(*this, arrayId, kStatePauseInitialize, "initializing", reload);
}

uint32_t RaidSystem::PauseTransform(uint32_t arrayId, bool reload) {
    return PauseTask(*this, arrayId, kStatePauseTransform, "expanding/migrating", reload);
}

bool RaidSystem::StopTask(uint32_t arrayId, bool reload) {
    return StopRunningTask(*this, arrayId, reload, true);
}

bool RaidSystem::StopTaskLegacy(uint32_t arrayId, int& flag) {
    flag = 0;
    // Drivers below interface level 2 cannot pause an expansion.
    return StopRunningTask(*this, arrayId, true, false);
}

int RaidSystem::AddDiskToArray(uint32_t diskId, uint32_t arrayId) {
    // A disk of the array itself is refused before the system lets go of it.
    if (const RaidArray* target = FindArray(arrayId); target && target->UsesDisk(diskId)) {
        if (const PhysicalDisk* member = FindDisk(diskId))
            SetMessage("Failed to add Disk '%s'(Location: %s) to array '%s'.", member->GetDisplayName().c_str(),
                       member->GetLocationText().c_str(), target->GetDisplayName().c_str());
        return 1;
    }
    if (!ReleaseDevices(1, &diskId)) return -1;
    PhysicalDisk* disk = FindDisk(diskId);
    RaidArray* array = FindArray(arrayId);
    if (!disk || !array) return 1;
    // The event's reload ends every device object: keep what the texts need.
    const std::string diskName = disk->GetDisplayName();
    const std::string location = disk->GetLocationText();
    const std::string arrayName = array->GetDisplayName();
    const uint8_t controllerNumber = static_cast<uint8_t>(GetDeviceController(diskId) + 1);

    const bool added = ApiAddDiskToArray(0, arrayId, diskId) == 0;
    if (added)
        SetMessage("Disk '%s' (Location: %s) has been added to array '%s' successfully.", diskName.c_str(),
                   location.c_str(), arrayName.c_str());
    else
        SetMessage("Failed to add Disk '%s'(Location: %s) to array '%s'.", diskName.c_str(), location.c_str(),
                   arrayName.c_str());
    RecordOperationResult(controllerNumber, added ? 0 : -1);

    // The new member is rebuilt onto; the rebuild's own events report it.
    RaidArray* again = FindArray(arrayId);
    if (again && again->CanRebuild()) ApiSetArrayState(0, arrayId, kStateStartRebuild);
    return added ? 0 : 1;
}

}  // namespace engine
