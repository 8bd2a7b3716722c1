/*
 * Builds SCSI commands, sends them through the device library and decodes the log, mode and sense
 * data that come back. Data-in commands run from MakeHeader through DataIn to ScsiPassThrough,
 * while ModeSelect packs its own block. Two values carry over between calls: ReadSupportedLogPages
 * fills gScsiLogPages, which decides what ReadErrorCounters and GetScsiSmartStatus ask for, and
 * ModeSense records the command size that GetModePageOffset and ModeSelect need to handle its
 * data. The page list and the counter pages share gScsiLogBuffer, so one read overwrites the one
 * before.
 */
#include "engine/health/scsi_health.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/zemdev/zemdev.h"

namespace engine {

// Describes the disk of the last ReadSupportedLogPages call and carries no disk id; 0 means no
// page is known.
std::atomic<uint32_t> gScsiLogPages{0};
// 6 or 10 once ModeSense has run, 0 before that; ModeSelect treats 0 as the six-byte form.
std::atomic<int> gModeCommandSize{0};
uint8_t gScsiLogBuffer[kScsiLogBufferSize];

namespace {

constexpr uint8_t kDataIn = 1;
constexpr uint8_t kDataOut = 2;
constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusCheckCondition = 2;

constexpr uint8_t kLogSense = 0x4D;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kReadDefectData10 = 0x37;

// Page control 01b of LOG SENSE: the current cumulative values.
constexpr uint8_t kCumulativeValues = 0x40;
// MODE SELECT's page-format bit.
constexpr uint8_t kPageFormat = 0x10;
// Top bit of a mode page's first byte, cleared before the page is sent back.
constexpr uint8_t kParametersSavable = 0x80;

constexpr uint8_t kIeModePage = 0x1C;
// Byte 2 of the informational-exceptions control page.
constexpr uint8_t kDexcpt = 0x08;
constexpr uint8_t kEwasc = 0x10;
constexpr uint32_t kIePageLength = 64;

constexpr uint32_t kLogPageLength = 252;
constexpr uint32_t kLastErrorEventsLength = 16 * 1024;
constexpr uint32_t kDefectListLength = 128;
constexpr uint8_t kGrownList = 0x08;

uint32_t BigEndian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

void PutBigEndian16(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

// A value longer than 8 bytes gives its last 8.
uint64_t ParameterValue(const uint8_t* bytes, uint32_t length) {
    uint32_t skip = length > 8 ? length - 8 : 0;
    uint64_t value = 0;
    for (uint32_t i = skip; i < length; ++i) value = value << 8 | bytes[i];
    return value;
}

// Calls visit(code, value bytes, value length) for every whole parameter of
// a log page: from byte 4 up to the page length and the bytes returned,
// whichever ends first. A parameter that runs past the end ends the walk.
template <typename Visit>
void WalkLogParameters(const uint8_t* page, uint32_t returned, Visit visit) {
    if (!page || returned < 4) return;
    // The page length leaves out the four header bytes: a length of 24 ends at 28, or at 20 when
    // only 20 bytes were returned.
    uint32_t end = std::min<uint32_t>(4 + BigEndian16(page + 2), returned);
    uint32_t pos = 4;
    while (pos + 4 <= end) {
        uint32_t length = page[pos + 3];
        if (pos + 4 + length > end) break;
        visit(BigEndian16(page + pos), page + pos + 4, length);
        // A parameter has a four-byte head, so one at 4 with 2 value bytes puts the next at 10.
        pos += 4 + length;
    }
}

// The list must fit the cdb field. Its size becomes the command length, so the trailing zero bytes
// in the callers' lists count.
ScsiPassThroughHeader MakeHeader(uint32_t diskId, uint8_t direction, std::initializer_list<uint8_t> cdb,
                                 uint32_t transferLength) {
    ScsiPassThroughHeader header;
    std::memset(&header, 0, sizeof header);
    header.deviceId = diskId;
    header.direction = direction;
    header.cdbLength = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), header.cdb);
    header.transferLength = transferLength;
    return header;
}

// Sends a data-in command; the SCSI status, or -1 when the call failed. The
// bytes the device returned (its head's length, at most the transfer
// length) are copied into the cleared out buffer.
int DataIn(ScsiPassThroughHeader header, uint8_t* out, uint32_t length, uint32_t* returned) {
    // Both outputs are reset first, so after a failure the caller finds 0 bytes and a zeroed
    // buffer.
    if (returned) *returned = 0;
    if (out) std::memset(out, 0, length);
    // The reply is one block: the status head, then the data.
    std::vector<uint8_t> buffer(sizeof(ScsiPassThroughStatus) + length, 0);
    if (ScsiPassThrough(&header, buffer.data()) != 0) return -1;
    ScsiPassThroughStatus status;
    std::memcpy(&status, buffer.data(), sizeof status);
    // Any status but good returns without copying, even if data came with it.
    if (status.scsiStatus != kStatusGood) return status.scsiStatus;
    // The reported length may exceed the room: 300 against a length of 252 copies 252, which keeps
    // the copy inside both buffers.
    uint32_t count = std::min(status.length, length);
    if (out) std::memcpy(out, buffer.data() + sizeof status, count);
    if (returned) *returned = count;
    return kStatusGood;
}

// A full or null array drops the value. The count grows only on a store, so it also gives the next
// free slot.
void Put(ScsiLogValue* out, int capacity, int& count, uint32_t key, uint64_t value) {
    if (!out || count >= capacity) return;
    out[count].key = key;
    out[count].value = value;
    ++count;
}

void ClearValues(ScsiLogValue* out, int capacity) {
    if (out && capacity > 0) std::memset(out, 0, sizeof(ScsiLogValue) * size_t(capacity));
}

// Codes without a bit give 0, so OR-ing them into the mask changes nothing.
uint32_t LogPageBit(uint8_t code) {
    switch (code) {
        case 0x2F: return kLogPageInformationalExceptions;
        case 0x0D: return kLogPageTemperature;
        case 0x10: return kLogPageSelfTest;
        case 0x0E: return kLogPageStartStop;
        case 0x03: return kLogPageReadErrors;
        case 0x02: return kLogPageWriteErrors;
        case 0x05: return kLogPageVerifyErrors;
        case 0x06: return kLogPageNonMedium;
        case 0x07: return kLogPageLastErrorEvents;
        case 0x15: return kLogPageBackgroundScan;
        case 0x2E: return kLogPageTapeAlert;
        case 0x37: return kLogPageVendor37;
        case 0x3E: return kLogPageVendor3E;
        default: return 0;
    }
}

// Reads an error-counter page into slots; false when it cannot be read.
bool ReadCounterPage(uint32_t diskId, uint8_t page, ErrorCounterSlots& slots) {
    uint32_t returned = 0;
    if (LogSense(diskId, page, gScsiLogBuffer, kLogPageLength, &returned) != kStatusGood) return false;
    ParseErrorCounterPage(gScsiLogBuffer, returned, slots);
    return true;
}

// The informational-exceptions page and the offset of its first mode page;
// -1 when it cannot be read or the offset does not lie inside the data.
int ReadIePage(uint32_t diskId, uint8_t* page, uint32_t* returned) {
    if (ReadIeModePage(diskId, page, kIePageLength, returned) != 0) return -1;
    // The command size is loaded after the read, because that read may just have switched from the
    // six-byte to the ten-byte form.
    return GetModePageOffset(page, *returned, gModeCommandSize.load());
}

}  // namespace

