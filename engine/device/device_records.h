// Records exchanged with the device library (libzemdev), byte for byte.
// The library fills and reads them through its own offset code, so every
// offset the engine relies on is pinned here by a static_assert: a slip on
// either side shows up as a test failure instead of silently matching.
// All multi-byte fields are little-endian (the only byte order we build for).
//
// Sizes the engine hands to the library where nobody else fixes them:
// ControllerInfo 80, ControllerInfoV3 200, ChannelInfo 16, EnclosureInfo 36,
// EnclosureInfoV3 44, EnclosureInfoV4 44, EnclosureElementInfo 40,
// ArrayInfoUpdate 104. The library must not write past these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

namespace engine {

// Device ids 0 and -1 mean "no device" wherever a record lists ids.
constexpr uint32_t kNoDeviceId = 0xFFFFFFFFu;
inline bool IsDeviceId(uint32_t id) { return id != 0 && id != kNoDeviceId; }

// ---------------------------------------------------------------------------
// Fixed-length text fields. The library fills them without promising a
// terminating NUL, so every read is bounded by the field's width.

// The text of a field: up to the first NUL or the field's end.
inline std::string FixedText(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return std::string(field, n);
}
template <size_t N>
inline std::string FixedText(const char (&field)[N]) {
    return FixedText(field, N);
}

// Copies a field into a C buffer of destSize bytes, always NUL-terminated,
// cut at whichever ends first: the field, its first NUL, or the buffer.
// Returns the number of characters copied.
inline size_t CopyFixedText(char* dest, size_t destSize, const char* field, size_t width) {
    if (!dest || destSize == 0) return 0;
    size_t n = 0;
    while (n < width && n + 1 < destSize && field[n] != '\0') {
        dest[n] = field[n];
        ++n;
    }
    dest[n] = '\0';
    return n;
}
template <size_t D, size_t N>
inline size_t CopyFixedText(char (&dest)[D], const char (&field)[N]) {
    return CopyFixedText(dest, D, field, N);
}

// Serial numbers and firmware revisions come with the bytes of each pair
// swapped (the ATA identify order). This undoes the swap over the whole
// field and then cuts at the first NUL.
inline std::string SwappedPairsText(const char* field, size_t width) {
    std::string out(field, width);
    for (size_t i = 0; i + 1 < width; i += 2) std::swap(out[i], out[i + 1]);
    size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
}
template <size_t N>
inline std::string SwappedPairsText(const char (&field)[N]) {
    return SwappedPairsText(field, N);
}

// Writes text into a fixed field, cut to leave room for a NUL, rest zeroed.
template <size_t N>
inline void SetFixedText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    if (!text) return;
    size_t n = std::strlen(text);
    if (n > N - 1) n = N - 1;
    std::memcpy(field, text, n);
}

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Driver capabilities (zem_get_driver_capabilities).

struct DriverCapabilities {
    uint32_t size;              // 44, set by the caller
    uint8_t maxControllers;
    uint8_t crossController;    // 1: arrays may span controllers
    uint8_t minBlockCode;       // smallest block-size (stripe) code offered
    uint8_t maxBlockCode;       // largest block-size (stripe) code offered
    uint8_t reserved8[2];
    uint8_t maxNameLength;      // 0 means 8
    uint8_t flags;              // bit 1 no state change at shutdown, bit 3 safe removal
    uint8_t raidTypes[16];      // type codes, ended by 0
    uint8_t maxMembers[16];     // member limit of the type at the same index
};
static_assert(sizeof(DriverCapabilities) == 44);
static_assert(offsetof(DriverCapabilities, size) == 0);
static_assert(offsetof(DriverCapabilities, maxControllers) == 4);
static_assert(offsetof(DriverCapabilities, crossController) == 5);
static_assert(offsetof(DriverCapabilities, minBlockCode) == 6);
static_assert(offsetof(DriverCapabilities, maxBlockCode) == 7);
static_assert(offsetof(DriverCapabilities, maxNameLength) == 10);
static_assert(offsetof(DriverCapabilities, flags) == 11);
static_assert(offsetof(DriverCapabilities, raidTypes) == 12);
static_assert(offsetof(DriverCapabilities, maxMembers) == 28);

constexpr uint8_t kCapNoShutdownStateChange = 0x02;
constexpr uint8_t kCapSafeRemoval = 0x08;
constexpr uint8_t kCapArraySectorSize = 0x10;  // version-2 query only

