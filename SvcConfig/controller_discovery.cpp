/*
 * Walks the SCSI port devices from number 0 upward, asks each through a miniport pass-through
 * request whether a controller answers, and collects one record per distinct controller. The port
 * under examination lives in one shared handle: OpenScsiPort sets it, MiniportIoctl sends through
 * it, and the search loop closes it before trying the next number. EnumerateDrivers then lets the
 * driver name from the registry replace the name the controller gave. Flags are ORed into the
 * records, so they must be cleared beforehand or old bits would survive.
 */
#include "SvcConfig/controller_discovery.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/miniport.h"
#include "platform/os/registry.h"
#include "platform/os/thread.h"

namespace svcconfig {
namespace {

// The port being examined; process-wide, as the library's callers make one
// call at a time (the exports serialise themselves).
os::DeviceHandle gOpenPort = os::kInvalidDevice;

// Resetting the handle makes a second call harmless; DiscoverControllers needs that when
// OpenScsiPort has already closed the port.
void ClosePort() {
    if (gOpenPort != os::kInvalidDevice) os::CloseDevice(gOpenPort);
    gOpenPort = os::kInvalidDevice;
}

}  // namespace

int MiniportIoctl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    const uint32_t total = sizeof(MiniportRequest) + inputLength + outputLength;
    std::vector<uint8_t> buffer(total, 0);
    MiniportRequest header{};
    header.headerLength = 28;
    std::memcpy(header.signature, "ZEM-CTRL", 8);
    header.timeout = 10;
    header.controlCode = code;
    header.returnCode = 0;
    // Counts what follows the 28 header bytes, including the two length fields. For controller
    // info that is 4 + 76 + 8 = 88, and 28 + 88 is the whole buffer of 116.
    header.length = inputLength + outputLength + 8;
    header.inputLength = inputLength;
    header.outputLength = outputLength;
    std::memcpy(buffer.data(), &header, sizeof header);
    if (input && inputLength) std::memcpy(buffer.data() + sizeof header, input, inputLength);

    for (int attempt = 1;; ++attempt) {
        uint32_t returned = 0;
        if (os::DeviceIoControl(gOpenPort, os::IOCTL_SCSI_MINIPORT, buffer.data(), total, buffer.data(), total,
                                &returned)) {
            // The answer lies behind the input data: with 4 input bytes it starts at byte 40.
            if (output && outputLength)
                std::memcpy(output, buffer.data() + sizeof header + inputLength, outputLength);
            return 0;
        }
        uint32_t error = os::GetLastDeviceError();
        std::printf("errnum: %d\n", static_cast<int>(error));
        std::fflush(stdout);
        // A general device failure is often a busy controller: give it a
        // moment, four attempts in all.
        if (error != os::ERROR_GEN_FAILURE || attempt == 4) return -1;
        os::Sleep(500);
    }
}

int QueryMiniportControllerInfo(MiniportControllerInfo* info) {
    uint32_t zero = 0;
    return MiniportIoctl(kControllerInfoCode, &zero, sizeof zero, info, sizeof *info) == 0 ? 0 : -1;
}

int OpenScsiPort(int port, uint32_t* presence) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\Scsi%d:", port);
    gOpenPort = os::OpenDevice(path);
    if (gOpenPort == os::kInvalidDevice) return 0;
    if (MiniportIoctl(kPresenceCode, nullptr, 0, presence, sizeof *presence) != 0) ClosePort();
    return 1;
}

int DiscoverControllers(DriverRecord* records, int count) {
    if (count <= 0 || !records) return 0;
    int found = 0;
    int port = 0;
    for (;;) {
        uint32_t presence = 0;
        // Only a port device that does not open ends the search; one that opens without answering
        // is skipped.
        if (OpenScsiPort(port, &presence) == 0) break;
        // Advanced before the checks so that every continue moves on, hence the port - 1 stored in
        // the record.
        ++port;
        if (gOpenPort == os::kInvalidDevice || presence == 0 || presence == 0xFFFFFFFFu) {
            ClosePort();
            continue;
        }
        MiniportControllerInfo block;
        std::memset(&block, 0, sizeof block);
        if (QueryMiniportControllerInfo(&block) != 0) {
            ClosePort();
            continue;
        }
        // Without this, a controller reached through two ports would fail the comparison below and
        // take two records.
        block.head[1] = 0;
        ClosePort();
        bool known = false;
        for (int i = 0; i < found && !known; ++i) known = std::memcmp(&records[i].info, &block, sizeof block) == 0;
        if (known) continue;
        DriverRecord& record = records[found];
        record.info = block;
        record.flags |= kDriverPresent;
        record.scsiPort = port - 1;
        if (++found == count) break;
    }
    return found;
}

void ResolveDriverName(DriverRecord* record) {
    std::memset(record->name, 0, sizeof record->name);
    // The 36th byte stays zero from the memset and ends the name.
    std::memcpy(record->name, record->info.name, 35);
    char key[64];
    std::snprintf(key, sizeof key, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port %d", record->scsiPort);
    os::RegistryKey* handle = os::RegOpenKey(key);
    if (!handle) return;
    std::string driver;
    // A name that is empty or does not fit the field keeps the controller's
    // own name, so the section name is never empty and ends inside the field.
    if (os::RegQueryValue(handle, "Driver", &driver) && !driver.empty() && driver.size() < sizeof record->name) {
        std::memset(record->name, 0, sizeof record->name);
        std::memcpy(record->name, driver.data(), driver.size());
    }
    os::RegCloseKey(handle);
}

// The result does not tell how many were found; callers recognise used records by kDriverPresent.
int EnumerateDrivers(DriverRecord* records, int count) {
    DiscoverControllers(records, count);
    for (int i = 0; i < count; ++i)
        if (records[i].flags & kDriverPresent) ResolveDriverName(&records[i]);
    return count;
}

}  // namespace svcconfig