// For data-out, transferLength bytes must follow the header in memory and the buffer needs room
// for the status head only. Otherwise the buffer must hold the head plus transferLength bytes.
int ScsiPassThrough(ScsiPassThroughHeader* header, uint8_t* buffer) {
    if (!header || !buffer) return -1;
    int result;
    if (header->direction == kDataOut) {
        result = zem_scsi_passthrough(header, int(sizeof(ScsiPassThroughHeader) + header->transferLength), buffer,
                                      int(sizeof(ScsiPassThroughStatus)));
    } else {
        // The head goes through a local copy because the byte buffer need not be aligned for the
        // struct.
        ScsiPassThroughStatus status;
        std::memcpy(&status, buffer, sizeof status);
        status.length = header->transferLength;
        std::memcpy(buffer, &status, sizeof status);
        result = zem_scsi_passthrough(header, int(sizeof(ScsiPassThroughHeader)), buffer,
                                      int(sizeof(ScsiPassThroughStatus) + header->transferLength));
    }
    // Tells only whether the call went through; the SCSI status stays in the buffer for the caller
    // to test.
    return result == 0 ? 0 : -1;
}

int LogSense(uint32_t diskId, uint8_t page, uint8_t* out, uint32_t length, uint32_t* returned) {
    // The command has two bytes for the length.
    length = std::min<uint32_t>(length, 0xFFFF);
    // Page 0Dh gives 40h | 0Dh = 4Dh in byte 2, and a length of 252 gives 00h FCh in bytes 7 and
    // 8.
    auto header = MakeHeader(diskId, kDataIn,
                             {kLogSense, 0, uint8_t(kCumulativeValues | (page & 0x3F)), 0, 0, 0, 0,
                              uint8_t(length >> 8), uint8_t(length), 0},
                             length);
    return DataIn(header, out, length, returned);
}