// The version-2 query fills a 128-byte buffer whose size word is still 44:
// the head is the version-1 record, the cache policies follow it.
struct DriverCapabilitiesV2 {
    DriverCapabilities base;
    uint8_t cachePolicies[16];  // bit 0 none, bit 1 write through, bit 2 write back
    uint8_t reserved60[68];

    // The 32-bit word at byte 40 (inside the member limits), which the
    // support element reads as "flash present".
    uint32_t WordAt40() const {
        uint32_t w;
        std::memcpy(&w, reinterpret_cast<const uint8_t*>(this) + 40, 4);
        return w;
    }
};
static_assert(sizeof(DriverCapabilitiesV2) == 128);
static_assert(offsetof(DriverCapabilitiesV2, base) == 0);
static_assert(offsetof(DriverCapabilitiesV2, cachePolicies) == 44);
constexpr uint32_t kDriverCapabilitiesSizeWord = 44;

// ---------------------------------------------------------------------------
// Controllers.

// Oldest form, read only by the task-target lookup.
struct ControllerInfo {
    uint8_t reserved0[2];
    uint8_t channelCount;
    uint8_t reserved3;
    char productName[36];
    char vendorName[40];
};
static_assert(sizeof(ControllerInfo) == 80);
static_assert(offsetof(ControllerInfo, channelCount) == 2);
static_assert(offsetof(ControllerInfo, productName) == 4);
static_assert(offsetof(ControllerInfo, vendorName) == 40);

struct ControllerInfoV2 {
    uint8_t reserved0[2];
    uint8_t channelCount;
    uint8_t reserved3;
    char productName[36];       // NUL-terminated
    char vendorName[41];        // NUL-terminated
    uint8_t pciBus;
    uint8_t pciDevice;
    uint8_t pciFunction;
    uint32_t extendedInfo;      // non-zero: the V3 record has more to say
};
static_assert(sizeof(ControllerInfoV2) == 88);
static_assert(offsetof(ControllerInfoV2, channelCount) == 2);
static_assert(offsetof(ControllerInfoV2, productName) == 4);
static_assert(offsetof(ControllerInfoV2, vendorName) == 40);
static_assert(offsetof(ControllerInfoV2, pciBus) == 81);
static_assert(offsetof(ControllerInfoV2, pciDevice) == 82);
static_assert(offsetof(ControllerInfoV2, pciFunction) == 83);
static_assert(offsetof(ControllerInfoV2, extendedInfo) == 84);

// Validity bits of ControllerInfoV3::validBits.
constexpr uint32_t kCtlV3IopModel = 0x1;
constexpr uint32_t kCtlV3SdramSize = 0x2;
constexpr uint32_t kCtlV3BatteryInstalled = 0x4;
constexpr uint32_t kCtlV3BatteryStatus = 0x8;
constexpr uint32_t kCtlV3BatteryVoltage = 0x10;
constexpr uint32_t kCtlV3BatteryBackupTime = 0x20;
constexpr uint32_t kCtlV3FirmwareVersion = 0x40;
constexpr uint32_t kCtlV3SerialNumber = 0x80;
constexpr uint32_t kCtlV3BatteryTemperature = 0x100;
constexpr uint32_t kCtlV3Power3p3v = 0x800;
constexpr uint32_t kCtlV3Power2p5v = 0x1000;
constexpr uint32_t kCtlV3Power1p8v = 0x2000;
constexpr uint32_t kCtlV3CpuTemperature = 0x40000;
constexpr uint32_t kCtlV3BoardTemperature = 0x80000;
constexpr uint32_t kCtlV3Power1p0v = 0x800000;
constexpr uint32_t kCtlV3Power1p5v = 0x1000000;

