// The spare pool, the cache switches of disks and arrays, the rescan, and
// the model's face toward the mail, task and connection settings.
#include <cstring>
#include <string>

#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/events/event_log.h"
#include "engine/mail/mail_settings.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "engine/settings/server_settings.h"
#include "engine/users/management_api.h"

namespace engine {

namespace {

// One cache switch of a disk: the bits of its feature byte and the byte of
// the update record that carries the new state.
struct DiskSwitch {
    // Value a caller passes to SetDiskCache, and also the one sent to the library in switchCode.
    uint32_t code;
    const char* text;
    uint8_t supported;
    uint8_t enabled;
    // Byte offset into DeviceInfoUpdateV2, so SetDiskCache can store the new state without a
    // branch per switch.
    size_t stateOffset;
};
// Each switch has a supported bit and an enabled bit in the disk's feature byte: 0x30 means TCQ is
// supported and on, 0x10 supported but off.
constexpr DiskSwitch kDiskSwitches[] = {
    {2, "TCQ", 0x10, 0x20, offsetof(DeviceInfoUpdateV2, tcq)},
    {4, "NCQ", 0x40, 0x80, offsetof(DeviceInfoUpdateV2, ncq)},
    {8, "Write Cache", 0x04, 0x08, offsetof(DeviceInfoUpdateV2, writeCache)},
    {16, "Read Ahead", 0x01, 0x02, offsetof(DeviceInfoUpdateV2, readAhead)},
};

// Returns null for a code outside the table, which SetDiskCache answers as a parameter error.
const DiskSwitch* FindDiskSwitch(uint32_t code) {
    for (const DiskSwitch& s : kDiskSwitches)
        if (s.code == code) return &s;
    return nullptr;
}

// Queuing switches act on the whole channel of a disk at a three-level
// location: its neighbours are switched with it.
bool SwitchesNeighbours(const DiskSwitch& s, const PhysicalDisk& disk) {
    // Only codes 2 (TCQ) and 4 (NCQ) spread; write cache and read ahead stay with the one disk.
    return (s.code == 2 || s.code == 4) && (disk.GetFlags() & kDiskThreeLevelLocation) != 0;
}

constexpr uint8_t kVdevArray = 1;
constexpr uint8_t kVdevCachePolicy = 2;
constexpr uint8_t kPolicyWriteThrough = 1;
constexpr uint8_t kPolicyWriteBack = 2;

// What a disk operation needs to name its disk after the model is rebuilt.
struct DiskNames {
    std::string name;
    std::string location;
    uint8_t controllerNumber = 0;  // controller index + 1; 0 when unknown
};

// Copies the texts, so they outlive the disk object. A null disk gives empty texts and controller
// number 0, while controller index 0 gives 1.
DiskNames NamesOf(const PhysicalDisk* disk) {
    DiskNames n;
    if (!disk) return n;
    n.name = disk->GetDisplayName();
    n.location = disk->GetLocationText();
    n.controllerNumber = static_cast<uint8_t>(disk->GetControllerIndex() + 1);
    return n;
}

}  // namespace

// Callers set the result text with SetMessage first, because the event takes its words from
// lastMessage. The local copy keeps the text valid even if lastMessage is replaced while the event
// is recorded.
void RaidSystem::RecordOperationResult(uint8_t controllerNumber, int result) {
    const std::string text = lastMessage;
    AddEvent(controllerNumber, result == 0 ? 'I' : 'E', text.c_str());
    Reload();
}

// The disk is looked up only after the release gate has passed, and its names are copied before
// the library call, since the object is gone once the event is recorded.
int RaidSystem::AddSpare(uint32_t diskId) {
    if (!ReleaseDevices(1, &diskId)) return -1;
    const PhysicalDisk* disk = FindDisk(diskId);
    if (!disk) return -1;
    const DiskNames n = NamesOf(disk);
    const int r = ApiAddSpareDisk(0, diskId);
    if (r == 0)
        SetMessage("Disk '%s' (Location: %s) has been put into spare pool successfully.", n.name.c_str(),
                   n.location.c_str());
    else
        SetMessage("Failed to put disk '%s' (Location: %s) into spare pool.", n.name.c_str(), n.location.c_str());
    // From here on the disk pointer is dead; only the copied names and the result may be used.
    RecordOperationResult(n.controllerNumber, r);
    return r;
}

// Unlike AddSpare this has no release gate, and an unknown disk gives 1 instead of -1.
int RaidSystem::RemoveSpare(uint32_t diskId) {
    const PhysicalDisk* disk = FindDisk(diskId);
    if (!disk) return 1;
    const DiskNames n = NamesOf(disk);
    const int r = ApiRemoveSpareDisk(0, diskId);
    if (r == 0)
        SetMessage("Disk '%s' (Location: %s) has been removed from spare pool successfully.", n.name.c_str(),
                   n.location.c_str());
    else
        SetMessage("Failed to remove disk '%s' (Location: %s) from spare pool.", n.name.c_str(), n.location.c_str());
    RecordOperationResult(n.controllerNumber, r);
    return r;
}

int RaidSystem::InitializeDisk(uint32_t diskId) {
    if (!ReleaseDevices(1, &diskId)) return -1;
    // A disk that has left the model is still asked for: its texts stay empty.
    const DiskNames n = NamesOf(FindDisk(diskId));
    // The library takes a list of ids; this passes a list of one.
    const int r = ApiInitDisks(0, 1, &diskId);
    if (r == 0) SetMessage("Device '%s' (%s) has been initialized.", n.name.c_str(), n.location.c_str());
    else SetMessage("Failed to initialize device '%s' (%s).", n.name.c_str(), n.location.c_str());
    RecordOperationResult(n.controllerNumber, r);
    return r;
}

// The new state is the opposite of the one in the disk's current record, so the caller names only
// the switch. Works on live objects without a reload, which is why the pointer stays usable to the
// end.
int RaidSystem::SetDiskCache(uint32_t diskId, uint32_t switchCode) {
    PhysicalDisk* disk = FindDisk(diskId);
    const DiskSwitch* sw = FindDiskSwitch(switchCode);
    // The null tests come first, as the last test reads through both pointers.
    if (!disk || !sw || !(disk->GetRecord().disk.features & sw->supported)) {
        SetMessage("Parameter error.");
        return -1;
    }
    // Example for NCQ: features 0x40 has bit 0x80 clear, so the switch is turned on; 0xC0 has it
    // set, so it is turned off.
    const bool enable = !(disk->GetRecord().disk.features & sw->enabled);
    DeviceInfoUpdateV2 update;
    std::memset(&update, 0, sizeof update);
    update.switchCode = sw->code;
    // The rest of the record stays zero. When turning a switch off this byte is zero too, and only
    // switchCode tells which switch is meant.
    reinterpret_cast<uint8_t*>(&update)[sw->stateOffset] = enable ? 1 : 0;

    const std::string name = disk->GetDisplayName();
    const int r = ApiSetDeviceInfoV2(0, diskId, &update);
    // Refreshed after a failure as well, so the next flip starts from the refreshed record and not
    // from an assumed state.
    if (disk->IsValid()) disk->Refresh();
    const char* word = enable ? "enable" : "disable";
    if (r != 0) {
        SetMessage("FAILED to %s %s's %s.", word, name.c_str(), sw->text);
        return r;
    }
    // The format adds the "d": "enable" becomes "enabled".
    SetMessage("%s's %s has been %sd.", name.c_str(), sw->text, word);
    // Reached only when the chosen disk was switched. The result text and return value speak for
    // that disk alone.
    if (SwitchesNeighbours(*sw, *disk)) {
        const DeviceInfoDisk& at = disk->GetRecord().disk;
        for (const auto& other : disks_) {
            const DeviceInfoDisk& o = other->GetRecord().disk;
            // Keeps disks on the same controller and channel with another device number. For a
            // disk at channel 2, device 0, that takes channel 2, device 1, but nothing on channel
            // 3.
            if (other.get() == disk || o.controller != at.controller || o.channel != at.channel ||
                o.device == at.device)
                continue;
            // Sends the same record instead of flipping each disk, so a neighbour already in the
            // wanted state keeps it and the channel ends up uniform.
            ApiSetDeviceInfoV2(0, other->GetDeviceId(), &update);
            if (other->IsValid()) other->Refresh();
        }
    }
    return r;
}

int RaidSystem::SetCachePolicy(uint32_t arrayId, int policy) {
    RaidArray* array = FindArray(arrayId);
    if (!array) {
        SetMessage("Parameter error.");
        return -1;
    }
    uint8_t code = static_cast<uint8_t>(policy);
    // For -1 the cast value above is replaced: write back (2) becomes write through (1), and any
    // other current policy becomes write back.
    if (policy == -1)
        code = array->GetRecord().cachePolicy == kPolicyWriteBack ? kPolicyWriteThrough : kPolicyWriteBack;
    VdevInfo info;
    std::memset(&info, 0, sizeof info);
    info.target = kVdevArray;
    info.setting = kVdevCachePolicy;
    info.count = 1;
    info.value = code;
    const int r = ApiSetVdevInfo(0, arrayId, &info);
    SetMessage(r == 0 ? "Cache Policy has been changed." : "Failed to change Cache Policy.");
    // No reload has happened since FindArray, so the pointer still holds; the refresh follows
    // failures too.
    if (array->IsValid()) array->Refresh();
    return r;
}

int RaidSystem::SetDeviceInfoZero() {
    DeviceInfoUpdateV2 update;
    std::memset(&update, 0, sizeof update);
    return ApiSetDeviceInfoV2(0, 0, &update);
}

// The order matters: the library must look for its devices before Reload builds objects from what
// it finds.
void RaidSystem::Rescan() {
    SetDeviceInfoZero();
    ApiRescanDevices(0);
    // Must be up while Reload runs and down again afterwards, or every later reload would also
    // drop the arrays' progress history.
    rescanPending = true;
    Reload();
    rescanPending = false;
}

// ---------------------------------------------------------------------------
// Settings facade.

int RaidSystem::GetRecipient(MailRecipient& recipient, int n) { return ApiGetRecipient(0, &recipient, n); }

int RaidSystem::GetTask(TaskRecord& task, int n) { return ApiGetTask(0, &task, n); }

int RaidSystem::GetSmtpSettings(MailServerSettings& settings) {
    const int r = ApiGetMailServer(0, &settings);
    if (r != 0) SetMessage("Failed to get SMTP server information.");
    return r;
}

int RaidSystem::SaveSmtpSettings(const MailServerSettings& settings) {
    const int r = ApiSetMailServer(0, &settings);
    if (r != 0) {
        SetMessage("Failed to save SMTP server setting.");
        return r;
    }
    SetMessage("SMTP server setting has been saved.");
    // Raised only after the save succeeded, so a failed save announces no change.
    SetServiceFlags(kServiceMailSettingsChanged);
    return r;
}

int RaidSystem::ManageRecipient(const MailRecipient& recipient, int operation) {
    const int r = ApiManageRecipient(0, &recipient, operation);
    if (r != 0) {
        // Only the duplicate address has its own text; other failures share one.
        SetMessage(r == kResultRecipientExists ? "E-mail address already exists" : "Unknown error.");
        return r;
    }
    // Events logged before the change are not mailed to the new list.
    MarkEventMailed(0, '1');
    SetServiceFlags(kServiceMailSettingsChanged);
    return r;
}

int RaidSystem::DeliverTestMail(const MailRecipient& recipient) { return ApiSendTestMail(0, &recipient); }

void RaidSystem::NoteTestMailResult(int result) {
    SetMessage(result == 0 ? "Mail has been sent successfully." : "Failed to send mail.");
}

int RaidSystem::EditTask(TaskRecord& task, int mode) {
    const int r = ApiManageTask(0, &task, mode);
    // Success returns before any text is set, so the last message stays as it was.
    if (r == 0) return r;
    if (mode == 1) SetMessage("Failed to new a task schedule.");
    else if (mode == 2) SetMessage("Failed to delete the task schedule.");
    else if (mode == 3) SetMessage("Failed to modify the task schedule.");
    return r;
}

bool RaidSystem::GetSystemConfig(SystemConfig& config) {
    if (ApiGetConnectionOptions(0, &config) == 0) return true;
    SetMessage("Failed to get system configuration.");
    return false;
}

bool RaidSystem::SetSystemConfig(const SystemConfig& config) {
    const int r = ApiSetConnectionOptions(0, &config);
    if (r == 0) {
        SetMessage("System configuration changed, but it will not take effect until you restart its Diz ORUV "
                   "Udoravurir Odadeve.");
        return true;
    }
    // The code arrives as a signed int; the cast restores the unsigned value for comparison with
    // the constant.
    if (static_cast<uint32_t>(r) == kPortConflict) SetMessage("Port number conflicts with another ZEM Driver's.");
    else SetMessage("Failed to set system configuration.");
    return false;
}

}  // namespace engine