int ModeSense(uint32_t diskId, uint8_t page, uint8_t subpage, uint8_t* out, uint32_t length, uint32_t* returned) {
    // Clears the full length here, since the six-byte attempt below clears at most 255 bytes.
    if (out) std::memset(out, 0, length);
    uint32_t shortLength = std::min<uint32_t>(length, 0xFF);
    auto six = MakeHeader(diskId, kDataIn, {kModeSense6, 0, uint8_t(page & 0x3F), subpage, uint8_t(shortLength), 0},
                          shortLength);
    gModeCommandSize = 6;
    int status = DataIn(six, out, shortLength, returned);
    if (status == kStatusGood) return 0;
    // Only a check condition earns a second try; a failed call or another status ends here.
    if (status != kStatusCheckCondition) return -1;
    // Drives that know only the ten-byte form refuse the six-byte one.
    length = std::min<uint32_t>(length, 0xFFFF);
    auto ten = MakeHeader(diskId, kDataIn,
                          {kModeSense10, 0, page, subpage, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0},
                          length);
    gModeCommandSize = 10;
    return DataIn(ten, out, length, returned) == kStatusGood ? 0 : -1;
}

int ReadIeModePage(uint32_t diskId, uint8_t* out, uint32_t length, uint32_t* returned) {
    return ModeSense(diskId, kIeModePage, 0, out, length, returned);
}

// Must follow a ModeSense of the same disk, because the list's header has the layout of the form
// that answered there.
int ModeSelect(uint32_t diskId, const uint8_t* list, uint32_t length) {
    int size = gModeCommandSize.load();
    // The six-byte command has one length byte, the ten-byte one two; a list that does not fit is
    // refused, as cutting it would damage the page.
    if (!list || (size != 0 && size != 6 && size != 10) || (size != 10 && length > 0xFF) || length > 0xFFFF)
        return -1;
    ScsiPassThroughHeader header =
        size == 10 ? MakeHeader(diskId, kDataOut,
                                {kModeSelect10, kPageFormat, 0, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0},
                                length)
                   : MakeHeader(diskId, kDataOut, {kModeSelect6, kPageFormat, 0, 0, uint8_t(length), 0}, length);
    // Header and list are joined because ScsiPassThrough expects the outgoing data right behind
    // the header.
    std::vector<uint8_t> block(sizeof header + length);
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, list, length);
    uint8_t status[sizeof(ScsiPassThroughStatus)] = {};
    if (ScsiPassThrough(reinterpret_cast<ScsiPassThroughHeader*>(block.data()), status) != 0) return -1;
    if (status[0] == kStatusGood) return 0;
    // 2 tells the caller that the drive answered with a check condition; other failures give -1.
    return status[0] == kStatusCheckCondition ? 2 : -1;
}