struct ControllerInfoV3 {
    uint8_t reserved0[84];
    uint32_t validBits;
    char iopModel[32];
    uint32_t sdramBytes;
    uint8_t batteryInstalled;
    uint8_t batteryStatus;      // 255 first connected, 100 full, below: percent
    uint16_t batteryVoltage;    // 1 low, 2 high, 3 normal
    uint32_t batteryBackupMinutes;
    uint32_t firmwareVersion;   // four version bytes, most significant first
    char serialNumber[32];
    uint8_t batteryMbStatus;
    uint8_t batteryTemperature; // 1 normal, 2 too high, 3 high
    int8_t cpuTemperature;
    int8_t boardTemperature;
    uint8_t reserved172[6];
    uint16_t power3p3v;         // millivolts
    uint16_t power2p5v;
    uint16_t power1p8v;
    uint8_t reserved184[12];
    uint16_t power1p0v;
    uint16_t power1p5v;
};
static_assert(sizeof(ControllerInfoV3) == 200);
static_assert(offsetof(ControllerInfoV3, validBits) == 84);
static_assert(offsetof(ControllerInfoV3, iopModel) == 88);
static_assert(offsetof(ControllerInfoV3, sdramBytes) == 120);
static_assert(offsetof(ControllerInfoV3, batteryInstalled) == 124);
static_assert(offsetof(ControllerInfoV3, batteryStatus) == 125);
static_assert(offsetof(ControllerInfoV3, batteryVoltage) == 126);
static_assert(offsetof(ControllerInfoV3, batteryBackupMinutes) == 128);
static_assert(offsetof(ControllerInfoV3, firmwareVersion) == 132);
static_assert(offsetof(ControllerInfoV3, serialNumber) == 136);
static_assert(offsetof(ControllerInfoV3, batteryMbStatus) == 168);
static_assert(offsetof(ControllerInfoV3, batteryTemperature) == 169);
static_assert(offsetof(ControllerInfoV3, cpuTemperature) == 170);
static_assert(offsetof(ControllerInfoV3, boardTemperature) == 171);
static_assert(offsetof(ControllerInfoV3, power3p3v) == 178);
static_assert(offsetof(ControllerInfoV3, power2p5v) == 180);
static_assert(offsetof(ControllerInfoV3, power1p8v) == 182);
static_assert(offsetof(ControllerInfoV3, power1p0v) == 196);
static_assert(offsetof(ControllerInfoV3, power1p5v) == 198);

// ---------------------------------------------------------------------------
// Channels.

// Fallback form: a master/slave channel with two device ids.
struct ChannelInfo {
    uint8_t reserved0[8];
    uint32_t masterId;
    uint32_t slaveId;
};
static_assert(sizeof(ChannelInfo) == 16);
static_assert(offsetof(ChannelInfo, masterId) == 8);
static_assert(offsetof(ChannelInfo, slaveId) == 12);

struct ChannelInfoV2 {
    uint8_t reserved0[8];
    uint32_t deviceIds[15];
};
static_assert(sizeof(ChannelInfoV2) == 68);
static_assert(offsetof(ChannelInfoV2, deviceIds) == 8);

// ---------------------------------------------------------------------------
// Devices (zem_get_device_info_v4): a common head, then a disk or an array part.

constexpr uint8_t kDeviceKindArray = 1;
constexpr uint8_t kDeviceKindDisk = 2;

// Disk device flags.
constexpr uint32_t kDiskDisabled = 0x1;
constexpr uint32_t kDiskSpareListExcluded = 0x4;
constexpr uint32_t kDiskStatusBit4 = 0x8;
constexpr uint32_t kDiskNumberedLocation = 0x10;
constexpr uint32_t kDiskThreeLevelLocation = 0x20;
constexpr uint32_t kDiskScsi = 0x40;
constexpr uint32_t kDiskInEnclosure = 0x80;
constexpr uint32_t kDiskUninitialized = 0x10000;
constexpr uint32_t kDiskLegacy = 0x20000;
constexpr uint32_t kDiskCritical = 0x40000;
constexpr uint32_t kDiskSpare = 0x80000000u;

// Array status bits.
constexpr uint32_t kArrayDisabled = 0x1;
constexpr uint32_t kArrayDegraded = 0x2;
constexpr uint32_t kArrayRebuilding = 0x4;
constexpr uint32_t kArrayCritical = 0x8;
constexpr uint32_t kArrayVerifying = 0x100;
constexpr uint32_t kArrayInitializing = 0x200;
constexpr uint32_t kArrayTransforming = 0x400;
constexpr uint32_t kArrayNeedsMigrating = 0x800;
constexpr uint32_t kArrayInitialization = 0x1000;
constexpr uint32_t kArrayHasConfigRecord = 0x40000000;

