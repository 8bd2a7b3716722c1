// The device library's raw event, the event records kept by the event log,
// the mail thread and the web event rings, and the configuration-area request
// sent to a disk. All are exact byte layouts shared with the device library
// or the log, so every field has a fixed width and the structs are packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

#pragma pack(push, 1)

// 44 bytes, as zem_get_event fills it.
struct DeviceEvent {
    // Not filled by the library; inside an EventRecord the event log keeps
    // the PackedTime of the line here.
    uint32_t time;
    uint32_t deviceId;  // disk or array
    uint8_t type;       // 1 to 28
    uint8_t reserved[3];
    union Data {
        // Array task events: non-zero background initialization, 0 rebuild.
        uint8_t initFlag;
        // Types 14 and 15: the array's name when byte 12 is not 0. It need
        // not be terminated within the event.
        char arrayName[32];
        // Type 7: the array the spare disk joined.
        uint32_t arrayId;
        // Types 24, 25 and 28.
        struct Sector {
            uint64_t lba;
            uint32_t sectorCount;
        } sector;
        uint8_t bytes[32];
    } data;
};
static_assert(sizeof(DeviceEvent) == 44);
static_assert(offsetof(DeviceEvent, deviceId) == 4);
static_assert(offsetof(DeviceEvent, type) == 8);
static_assert(offsetof(DeviceEvent, data) == 12);
static_assert(offsetof(DeviceEvent, data) + offsetof(DeviceEvent::Data::Sector, sectorCount) == 20);

constexpr int kEventTextMax = 511;
constexpr int kLongEventTextMax = 4096;
// Flag bits every device event carries.
constexpr uint8_t kDeviceEventFlags = 0x3;

// 560 bytes: one event as logged, mailed and kept in the web rings.
struct EventRecord {
    char level;          // 'E', 'W' or 'I'
    uint8_t flags;       // 0x3 for device events; the mailed flag character when read back from the log
    uint8_t controller;  // controller index + 1, 0 when unknown
    uint8_t reserved;
    DeviceEvent event;   // event.time holds the PackedTime once logged
    char text[kEventTextMax + 1];
};
static_assert(sizeof(EventRecord) == 560);
static_assert(offsetof(EventRecord, flags) == 1);
static_assert(offsetof(EventRecord, controller) == 2);
static_assert(offsetof(EventRecord, event) == 4);
static_assert(offsetof(EventRecord, text) == 48);

// 4,165 bytes: the same head with a text of up to 4096 characters.
struct LongEventRecord {
    char level;
    uint8_t flags;
    uint8_t controller;
    uint8_t reserved;
    DeviceEvent event;
    uint8_t reserved2[16];
    // The builder stores the text length plus 69; a record read back from
    // the log holds the text length itself. Readers never trust it beyond
    // the text buffer.
    uint32_t textLength;
    char text[kLongEventTextMax + 1];
};
static_assert(sizeof(LongEventRecord) == 4165);
static_assert(offsetof(LongEventRecord, event) == 4);
static_assert(offsetof(LongEventRecord, textLength) == 64);
static_assert(offsetof(LongEventRecord, text) == 68);

// A request on one disk's 2,048-byte configuration area
// (zem_access_config_reg). A write carries its data from byte 12, a read
// answers from byte 16.
struct ConfigRegRequest {
    uint32_t deviceId;
    uint16_t offset;    // byte offset within the area
    uint8_t sizeCode;
    uint8_t operation;  // 0 write, 1 read
    uint32_t reserved;  // zero
    uint8_t data[2052];

    uint8_t* WriteData() { return data; }
    uint8_t* ReadData() { return data + 4; }
};
static_assert(sizeof(ConfigRegRequest) == 2064);
static_assert(offsetof(ConfigRegRequest, offset) == 4);
static_assert(offsetof(ConfigRegRequest, sizeCode) == 6);
static_assert(offsetof(ConfigRegRequest, operation) == 7);
static_assert(offsetof(ConfigRegRequest, data) == 12);

constexpr uint8_t kConfigRegWrite = 0;
constexpr uint8_t kConfigRegRead = 1;

#pragma pack(pop)

}  // namespace engine