int RequestSense(uint32_t diskId, uint8_t* out, uint32_t length, uint32_t* returned) {
    length = std::min<uint32_t>(length, 0xFF);
    auto header = MakeHeader(diskId, kDataIn, {kRequestSense, 0, 0, 0, uint8_t(length), 0}, length);
    // The status is passed on, but a check condition comes with 0 bytes, as DataIn copies data
    // only on good status.
    int status = DataIn(header, out, length, returned);
    if (status == kStatusGood || status == kStatusCheckCondition) return status;
    return -1;
}

// The mode page starts after the header and the block descriptors. With 8 descriptor bytes that is
// 4 + 8 = 12 for the six-byte form and 8 + 8 = 16 for the ten-byte form. The total adds the bytes
// of the length field itself, 1 or 2.
int GetModePageOffset(const uint8_t* data, uint32_t length, int commandSize) {
    if (!data) return -1;
    uint32_t offset, total;
    if (commandSize == 10) {
        if (length < 8) return -1;
        offset = BigEndian16(data + 6) + 8;
        total = BigEndian16(data) + 2;
    } else {
        if (length < 4) return -1;
        offset = uint32_t(data[3]) + 4;
        total = uint32_t(data[0]) + 1;
    }
    // The page's byte 2 must lie inside the bytes read.
    if (offset + 3 > length) return -1;
    // At offset 12 a total of 13 is refused and 14 passes. A total below 3 is not held against the
    // page, so a data length of 0 gets through.
    if (total < offset + 2 && total >= 3) return -1;
    return int(offset);
}

void ParseErrorCounterPage(const uint8_t* page, uint32_t length, ErrorCounterSlots& slots) {
    WalkLogParameters(page, length, [&](uint32_t code, const uint8_t* value, uint32_t size) {
        // Codes above 6 share slot 7, where the last one wins. Slots the page does not mention
        // keep what the caller put there.
        uint32_t slot = code <= 6 ? code : 7;
        slots.present[slot] = true;
        slots.value[slot] = ParameterValue(value, size);
    });
}

void ParseNonMediumPage(const uint8_t* page, uint32_t length, NonMediumValues& values) {
    WalkLogParameters(page, length, [&](uint32_t code, const uint8_t* value, uint32_t size) {
        // Other codes only raise the flag; their values are dropped.
        int slot = code == 0x0000 ? 0 : code == 0x8009 ? 1 : code == 0x8015 ? 2 : -1;
        if (slot < 0) {
            values.other = true;
            return;
        }
        values.present[slot] = true;
        values.value[slot] = ParameterValue(value, size);
    });
}

void ReadSupportedLogPages(uint32_t diskId) {
    // Cleared before the query, so a failed read leaves no page marked and the counter reads send
    // nothing.
    gScsiLogPages = 0;
    uint32_t returned = 0;
    if (LogSense(diskId, 0x00, gScsiLogBuffer, kLogPageLength, &returned) != kStatusGood || returned < 4) return;
    uint32_t end = std::min<uint32_t>(4 + BigEndian16(gScsiLogBuffer + 2), returned);
    uint32_t pages = 0;
    for (uint32_t i = 4; i < end; ++i) pages |= LogPageBit(gScsiLogBuffer[i]);
    // Stored once when complete, so a reader never sees a half-built mask.
    gScsiLogPages = pages;
}