struct DeviceInfoDisk {             // at offset 44
    uint8_t controller;             // 44
    uint8_t channel;                // 45: channel, port or enclosure
    uint8_t device;                 // 46: 0 master, 1 slave on a master/slave channel; the slot in an enclosure
    uint8_t transferMode;           // 47
    uint8_t deviceType;             // 48: 1 hard disk, 2 CD-ROM, 3 tape
    uint8_t reserved49;
    uint8_t features;               // 50: read-ahead, write cache, TCQ, NCQ bits
    uint8_t reserved51;
    uint32_t flags;                 // 52
    uint8_t reserved56[20];
    char serial[20];                // 76: bytes swapped in pairs
    uint8_t reserved96[6];
    char firmware[8];               // 102: bytes swapped in pairs
    char model[96];                 // 110: NUL-terminated when shorter
    uint64_t freeCapacity1;         // 206
    uint64_t freeCapacity2;         // 214
    uint8_t reserved222[8];
    uint32_t arrayIds[8];           // 230 (unaligned): arrays that use the disk
    uint8_t reserved262[190];
};
static_assert(sizeof(DeviceInfoDisk) == 452 - 44);

struct DeviceInfoArray {            // at offset 44
    char name[100];                 // 44: NUL-terminated
    uint8_t raidType;               // 144
    uint8_t stripeCode;             // 145: stripe is 2^(code-1) KB
    uint8_t memberCount;            // 146: at most 64
    uint8_t reserved147;
    uint32_t status;                // 148
    uint32_t progress;              // 152: hundredths of a percent
    uint8_t reserved156[8];
    uint32_t transformSourceId;     // 164
    uint32_t transformDestId;       // 168
    uint32_t transformProgress;     // 172
    uint8_t reserved176[4];
    uint8_t sectorSizeCode;         // 180: 0 512 B, 1 1K, 2 2K, 3 4K
    uint8_t reserved181[7];
    uint64_t memberMask;            // 188: bit n: member slot n takes part in marking
    uint32_t memberIds[64];         // 196
};
static_assert(sizeof(DeviceInfoArray) == 452 - 44);

struct DeviceInfoV4 {
    uint32_t size;                  // 452, set by the caller
    uint8_t zero4;                  // set to 0 by the caller
    uint8_t reserved5[7];
    uint8_t kind;                   // 1 array, 2 disk
    uint8_t cachePolicy;            // arrays: 0 none, 1 write through, 2 write back
    uint8_t osDiskFirst;            // 255 = none
    uint8_t osDiskSecond;           // 255 = none
    uint64_t capacity;              // sectors of 512 bytes
    uint32_t parentId;              // array this device is a member of
    uint8_t reserved28[16];
    union {
        DeviceInfoDisk disk;
        DeviceInfoArray array;
    };

