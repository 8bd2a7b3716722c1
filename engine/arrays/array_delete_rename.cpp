// Deleting an array and giving it a new name. The access layer keeps the
// scheduled tasks that aim at the array in step with both.
#include <cstring>
#include <string>

#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

const char kArrayGone[] = "Array does not exist.It is possibly unplugged or deleted.";

}  // namespace

int RaidSystem::DeleteArray(uint32_t arrayId) {
    // The operating system lets go of the array before anything else.
    if (!ReleaseDevices(1, &arrayId)) return -1;
    RaidArray* array = FindArray(arrayId);
    if (!array) {
        lastMessage = kArrayGone;
        return -1;
    }
    const uint8_t controllerNumber = static_cast<uint8_t>(GetDeviceController(arrayId) + 1);
    const std::string name = array->GetDisplayName();

    int r = ApiDeleteArray(0, arrayId, 0);
    if (r == 0)
        SetMessage("Array '%s' has been deleted successfully.", name.c_str());
    else
        SetMessage("Failed to delete array '%s'.", name.c_str());
    RecordOperationResult(controllerNumber, r);
    return r;
}

int RaidSystem::RenameArray(uint32_t arrayId, const std::string& newName) {
    // The array's own name counts as taken too.
    if (!ValidateArrayName(newName)) return -1;
    RaidArray* array = FindArray(arrayId);
    if (!array) {
        lastMessage = kArrayGone;
        return -1;
    }
    const uint8_t controllerNumber = static_cast<uint8_t>(GetDeviceController(arrayId) + 1);
    const std::string oldName = array->GetDisplayName();

    ArrayInfoUpdate update;
    std::memset(&update, 0, sizeof(update));
    if (newName.size() >= sizeof(update.name)) {  // never cut a name to make it fit
        SetMessage("Array name length error (1--%d).", static_cast<int>(sizeof(update.name) - 1));
        return -1;
    }
    update.flags = kArrayInfoNewName;
    SetFixedText(update.name, newName.c_str());
    int r = ApiSetArrayInfo(0, arrayId, &update);
    if (r == 0)
        SetMessage("Rename array '%s' to '%s' successfully.", oldName.c_str(), newName.c_str());
    else
        SetMessage("Failed to rename array '%s' to '%s'.", oldName.c_str(), newName.c_str());
    RecordOperationResult(controllerNumber, r);
    return r;
}

}  // namespace engine