int ReadErrorCounters(uint32_t diskId, ScsiLogValue* out, int capacity) {
    int count = 0;
    uint32_t pages = gScsiLogPages.load();
    const struct {
        uint32_t bit;
        uint8_t page;
    } counterPages[] = {{kLogPageReadErrors, 0x03}, {kLogPageWriteErrors, 0x02}};
    for (const auto& counter : counterPages) {
        ErrorCounterSlots slots;
        // A page the disk does not list costs no command, and one that fails is skipped without
        // ending the others.
        if (!(pages & counter.bit) || !ReadCounterPage(diskId, counter.page, slots)) continue;
        // The key joins page and code: page 03h with code 5 gives 0305h.
        for (uint32_t code = 0; code <= 6; ++code)
            if (slots.present[code]) Put(out, capacity, count, uint32_t(counter.page) << 8 | code, slots.value[code]);
    }
    ErrorCounterSlots verify;
    if ((pages & kLogPageVerifyErrors) && ReadCounterPage(diskId, 0x05, verify)) {
        // A verify page of zeros says nothing the page list does not.
        bool any = false;
        // Slot 7 is left out, so a value under a code above 6 alone does not bring the page in.
        for (uint32_t code = 0; code <= 6; ++code) any = any || (verify.present[code] && verify.value[code] != 0);
        for (uint32_t code = 0; any && code <= 6; ++code)
            if (verify.present[code]) Put(out, capacity, count, 0x0500 | code, verify.value[code]);
    }
    uint32_t returned = 0;
    if ((pages & kLogPageNonMedium) && LogSense(diskId, 0x06, gScsiLogBuffer, kLogPageLength, &returned) == 0) {
        NonMediumValues values;
        ParseNonMediumPage(gScsiLogBuffer, returned, values);
        if (values.present[0]) Put(out, capacity, count, 0x0600, values.value[0]);
    }
    // Adds nothing to the count and leaves its data in gScsiLogBuffer. It comes last because
    // another read into that buffer would overwrite it.
    if (pages & kLogPageLastErrorEvents) LogSense(diskId, 0x07, gScsiLogBuffer, kLastErrorEventsLength);
    return count;
}

int ReadLogPage37(uint32_t diskId, ScsiLogValue* out, int capacity) {
    ClearValues(out, capacity);
    uint32_t returned = 0;
    if (LogSense(diskId, 0x37, gScsiLogBuffer, kLogPageLength, &returned) != kStatusGood || returned < 4 ||
        (gScsiLogBuffer[0] & 0x3F) != 0x37)
        return -1;
    // All codes are checked before the first store, so a refused page leaves the output zeroed. A
    // page without parameters passes and gives 0.
    bool shaped = true;
    WalkLogParameters(gScsiLogBuffer, returned,
                      [&](uint32_t code, const uint8_t*, uint32_t) { shaped = shaped && code <= 4; });
    if (!shaped) return -1;
    int count = 0;
    WalkLogParameters(gScsiLogBuffer, returned, [&](uint32_t code, const uint8_t* value, uint32_t size) {
        Put(out, capacity, count, 0x3700 | code, ParameterValue(value, size));
    });
    return count;
}

int ReadLogPage3E(uint32_t diskId, ScsiLogValue* out, int capacity) {
    ClearValues(out, capacity);
    uint32_t returned = 0;
    if (LogSense(diskId, 0x3E, gScsiLogBuffer, kLogPageLength, &returned) != kStatusGood || returned < 4 ||
        (gScsiLogBuffer[0] & 0x3F) != 0x3E || BigEndian16(gScsiLogBuffer + 2) <= 3)
        return -1;
    int known = 0, others = 0;
    WalkLogParameters(gScsiLogBuffer, returned, [&](uint32_t code, const uint8_t*, uint32_t) {
        if (code == 0x0000 || code == 0x0008)
            ++known;
        else
            ++others;
    });
    // Both counts are of appearances: 0000h, 0008h and four others pass, a fifth other refuses the
    // page.
    if (known < 2 || others > 4) return -1;
    int count = 0;
    WalkLogParameters(gScsiLogBuffer, returned, [&](uint32_t code, const uint8_t* value, uint32_t size) {
        if (code == 0x0000 || code == 0x0008) Put(out, capacity, count, 0x3E00 | code, ParameterValue(value, size));
    });
    return count;
}