    bool IsDisk() const { return kind == kDeviceKindDisk; }
    bool IsArray() const { return kind == kDeviceKindArray; }
    // The slot a disk lights: its place within the enclosure for a disk in
    // one (byte 45 names the enclosure there, the same for all its disks),
    // its channel or port otherwise.
    int DiskSlot() const { return (disk.flags & kDiskInEnclosure) ? disk.device : disk.channel; }
};
static_assert(sizeof(DeviceInfoV4) == 452);
static_assert(offsetof(DeviceInfoV4, size) == 0);
static_assert(offsetof(DeviceInfoV4, zero4) == 4);
static_assert(offsetof(DeviceInfoV4, kind) == 12);
static_assert(offsetof(DeviceInfoV4, cachePolicy) == 13);
static_assert(offsetof(DeviceInfoV4, osDiskFirst) == 14);
static_assert(offsetof(DeviceInfoV4, osDiskSecond) == 15);
static_assert(offsetof(DeviceInfoV4, capacity) == 16);
static_assert(offsetof(DeviceInfoV4, parentId) == 24);
static_assert(offsetof(DeviceInfoV4, disk) == 44);
static_assert(offsetof(DeviceInfoV4, array) == 44);
static_assert(offsetof(DeviceInfoV4, disk.controller) == 44);
static_assert(offsetof(DeviceInfoV4, disk.channel) == 45);
static_assert(offsetof(DeviceInfoV4, disk.device) == 46);
static_assert(offsetof(DeviceInfoV4, disk.transferMode) == 47);
static_assert(offsetof(DeviceInfoV4, disk.deviceType) == 48);
static_assert(offsetof(DeviceInfoV4, disk.features) == 50);
static_assert(offsetof(DeviceInfoV4, disk.flags) == 52);
static_assert(offsetof(DeviceInfoV4, disk.serial) == 76);
static_assert(offsetof(DeviceInfoV4, disk.firmware) == 102);
static_assert(offsetof(DeviceInfoV4, disk.model) == 110);
static_assert(offsetof(DeviceInfoV4, disk.freeCapacity1) == 206);
static_assert(offsetof(DeviceInfoV4, disk.freeCapacity2) == 214);
static_assert(offsetof(DeviceInfoV4, disk.arrayIds) == 230);
static_assert(offsetof(DeviceInfoV4, array.name) == 44);
static_assert(offsetof(DeviceInfoV4, array.raidType) == 144);
static_assert(offsetof(DeviceInfoV4, array.stripeCode) == 145);
static_assert(offsetof(DeviceInfoV4, array.memberCount) == 146);
static_assert(offsetof(DeviceInfoV4, array.status) == 148);
static_assert(offsetof(DeviceInfoV4, array.progress) == 152);
static_assert(offsetof(DeviceInfoV4, array.transformSourceId) == 164);
static_assert(offsetof(DeviceInfoV4, array.transformDestId) == 168);
static_assert(offsetof(DeviceInfoV4, array.transformProgress) == 172);
static_assert(offsetof(DeviceInfoV4, array.sectorSizeCode) == 180);
static_assert(offsetof(DeviceInfoV4, array.memberMask) == 188);
static_assert(offsetof(DeviceInfoV4, array.memberIds) == 196);
constexpr uint32_t kDeviceInfoV4Size = 452;

// ---------------------------------------------------------------------------
// Enclosures.

// Element types watched by the enclosure monitor.
constexpr uint8_t kElementPowerSupply = 2;
constexpr uint8_t kElementFan = 3;
constexpr uint8_t kElementTemperature = 4;
constexpr uint8_t kElementVoltage = 18;

// The head shared by every enclosure record: its 32 name bytes are the
// vendor, product and revision texts back to back.
struct EnclosureHeader {
    uint8_t kind;                   // 0: the record's first byte
    uint8_t reserved1[2];
    uint8_t flags;                  // 3: bit 0 offline
    union {
        char name[32];              // 4-35, empty in a snapshot slot never filled
        struct {
            char vendor[8];         // 4
            char product[16];       // 12
            char revision[8];       // 28
        } id;
    };
};
static_assert(sizeof(EnclosureHeader) == 36);
static_assert(offsetof(EnclosureHeader, flags) == 3);
static_assert(offsetof(EnclosureHeader, name) == 4);
static_assert(offsetof(EnclosureHeader, id.vendor) == 4);
static_assert(offsetof(EnclosureHeader, id.product) == 12);
static_assert(offsetof(EnclosureHeader, id.revision) == 28);

struct EnclosureElement {
    uint8_t type;                   // 0 ends the table
    uint8_t reserved1;
    uint8_t status;                 // 0 UNSUPPORTED .. 8 RESERVED
    uint8_t reserved3;
    uint32_t value;                 // fan speed, degrees, or millivolts
    char name[32];
};
static_assert(sizeof(EnclosureElement) == 40);
static_assert(offsetof(EnclosureElement, status) == 2);
static_assert(offsetof(EnclosureElement, value) == 4);
static_assert(offsetof(EnclosureElement, name) == 8);

// One element asked for by index (zem_get_enclosure_element_info).
using EnclosureElementInfo = EnclosureElement;

struct EnclosureInfo {              // oldest form
    EnclosureHeader header;
};
static_assert(sizeof(EnclosureInfo) == 36);

struct EnclosureInfoV2 {
    EnclosureHeader header;
    EnclosureElement elements[80];
};
static_assert(sizeof(EnclosureInfoV2) == 3236);
static_assert(offsetof(EnclosureInfoV2, elements) == 36);
constexpr int kEnclosureElements = 80;

struct EnclosureInfoV3 {
    EnclosureHeader header;
    uint32_t address;               // 36: the enclosure's I2C address
    uint8_t reserved40[4];
};
static_assert(sizeof(EnclosureInfoV3) == 44);
static_assert(offsetof(EnclosureInfoV3, address) == 36);

