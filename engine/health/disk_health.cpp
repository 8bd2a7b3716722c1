/*
 * Checks the disks of the model one after another and turns a disk at risk into an event-log line.
 * SCSI disks are judged by sense codes and a temperature query, the others by a SMART refresh
 * followed by the attribute rules. The ATA path passes only the device id on, so
 * CheckSmartAttributes finds the disk in the model a second time. Both paths convert Celsius
 * before comparing with gTempThreshold.
 */
#include "engine/health/disk_health.h"

#include <cstdio>
#include <cstring>

#include "engine/base/locks.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/events/device_event.h"
#include "engine/events/event_log.h"
#include "engine/health/scsi_health.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "platform/zemdev/zemdev.h"

namespace engine {

namespace {

constexpr uint8_t kReallocatedSectors = 5;
constexpr uint8_t kTemperature = 194;
// SMART data and threshold sectors: 30 entries of 12 bytes from byte 2.
constexpr int kSmartEntries = 30;
constexpr int kSmartEntrySize = 12;
constexpr int kSmartFirstEntry = 2;

constexpr char kFailText[] = "Disk '%s' (Location: %s) is  about to fail (check IE fail). ";
constexpr char kBadSectorText[] = "Disk '%s' (Location: %s) is  about to fail because of bad sector critical.";
constexpr char kHotText[] = "Disk '%s' (Location: %s) temperature is higher than threshold.";

// Integer division drops the fraction: 54 gives 486 / 5 = 97, plus 32 = 129.
int CelsiusToFahrenheit(int celsius) { return celsius * 9 / 5 + 32; }

// The format must take exactly two strings, the model text and then the display name; a longer
// result is cut to kEventTextMax characters.
void LogDiskText(char level, const char* format, const PhysicalDisk& disk) {
    char text[kEventTextMax + 1];
    std::snprintf(text, sizeof text, format, disk.GetModelText().c_str(), disk.GetDisplayName().c_str());
    LogTextEvent(level, text);
    SetServiceFlags(kServiceMailPending);
}

void CheckScsiDisk(const PhysicalDisk& disk) {
    uint8_t asc = 0, ascq = 0;
    // A query that failed counts as no prediction.
    if (GetScsiSmartStatus(disk.GetDeviceId(), &asc, &ascq) == 1) {
        LogDiskText('W', kFailText, disk);
        return;
    }
    int current = 0, reference = 0;
    // The status needs no test: the call sets current to 0 first, so a failed query is compared as
    // 32 degrees Fahrenheit.
    GetScsiTemperature(disk.GetDeviceId(), &current, &reference);
    // Only a temperature above the limit counts here, unlike the ATA rule.
    if (CelsiusToFahrenheit(current) > gTempThreshold.load()) LogDiskText('W', kHotText, disk);
}

void CheckAtaDisk(PhysicalDisk& disk) {
    if (disk.GetSmartState() != 1) return;
    // Comes before the attribute check so that the check reads refreshed data.
    RefreshSmart(disk.GetDeviceId());
    switch (CheckSmartAttributes(disk.GetDeviceId(), gTempThreshold.load())) {
        case kSmartBadSectorsCritical:
            LogDiskText('E', kBadSectorText, disk);
            break;
        case kSmartTooHot:
            LogDiskText('W', kHotText, disk);
            break;
        default:
            break;
    }
}

}  // namespace

int CheckSmartAttributes(uint32_t diskId, int limitFahrenheit) {
    RaidSystem* model = RaidSystem::Instance();
    PhysicalDisk* disk = model ? model->FindDisk(diskId) : nullptr;
    if (!disk) return kSmartUnreadable;
    uint8_t thresholds[512] = {};
    uint8_t data[512] = {};
    if (disk->SmartReadThresholds(thresholds) != 0 || disk->SmartReadData(data) != 0) return kSmartUnreadable;
    for (int i = 0; i < kSmartEntries; ++i) {
        const uint8_t* entry = data + kSmartFirstEntry + kSmartEntrySize * i;
        const uint8_t* limit = thresholds + kSmartFirstEntry + kSmartEntrySize * i;
        // Byte 0 the id, byte 3 the current value, bytes 5-10 the raw value;
        // the threshold entry at the same place keeps its threshold in byte 1.
        if (entry[0] == kReallocatedSectors && entry[3] < limit[1]) return kSmartBadSectorsCritical;
        // With a limit of 130, a raw 54 gives 129 and passes, while 55 gives 131 and is too hot.
        if (entry[0] == kTemperature && CelsiusToFahrenheit(entry[5]) >= limitFahrenheit) return kSmartTooHot;
    }
    return kSmartHealthy;
}

int RefreshSmart(uint32_t diskId) {
    DeviceInfoV4 record;
    std::memset(&record, 0, sizeof record);
    // Only the result matters here; the record's contents are not used.
    if (ApiGetDeviceInfoV4(0, diskId, &record) != 0) return -1;
    // The library's answer says nothing the following reads would not show.
    zem_do_smart_per_device(diskId);
    return 0;
}

void CheckDiskHealth() {
    RaidSystem* model = RaidSystem::Instance();
    if (!model) return;
    ScopedLock lock(&gWebLock);
    for (int i = 0; i < model->GetDiskCount(); ++i) {
        PhysicalDisk* disk = model->GetDisk(i);
        if (!disk || disk->GetDeviceId() == 0) continue;
        if (disk->GetFlags() & kDiskScsi)
            CheckScsiDisk(*disk);
        else
            CheckAtaDisk(*disk);
    }
}

}  // namespace engine