int GetGrownDefectCount(uint32_t diskId) {
    // Bytes from index first, then physical sector.
    for (uint8_t format : {uint8_t(4), uint8_t(5)}) {
        uint8_t reply[kDefectListLength];
        uint32_t returned = 0;
        auto header = MakeHeader(diskId, kDataIn,
                                 {kReadDefectData10, 0, uint8_t(kGrownList | format), 0, 0, 0, 0, 0,
                                  uint8_t(kDefectListLength), 0},
                                 kDefectListLength);
        int status = DataIn(header, reply, sizeof reply, &returned);
        // A failed call ends the search, while a SCSI error status moves on to the second format.
        if (status < 0) return -1;
        if (status != kStatusGood) continue;
        if (returned < 4 || !(reply[1] & kGrownList) || !(reply[1] & format)) return -1;
        // Each defect takes 8 bytes, so a list length of 40 gives 5. The count comes from the
        // length field, so the descriptors need not fit in the reply.
        return int(BigEndian16(reply + 2) / 8);
    }
    return -1;
}

int GetScsiSmartStatus(uint32_t diskId, uint8_t* asc, uint8_t* ascq) {
    uint8_t code = 0, qualifier = 0;
    if (asc) *asc = 0;
    if (ascq) *ascq = 0;
    uint8_t page[kLogPageLength];
    uint32_t returned = 0;
    if (gScsiLogPages.load() & kLogPageInformationalExceptions) {
        if (LogSense(diskId, 0x2F, page, sizeof page, &returned) != kStatusGood) return -1;
        // Byte 7 is the first parameter's length; it must cover the two code bytes at 8 and 9.
        if (returned >= 10 && page[7] >= 2) {
            code = page[8];
            qualifier = page[9];
        }
    }
    // A code of 0 also stands for a page that is not listed or too short, so the sense data is
    // asked next.
    if (code == 0) {
        if (RequestSense(diskId, page, sizeof page, &returned) != kStatusGood) return -1;
        uint8_t response = page[0] & 0x7F;
        // Fixed-format sense only. Byte 7 counts the bytes after it, so at least 6 are needed to
        // reach byte 13.
        if ((response == 0x70 || response == 0x71) && returned >= 14 && page[7] > 5) {
            code = page[12];
            qualifier = page[13];
        }
    }
    if (asc) *asc = code;
    if (ascq) *ascq = qualifier;
    return code != 0 || qualifier != 0 ? 1 : 0;
}

int GetScsiTemperature(uint32_t diskId, int* current, int* reference) {
    if (current) *current = 0;
    if (reference) *reference = 0;
    // Room for the 4-byte head and two parameters of 6 bytes.
    uint8_t page[16];
    uint32_t returned = 0;
    int status = LogSense(diskId, 0x0D, page, sizeof page, &returned);
    // Gives a positive SCSI status or -1, so callers must test for 0, not for a negative result.
    if (status != kStatusGood) return status;
    // Parameter 0000h holds the current temperature in byte 9, 0001h the
    // reference temperature in byte 15.
    if (returned < 10) return -1;
    if (current) *current = page[9];
    if (reference && returned >= 16) *reference = page[15];
    return 0;
}

int GetScsiSmartState(uint32_t diskId) {
    uint8_t page[kIePageLength];
    uint32_t returned = 0;
    int offset = ReadIePage(diskId, page, &returned);
    if (offset < 0) return -1;
    // The two bits are judged together: 08h gives 0, 10h gives 1, and both or neither give -1.
    uint8_t flags = page[offset + 2] & (kDexcpt | kEwasc);
    if (flags == kDexcpt) return 0;
    if (flags == kEwasc) return 1;
    return -1;
}

int DisableScsiSmart(uint32_t diskId) {
    uint8_t page[kIePageLength];
    uint32_t returned = 0;
    int offset = ReadIePage(diskId, page, &returned);
    if (offset < 0) return -1;
    // MODE SELECT takes the mode data length and PS as reserved: drives
    // refuse a list that sets them.
    if (gModeCommandSize.load() == 10)
        PutBigEndian16(page, 0);
    else
        page[0] = 0;
    page[offset] &= uint8_t(~kParametersSavable);
    // Turns 10h into 08h and keeps the other bits; GetModePageOffset has made sure this byte was
    // read.
    page[offset + 2] = uint8_t((page[offset + 2] & ~kEwasc) | kDexcpt);
    // Sends back everything that was read, header and block descriptors included, with only these
    // fields changed.
    return ModeSelect(diskId, page, returned) == 0 ? 0 : -1;
}

}  // namespace engine