struct EnclosureInfoV4 {
    EnclosureHeader header;
    uint8_t address;                // 36: the enclosure's I2C address
    uint8_t reserved37[3];
    uint32_t elementCount;          // 40
};
static_assert(sizeof(EnclosureInfoV4) == 44);
static_assert(offsetof(EnclosureInfoV4, address) == 36);
static_assert(offsetof(EnclosureInfoV4, elementCount) == 40);

// ---------------------------------------------------------------------------
// Controller parameters (zem_get_parameter, zem_set_parameter).

struct ControllerParameter {
    char name[32];                  // NUL-terminated
    uint8_t value;                  // 32
    uint8_t reserved33[31];
    uint8_t valueType;              // 64: 2 for "Audible Alarm"
    uint8_t reserved65[3];
    uint8_t kind;                   // 68: set to 1 by the caller; a query that
                                    // clears it reports the second kind
    uint8_t controller;             // 69
    uint8_t reserved70[130];
};
static_assert(sizeof(ControllerParameter) == 200);
static_assert(offsetof(ControllerParameter, name) == 0);
static_assert(offsetof(ControllerParameter, value) == 32);
static_assert(offsetof(ControllerParameter, valueType) == 64);
static_assert(offsetof(ControllerParameter, kind) == 68);
static_assert(offsetof(ControllerParameter, controller) == 69);

// ---------------------------------------------------------------------------
// Create requests.

struct CreateArrayParams {          // interface levels 0 to 2
    uint8_t raidType;
    uint8_t memberCount;            // at most 16
    uint8_t blockByte;              // low nibble block-size code, high nibble disks per sub-array
    uint8_t options;                // init method | cache policy
    char name[100];
    uint64_t capacity;              // MB from the form; sectors after validation
    uint32_t memberIds[16];
};
static_assert(sizeof(CreateArrayParams) == 176);
static_assert(offsetof(CreateArrayParams, memberCount) == 1);
static_assert(offsetof(CreateArrayParams, blockByte) == 2);
static_assert(offsetof(CreateArrayParams, options) == 3);
static_assert(offsetof(CreateArrayParams, name) == 4);
static_assert(offsetof(CreateArrayParams, capacity) == 104);
static_assert(offsetof(CreateArrayParams, memberIds) == 112);

struct CreateArrayParamsV3 {        // interface level 3 and the recover road
    uint32_t size;                  // 380
    uint32_t reserved4;
    uint8_t reserved8[3];
    uint8_t sectorSizeCode;
    uint8_t raidType;
    uint8_t memberCount;            // at most 64
    uint8_t blockByte;
    uint8_t options;
    char name[100];
    uint64_t capacity;
    uint32_t memberIds[64];
};
static_assert(sizeof(CreateArrayParamsV3) == 380);
static_assert(offsetof(CreateArrayParamsV3, sectorSizeCode) == 11);
static_assert(offsetof(CreateArrayParamsV3, raidType) == 12);
static_assert(offsetof(CreateArrayParamsV3, memberCount) == 13);
static_assert(offsetof(CreateArrayParamsV3, blockByte) == 14);
static_assert(offsetof(CreateArrayParamsV3, options) == 15);
static_assert(offsetof(CreateArrayParamsV3, name) == 16);
static_assert(offsetof(CreateArrayParamsV3, capacity) == 116);
static_assert(offsetof(CreateArrayParamsV3, memberIds) == 124);
constexpr uint32_t kCreateArrayParamsV3Size = 380;

struct CreateArrayParamsV1 {        // interface level 0: no capacity
    uint8_t raidType;
    uint8_t memberCount;
    uint8_t blockByte;
    uint8_t options;
    char name[100];
    uint32_t memberIds[8];
};
static_assert(sizeof(CreateArrayParamsV1) == 136);
static_assert(offsetof(CreateArrayParamsV1, name) == 4);
static_assert(offsetof(CreateArrayParamsV1, memberIds) == 104);

// ---------------------------------------------------------------------------
// Changes of arrays and devices.

constexpr uint32_t kArrayInfoNewName = 0x1;

struct ArrayInfoUpdate {            // zem_set_array_info
    uint32_t flags;                 // bit 0: new name
    char name[100];                 // NUL-terminated
};
static_assert(sizeof(ArrayInfoUpdate) == 104);
static_assert(offsetof(ArrayInfoUpdate, flags) == 0);
static_assert(offsetof(ArrayInfoUpdate, name) == 4);

