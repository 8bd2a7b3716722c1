// The health rules of the disks and the scan that writes an event-log line
// for every disk at risk: for ATA disks the reallocated sectors against
// their threshold and the temperature against the limit; for SCSI disks the
// informational exception and the temperature.
#pragma once

#include <cstdint>

namespace engine {

// What CheckSmartAttributes finds.
enum SmartHealth : int {
    kSmartUnreadable = -1,  // no such disk, or its SMART data cannot be read
    kSmartHealthy = 0,
    kSmartTooHot = 1,
    kSmartBadSectorsCritical = 2,
};

// The first attribute that meets its rule decides: reallocated sectors
// (id 5) below their threshold, or the temperature (id 194, degrees Celsius
// in the raw value's low byte) at or above the limit in degrees Fahrenheit.
int CheckSmartAttributes(uint32_t diskId, int limitFahrenheit);

// Asks the device library to refresh the disk's SMART data: 0, or -1 when
// the disk's device record cannot be read.
int RefreshSmart(uint32_t diskId);

// The scan over every disk of the model, at start-up and for disk-health
// tasks. It holds the web lock over the whole walk, so no rebuild of the
// model runs meanwhile; each disk at risk gives one event-log line (no ring
// entry, no reload) and raises the mail-pending flag.
void CheckDiskHealth();

}  // namespace engine
