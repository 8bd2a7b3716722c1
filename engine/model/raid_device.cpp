#include "engine/model/raid_device.h"

#include <cstdio>
#include <cstring>

#include "engine/device/device_api.h"
#include "engine/model/raid_system.h"

namespace engine {

// valid_ is declared ahead of deviceId_ and therefore set first; it is computed from the
// parameter, as the member is still unset then.
RaidDevice::RaidDevice(RaidSystem* owner, uint32_t deviceId)
    : owner_(owner), valid_(IsDeviceId(deviceId)), deviceId_(deviceId) {
    std::memset(&record_, 0, sizeof(record_));
}

void RaidDevice::SetMarked() { marked_ = true; }
void RaidDevice::ClearMarked() { marked_ = false; }

// 19531 sectors give 0 and 19532 give 1. The product fits 64 bits for counts below 2^55.
static uint64_t CapacityHundredthsOfGb(uint64_t sectors) {
    // 512-byte sectors to hundredths of a decimal gigabyte, rounded down.
    return sectors * 512u / 10000000u;
}

bool IsBelowCapacityResolution(uint64_t sectors) { return CapacityHundredthsOfGb(sectors) == 0; }

void FormatCapacity(uint64_t sectors, std::string& text) {
    double gb = static_cast<double>(CapacityHundredthsOfGb(sectors)) / 100.0;
    char buffer[64];
    // Exactly 1000.00 GB stays in GB; 1953525168 sectors make 1000.20 GB and print as "1.00 TB".
    if (gb > 1000.0)
        std::snprintf(buffer, sizeof(buffer), "%.2f TB", gb / 1000.0);
    else
        std::snprintf(buffer, sizeof(buffer), "%.2f GB", gb);
    text = buffer;
}

const char* FormatDeviceType(uint8_t typeCode) {
    switch (typeCode) {
        case 1: return "Hard Disk";
        case 2: return "CD_ROM";
        case 3: return "Tape";
        default: return "Unknown";
    }
}

void FormatTransferMode(uint8_t modeCode, std::string& text) {
    static const char* const kAtaModes[] = {"ATA/16",  "ATA/25",  "ATA/33",  "ATA/44", "ATA/66",
                                            "ATA/100", "ATA/133", "SATA150", "SATA300"};
    char buffer[32];
    if (modeCode <= 4) {
        std::snprintf(buffer, sizeof(buffer), "%s%d", "PIO ", modeCode);
        text = buffer;
    } else if (modeCode <= 7) {
        // Codes 5 to 7 become modes 0 to 2.
        std::snprintf(buffer, sizeof(buffer), "%s%d", "MW DMA Mode ", modeCode - 5);
        text = buffer;
    } else if (modeCode <= 16) {
        // Codes 8 to 16 cover the nine entries: 13 picks index 5, "ATA/100".
        text = kAtaModes[modeCode - 8];
    } else {
        text = "Unknown";
    }
}

void FormatOsDiskName(uint8_t first, uint8_t second, std::string& text) {
    if (first == 255 || second == 255) return;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "ZEM DISK %d_%d", first, second);
    text = buffer;
}

bool ControllerAnswers(uint8_t controller) {
    ControllerInfoV2 info;
    std::memset(&info, 0, sizeof(info));
    return ApiGetControllerInfoV2(0, controller, &info) == 0;
}

void FormatDeviceLocation(const DeviceInfoV4& record, std::string& location, std::string& name, RaidSystem* model) {
    const uint8_t controller = record.disk.controller;
    if (!(model ? model->ControllerReadable(controller) : ControllerAnswers(controller))) return;
    int c = record.disk.controller + 1;
    int e = record.disk.channel + 1;
    int d = record.disk.device + 1;
    uint32_t flags = record.disk.flags;
    char where[64];
    char named[64];
    if ((flags & 0x10) && (flags & 0x80)) {
        std::snprintf(where, sizeof(where), "%d/E%d/%d", c, e, d);
        std::snprintf(named, sizeof(named), "Device_%d_E%d_%d", c, e, d);
    } else if ((flags & 0x10) && (flags & 0x20)) {
        std::snprintf(where, sizeof(where), "%d/%d/%d", c, e, d);
        std::snprintf(named, sizeof(named), "Device_%d_%d_%d", c, e, d);
    } else if (flags & 0x10) {
        std::snprintf(where, sizeof(where), "%d/%d", c, e);
        std::snprintf(named, sizeof(named), "Device_%d_%d", c, e);
    } else {
        const char* role = record.disk.device == 0 ? "Master" : record.disk.device == 1 ? "Slave" : "Unknown";
        std::snprintf(where, sizeof(where), "%d/%d %s", c, e, role);
        std::snprintf(named, sizeof(named), "Device_%d_%d_%d", c, e, d);
    }
    location = where;
    name = named;
}

static bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

void TrimBlanks(std::string& text) {
    // The trimmed end bounds the second loop, so an all-blank text becomes empty. Tabs are kept.
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && IsBlank(text[begin])) ++begin;
    text = text.substr(begin, end - begin);
}

}  // namespace engine
