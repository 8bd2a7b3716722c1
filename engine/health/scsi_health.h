// Health of SCSI and SAS disks, read from their log pages and the
// informational-exceptions mode page through the device library's SCSI
// pass-through call: the commands, the page readers and parsers, the
// queries of the health scan and of the disk-health page, and the switch
// that turns failure prediction off.
//
// Every length a device reports is checked against the bytes it returned
// and against the buffer: a walk over a page stops at the page length, at
// the bytes returned and at the first parameter that runs past either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/device/device_records.h"

namespace engine {

struct ScsiLogValue {
    uint32_t key;    // log page code << 8 | parameter code
    uint64_t value;  // big-endian value bytes; of a longer value its last 8 bytes
};

// Bits of gScsiLogPages, one per log page the last disk asked supports.
enum : uint32_t {
    kLogPageInformationalExceptions = 0x01,  // 2Fh
    kLogPageTemperature = 0x02,              // 0Dh
    kLogPageSelfTest = 0x04,                 // 10h
    kLogPageStartStop = 0x08,                // 0Eh
    kLogPageReadErrors = 0x10,               // 03h
    kLogPageWriteErrors = 0x20,              // 02h
    kLogPageVerifyErrors = 0x40,             // 05h
    kLogPageNonMedium = 0x80,                // 06h
    kLogPageLastErrorEvents = 0x100,         // 07h
    kLogPageBackgroundScan = 0x200,          // 15h
    kLogPageTapeAlert = 0x400,               // 2Eh
    kLogPageVendor37 = 0x800,                // 37h
    kLogPageVendor3E = 0x1000,               // 3Eh
};

// The supported-log-pages word of the disk asked last; written by
// ReadSupportedLogPages, read by the health scan from another thread.
extern std::atomic<uint32_t> gScsiLogPages;
// 6 or 10: the CDB size of the last MODE SENSE sent (0 before any); MODE
// SELECT takes the same form.
extern std::atomic<int> gModeCommandSize;
// The log pages read for the disk-health page (not by the health scan).
constexpr size_t kScsiLogBufferSize = 64 * 1024;
extern uint8_t gScsiLogBuffer[kScsiLogBufferSize];

// Data in (direction 1): buffer is the 8-byte status head followed by the
// transfer length of data; the head's length word is set to the transfer
// length before the call. Data out (direction 2): header is the first 28
// bytes of a block that carries the data behind it, and buffer the 8-byte
// status head. 0, or -1 when the call failed.
int ScsiPassThrough(ScsiPassThroughHeader* header, uint8_t* buffer);

// The SCSI status (0 GOOD: the page is in out, with *returned bytes), or -1
// when the call failed. The out buffer is cleared first.
int LogSense(uint32_t diskId, uint8_t page, uint8_t* out, uint32_t length, uint32_t* returned = nullptr);
// MODE SENSE(6), and MODE SENSE(10) when the disk refuses the six-byte
// form: 0 with the data in out, or -1.
int ModeSense(uint32_t diskId, uint8_t page, uint8_t subpage, uint8_t* out, uint32_t length,
              uint32_t* returned = nullptr);
// The informational-exceptions control page (1Ch) into a cleared buffer.
int ReadIeModePage(uint32_t diskId, uint8_t* out, uint32_t length, uint32_t* returned = nullptr);
// MODE SELECT in the form of the last MODE SENSE: 0; 2 when the disk
// answered CHECK CONDITION; -1 when the call failed or any other status.
int ModeSelect(uint32_t diskId, const uint8_t* list, uint32_t length);
// 0 with the sense bytes in out; 2 CHECK CONDITION; -1 otherwise.
int RequestSense(uint32_t diskId, uint8_t* out, uint32_t length, uint32_t* returned = nullptr);

// Offset of the first mode page in mode data of length bytes (from a MODE
// SENSE of the given CDB size), or -1 when the page's first three bytes do
// not lie inside them.
int GetModePageOffset(const uint8_t* data, uint32_t length, int commandSize);

// The error-counter page parameters 0 to 6 in their own slots; any higher
// code in slot 7. A later parameter of a slot overwrites it.
struct ErrorCounterSlots {
    bool present[8] = {};
    uint64_t value[8] = {};
};
void ParseErrorCounterPage(const uint8_t* page, uint32_t length, ErrorCounterSlots& slots);

// The non-medium error page: parameters 0000h, 8009h and 8015h, and whether
// any other came.
struct NonMediumValues {
    bool present[3] = {};  // 0000h, 8009h, 8015h
    uint64_t value[3] = {};
    bool other = false;
};
void ParseNonMediumPage(const uint8_t* page, uint32_t length, NonMediumValues& values);

// Rebuilds gScsiLogPages from the disk's supported-pages page (0 when it
// cannot be read).
void ReadSupportedLogPages(uint32_t diskId);
// The read, write and verify error counters and the non-medium count of the
// pages gScsiLogPages lists; the number of values written.
int ReadErrorCounters(uint32_t diskId, ScsiLogValue* out, int capacity);
// Both clear the array first; the number written, or -1 when the page is
// missing or not of the expected shape.
int ReadLogPage37(uint32_t diskId, ScsiLogValue* out, int capacity);
int ReadLogPage3E(uint32_t diskId, ScsiLogValue* out, int capacity);
// Grown defects (0 for an empty list), or -1.
int GetGrownDefectCount(uint32_t diskId);
// 1 failure predicted (asc and ascq say which), 0 none, -1 the query failed.
int GetScsiSmartStatus(uint32_t diskId, uint8_t* asc, uint8_t* ascq);
// 0 with both temperatures in degrees Celsius, else the LOG SENSE result
// with both 0.
int GetScsiTemperature(uint32_t diskId, int* current, int* reference);
// 1 enabled, 0 disabled, -1 unknown or failure.
int GetScsiSmartState(uint32_t diskId);
// Sets DEXCPT and clears EWASC in the informational-exceptions page: 0 or -1.
int DisableScsiSmart(uint32_t diskId);

}  // namespace engine
