/*
 * Builds one event record per library event: names and controller are looked up first, then the
 * slot status is updated, and a switch on the event type picks level and wording. Array events
 * must pass a fresh record read or they are dropped, while disk events are still recorded with an
 * empty location if the disk cannot be read. The switch also has side effects: a completed rebuild
 * or initialization may write configuration records to the member disks, and a completed migration
 * re-enumerates the device.
 */
#include "engine/events/event_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/base/process_state.h"
#include "engine/device/array_config_record.h"
#include "engine/device/device_api.h"
#include "engine/events/array_config_builder.h"
#include "engine/events/device_texts.h"
#include "platform/zemdev/zemdev.h"

namespace engine {
namespace {

constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// When a rebuild or initialization completes, the member disks get the
// array's configuration record, so the array can be found again from its
// disks alone.
void WriteConfigRecordToMembers(const DeviceInfoV4& array) {
    ArrayConfigRecord record;
    // An array inside another is recorded as the whole nest: name, capacity and stripe code come
    // from the parent, and the members from all its sub-arrays. Only the options follow the array
    // that raised the event.
    uint32_t parentId = array.parentId;
    if (parentId != 0 && parentId != kNoDevice) {
        DeviceInfoV4 parent;
        if (!ReadDeviceRecord(parentId, &parent)) return;
        StartArrayConfigRecord(record, parent.array.name);
        uint8_t own = array.array.raidType, parentType = parent.array.raidType;
        uint8_t type = parentType;
        // The recorded type combines both levels: parent 1 over own type 3 gives 10, parent 1 over
        // any other gives 8, and parent 2 over 1 gives 9. Other pairs keep the parent's type.
        if (parentType == 1) type = own == 3 ? 10 : 8;  // RAID 5/0, RAID 1/0
        else if (parentType == 2 && own == 1) type = 9;  // RAID 0/1
        record.raidType = type;
        record.capacity = parent.capacity;
        record.blockShift = parent.array.stripeCode;
        record.options = ArrayConfigOptions(array.cachePolicy);
        int subArrays = std::min<int>(parent.array.memberCount, kArrayConfigMembers);
        for (int i = 0; i < subArrays; ++i) {
            DeviceInfoV4 sub;
            // Empty slots, unreadable ids and members that are not arrays are passed over, so the
            // record can list fewer sub-arrays than the parent counts.
            if (ReadDeviceRecord(parent.array.memberIds[i], &sub) && sub.IsArray())
                AddArrayConfigSubArray(record, sub.array);
        }
    } else {
        StartArrayConfigRecord(record, array.array.name);
        uint8_t type = array.array.raidType;
        record.raidType = type;
        record.capacity = array.capacity;
        record.blockShift = array.array.stripeCode;
        // Only these four types take their options from the cache policy; the rest get the fixed
        // keep-data option.
        bool cached = type == 3 || type == 4 || type == 5 || type == 10;
        record.options = cached ? ArrayConfigOptions(array.cachePolicy) : kArrayConfigKeepData;
        // The ids listed, which stop at 64, not the array's own count.
        AddArrayConfigMembers(record, array.array);
    }

    // The record is complete before the first write, so each listed disk is sent the same bytes,
    // whichever sub-array it belongs to.
    for (int i = 0; i < record.memberCount; ++i) {
        const uint32_t diskId = record.memberIds[i];
        ConfigRegRequest write;
        std::memset(&write, 0, sizeof write);
        write.deviceId = diskId;
        write.sizeCode = 4;
        write.operation = kConfigRegWrite;
        std::memcpy(write.WriteData(), &record, sizeof record);
        zem_access_config_reg(&write);
        ConfigRegRequest read;
        std::memset(&read, 0, sizeof read);
        read.deviceId = diskId;
        read.sizeCode = 4;
        read.operation = kConfigRegRead;
        zem_access_config_reg(&read);
    }
}

}  // namespace

int FormatDeviceEvent(const DeviceEvent* event, EventRecord* record) {
    if (!event || !record) return -1;
    const uint32_t id = event->deviceId;
    const int type = event->type;

    char arrayName[64];
    // The result is not checked, since a disk id simply leaves the name empty. Types 14 and 15
    // rely on that empty text as their sign that no name was found.
    FormatMemberPrefix(id, arrayName);

    // From here on the record is overwritten even if the function later returns -1, so its
    // contents count only when 0 is returned.
    std::memset(record, 0, sizeof *record);
    // An unknown controller, -1, is stored as 0, and controller index 0 as 1.
    record->controller = static_cast<uint8_t>(GetDeviceController(id) + 1);
    std::memcpy(&record->event, event, sizeof *event);
    record->flags = kDeviceEventFlags;

    // This runs before the type is examined, so the slot status is updated even for an event that
    // is then dropped.
    if (gBaymonReady.load()) {
        uint32_t extra = 0;
        if (type == 1 || type == 22) extra = 0x40;
        else if (type == 2) extra = 0x1000000;
        UpdateDeviceSlotStatus(id, extra);
    }

    char disk[256] = {};
    // Called only by the cases that name a disk, which spares array events the extra record reads.
    // On failure the disk text is empty and the event is still made.
    auto describeDisk = [&] { DescribeDiskLocation(id, disk, sizeof disk); };
    DeviceInfoV4 device;
    // Also fills device, which the cases may use only after this has returned true.
    auto arrayCheck = [&] { return ReadDeviceRecord(id, &device) && device.IsArray(); };
    const bool init = event->data.initFlag != 0;
    const char* task = init ? "initializing (background)" : "rebuilding";
    char* text = record->text;
    const size_t size = sizeof record->text;

    switch (type) {
    case 1:
        record->level = 'E';
        describeDisk();
        std::snprintf(text, size, "Disk %s failed.", disk);
        break;
    case 2:
        record->level = 'W';
        describeDisk();
        std::snprintf(text, size, "Plugging device detected.(%s)", disk);
        break;
    case 3:
        record->level = 'E';
        describeDisk();
        std::snprintf(text, size, "An error occured on the disk at %s.", disk);
        break;
    case 4:
    case 5:
    case 6:
    case 8: {
        if (!arrayCheck()) return -1;
        // Indexed by the event type itself: 4 is "started" and 8 is "failed". The blanks fill
        // numbers that never reach this case.
        static const char* const kWhat[] = {"", "", "", "", "started", "aborted", "completed", "", "failed"};
        record->level = type == 4 || type == 6 ? 'I' : 'W';
        // Must follow arrayCheck, which loaded the device record that is passed on here.
        if (type == 6 && (device.array.status & kArrayHasConfigRecord)) WriteConfigRecordToMembers(device);
        std::snprintf(text, size, "Array '%s' %s %s.", arrayName, task, kWhat[type]);
        break;
    }
    case 7: {
        DeviceInfoV4 joined;
        // In this event the device id is the spare disk, and the array it joined comes from the
        // event data.
        if (!ReadDeviceRecord(event->data.arrayId, &joined)) return -1;
        record->level = 'W';
        describeDisk();
        // One byte longer than the field and zeroed, so a name that fills the field still ends in
        // a NUL.
        char name[sizeof joined.array.name + 1] = {};
        std::memcpy(name, joined.array.name, sizeof joined.array.name);
        std::snprintf(text, size, "Spare disk %s took over.(Array: %s)", disk, name);
        break;
    }
    case 9:
    case 10:
    case 11:
    case 12: {
        if (!arrayCheck()) return -1;
        static const char* const kWhat[] = {"started", "aborted", "failed", "completed"};
        record->level = type == 9 || type == 12 ? 'I' : 'W';
        // Types 9 to 12 map to entries 0 to 3, so 12 gives "completed".
        std::snprintf(text, size, "Array '%s' verifying %s.", arrayName, kWhat[type - 9]);
        break;
    }
    case 13:
    case 16:
        if (!arrayCheck()) return -1;
        record->level = 'I';
        std::snprintf(text, size, "Array '%s' initializing (foreground) %s.", arrayName,
                      type == 13 ? "started" : "completed");
        break;
    case 14:
    case 15: {
        // The array may be gone already; the event then carries its name,
        // which need not be terminated within the event.
        char name[64] = {};
        if (event->data.arrayName[0]) {
            std::memcpy(name, event->data.arrayName, sizeof event->data.arrayName);
        } else {
            // No arrayCheck here, since a missing array is expected. The event is dropped only if
            // neither the event nor the earlier lookup supplies a name.
            if (!arrayName[0]) return -1;
            std::snprintf(name, sizeof name, "%s", arrayName);
        }
        record->level = 'W';
        std::snprintf(text, size, "Array '%s' initializing (foreground) %s.", name, type == 14 ? "aborted" : "failed");
        break;
    }
    case 17:
        if (!arrayCheck()) return -1;
        record->level = 'W';
        std::snprintf(text, size, "Array '%s' data is not consistent.", arrayName);
        break;
    case 18:
    case 19:
    case 20:
        if (!arrayCheck()) return -1;
        record->level = type == 20 ? 'E' : 'I';
        std::snprintf(text, size, "Array '%s' expanding/migrating %s.", arrayName,
                      type == 18 ? "started" : type == 19 ? "paused" : "failed");
        break;
    case 21:
        if (!ReadDeviceRecord(id, &device)) return -1;
        // Re-enumeration comes before the array test, so it happens for any readable device. The
        // name in the text was looked up before it.
        zem_reenumerate_device(id);
        if (!device.IsArray()) return -1;
        record->level = 'I';
        std::snprintf(text, size, "Array '%s' expanding/migrating completed.", arrayName);
        break;
    case 22:
    case 23:
        record->level = type == 22 ? 'E' : 'I';
        describeDisk();
        std::snprintf(text, size, "Device %s SMART test result: %s", disk, type == 22 ? "FAILED!" : "PASSED!");
        break;
    case 24:
    case 25:
        record->level = type == 24 ? 'E' : 'I';
        describeDisk();
        // The casts make the arguments match the format whatever the width of the fields. LBA 4096
        // with 8 sectors prints as "LBA 0x1000 sectors 0x8 ."
        std::snprintf(text, size, "%s bad sector on disk %s: LBA 0x%" PRIx64 " sectors 0x%x .",
                      type == 24 ? "Failed to repaired" : "Successfully repaired", disk,
                      static_cast<uint64_t>(event->data.sector.lba), static_cast<unsigned>(event->data.sector.sectorCount));
        break;
    case 26:
    case 27:
        record->level = type == 26 ? 'E' : 'I';
        describeDisk();
        if (type == 26) std::snprintf(text, size, "Failed to erase device '%s'.", disk);
        else std::snprintf(text, size, "Device '%s' erased successfully.", disk);
        break;
    case 28:
        record->level = 'E';
        describeDisk();
        std::snprintf(text, size, "An error occurred in rebuilding progress on disk %s: LBA 0x%" PRIx64
                      " sectors 0x%x. continued",
                      disk, static_cast<uint64_t>(event->data.sector.lba),
                      static_cast<unsigned>(event->data.sector.sectorCount));
        break;
    default:
        return -1;
    }
    return 0;
}

}  // namespace engine