struct DeviceInfoUpdateV2 {         // zem_set_device_info_v2
    uint32_t switchCode;            // 2 TCQ, 4 NCQ, 8 write cache, 16 read-ahead
    uint8_t reserved4;
    uint8_t tcq;                    // 5: new state, 1 enable, 0 disable
    uint8_t ncq;                    // 6
    uint8_t writeCache;             // 7
    uint8_t readAhead;              // 8
    uint8_t reserved9[55];
};
static_assert(sizeof(DeviceInfoUpdateV2) == 64);
static_assert(offsetof(DeviceInfoUpdateV2, tcq) == 5);
static_assert(offsetof(DeviceInfoUpdateV2, ncq) == 6);
static_assert(offsetof(DeviceInfoUpdateV2, writeCache) == 7);
static_assert(offsetof(DeviceInfoUpdateV2, readAhead) == 8);

// zem_set_vdev_info: {1, 2, 1, policy} changes an array's cache policy,
// {0, 5, 1, on} switches a disk's locate LED.
struct VdevInfo {
    uint8_t target;                 // 0 disk, 1 array
    uint8_t setting;                // 2 cache policy, 5 locate LED
    uint16_t count;                 // 1
    uint8_t value;
};
static_assert(sizeof(VdevInfo) == 5);
static_assert(offsetof(VdevInfo, setting) == 1);
static_assert(offsetof(VdevInfo, count) == 2);
static_assert(offsetof(VdevInfo, value) == 4);

// ---------------------------------------------------------------------------
// Pass-through commands.

struct AtaPassThroughRecord {       // zem_ide_pass_through
    uint32_t deviceId;
    uint8_t features;
    uint8_t sectorCount;
    uint8_t lbaLow;
    uint8_t lbaMid;                 // read back after the command
    uint8_t lbaHigh;                // read back after the command
    uint8_t device;
    uint8_t command;
    uint8_t protocol;               // 0 no data, 1 data in
    uint8_t sectors;                // sectors to transfer
    uint8_t reserved13[19];
    uint8_t data[512];              // returned by a data-in command
};
static_assert(sizeof(AtaPassThroughRecord) == 544);
static_assert(offsetof(AtaPassThroughRecord, features) == 4);
static_assert(offsetof(AtaPassThroughRecord, sectorCount) == 5);
static_assert(offsetof(AtaPassThroughRecord, lbaLow) == 6);
static_assert(offsetof(AtaPassThroughRecord, lbaMid) == 7);
static_assert(offsetof(AtaPassThroughRecord, lbaHigh) == 8);
static_assert(offsetof(AtaPassThroughRecord, device) == 9);
static_assert(offsetof(AtaPassThroughRecord, command) == 10);
static_assert(offsetof(AtaPassThroughRecord, protocol) == 11);
static_assert(offsetof(AtaPassThroughRecord, sectors) == 12);
static_assert(offsetof(AtaPassThroughRecord, data) == 32);
// Commands that carry no data pass only the head.
constexpr size_t kAtaPassThroughHeadSize = 32;

struct ScsiPassThroughHeader {      // request of zem_scsi_passthrough
    uint32_t deviceId;
    uint8_t direction;              // 1 data in, 2 data out
    uint8_t reserved5[2];
    uint8_t cdbLength;              // 6 or 10
    uint8_t cdb[16];
    uint32_t transferLength;        // bytes
};
static_assert(sizeof(ScsiPassThroughHeader) == 28);
static_assert(offsetof(ScsiPassThroughHeader, direction) == 4);
static_assert(offsetof(ScsiPassThroughHeader, cdbLength) == 7);
static_assert(offsetof(ScsiPassThroughHeader, cdb) == 8);
static_assert(offsetof(ScsiPassThroughHeader, transferLength) == 24);

// The 8-byte head in front of data-in bytes (and the status buffer of data out).
struct ScsiPassThroughStatus {
    uint8_t scsiStatus;             // 0 GOOD, 2 CHECK CONDITION
    uint8_t reserved1[3];
    uint32_t length;                // set to the transfer length before the call
};
static_assert(sizeof(ScsiPassThroughStatus) == 8);
static_assert(offsetof(ScsiPassThroughStatus, length) == 4);

#pragma pack(pop)

}  // namespace engine
