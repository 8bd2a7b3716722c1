// The configuration library's exports and the records that cross them.
// Every buffer belongs to the caller; nothing allocated crosses the library.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The 76-byte block the controllers' miniport driver returns for one
// controller. Only the name is read; the rest is stored and compared whole.
struct MiniportControllerInfo {
    uint8_t head[4];  // byte 1 is cleared on arrival: it differs per port
    char name[36];    // the controller's name as text
    uint8_t rest[36];
};
static_assert(sizeof(MiniportControllerInfo) == 76, "MiniportControllerInfo is 76 bytes");
static_assert(offsetof(MiniportControllerInfo, name) == 4, "name at byte 4");

// SRB_IO_CONTROL header followed by the input and output lengths; the input
// data and the output area follow it in the same buffer.
struct MiniportRequest {
    uint32_t headerLength;  // 28
    char signature[8];      // "ZEM-CTRL", no terminating zero
    uint32_t timeout;       // seconds
    uint32_t controlCode;
    uint32_t returnCode;
    uint32_t length;        // input length + output length + 8
    uint32_t inputLength;
    uint32_t outputLength;
};
static_assert(sizeof(MiniportRequest) == 36, "MiniportRequest header is 36 bytes");
static_assert(offsetof(MiniportRequest, controlCode) == 16, "control code at 16");
static_assert(offsetof(MiniportRequest, length) == 24, "length at 24");
static_assert(offsetof(MiniportRequest, inputLength) == 28, "input length at 28");

// One controller as GetDriversToServer reports it.
struct DriverRecord {
    uint8_t reserved0[8];
    int32_t scsiPort;  // the n of "\\.\Scsi%d:"
    uint32_t flags;    // kDriverPresent, kDriverActive, kDriverOff, kDriverExpectedUp
    char name[36];     // section name in DrvSvr.ini, zero-terminated
    uint32_t systemPort;
    uint32_t eventPort;
    MiniportControllerInfo info;
    uint8_t reserved1[764];
    uint32_t currentSystemPort;
    uint8_t reserved2[8];
};
static_assert(sizeof(DriverRecord) == 912, "DriverRecord is 912 bytes");
static_assert(offsetof(DriverRecord, scsiPort) == 8, "port at 8");
static_assert(offsetof(DriverRecord, flags) == 12, "flags at 12");
static_assert(offsetof(DriverRecord, name) == 16, "name at 16");
static_assert(offsetof(DriverRecord, systemPort) == 52, "System Port at 52");
static_assert(offsetof(DriverRecord, eventPort) == 56, "Event Port at 56");
static_assert(offsetof(DriverRecord, info) == 60, "info at 60");
static_assert(offsetof(DriverRecord, currentSystemPort) == 900, "Current System Port at 900");

constexpr uint32_t kDriverPresent = 0x1;
constexpr uint32_t kDriverActive = 0x4;       // kept by the tray program only
constexpr uint32_t kDriverOff = 0x8;          // "Start Server" is "0"
constexpr uint32_t kDriverExpectedUp = 0x80000000u;  // kept by the tray program only

// The request of SetDriversToServer, read and (for a query) filled in.
struct DriverServerRequest {
    char name[36];
    uint32_t options;  // kOptionServingOff, kOptionRemoteOff
    uint32_t systemPort;
    uint32_t currentSystemPort;
    uint32_t eventPort;
    uint32_t request;  // kRequestStart, kRequestPorts, kRequestQuery, kRequestRemote
};
static_assert(sizeof(DriverServerRequest) == 56, "DriverServerRequest is 56 bytes");
static_assert(offsetof(DriverServerRequest, options) == 36, "options at 36");
static_assert(offsetof(DriverServerRequest, systemPort) == 40, "System Port at 40");
static_assert(offsetof(DriverServerRequest, currentSystemPort) == 44, "Current System Port at 44");
static_assert(offsetof(DriverServerRequest, eventPort) == 48, "Event Port at 48");
static_assert(offsetof(DriverServerRequest, request) == 52, "request bits at 52");

constexpr uint32_t kOptionServingOff = 0x8;
constexpr uint32_t kOptionRemoteOff = 0x10;
constexpr uint32_t kRequestStart = 0x1;
constexpr uint32_t kRequestPorts = 0x2;
constexpr uint32_t kRequestQuery = 0x4;
constexpr uint32_t kRequestRemote = 0x8;

// One flag per byte, 0 or not 0.
struct ConnectionOptionBlock {
    uint8_t httpSsl;            // [0] "Http SSL"
    uint8_t currentHttpSsl;     // [1] "Current Http SSL"
    uint8_t userAuth;           // [2] "User Auth"
    uint8_t remoteAccess;       // [3] "Remote Access"
    uint8_t optionsConfigured;  // [4] "Connection Options Configured"
};
static_assert(sizeof(ConnectionOptionBlock) == 5, "ConnectionOptionBlock is 5 bytes");

#pragma pack(pop)

extern "C" {

int GetConnectionOption(ConnectionOptionBlock* block);
int GetDriversToServer(DriverRecord* records, int count);
int InitServiceConfig(const char* iniPath, const char* basePort, int remoteAccess, int userAuth, int httpSsl,
                      int unused1, int unused2);
int SetConnectionOption(const ConnectionOptionBlock* block);
int SetDriversToServer(DriverServerRequest* request);

}
