/*
 * Turns numeric SCSI codes into fixed English text through two independent linear searches. Sense
 * codes come from a list assembled once, on the first query, because its largest part is the
 * product of a group list and a cause list; log parameters come from a constant table. Both
 * searches need an exact match and answer null otherwise, so a caller has to check before
 * printing. The pointers handed out refer to static storage and must not be freed.
 */
#include "engine/health/scsi_texts.h"

#include <string>
#include <vector>

namespace engine {

namespace {

// The text is an owned string because the group texts are joined at run time and no literal holds
// them.
struct SenseCode {
    uint8_t asc;
    uint8_t ascq;
    std::string text;
};

// Failure prediction of ASC 5Dh: ASCQ x0h to xCh name a group by their high
// digit and a cause by their low digit.
std::vector<SenseCode> BuildSenseCodes() {
    // For ASC 5Dh these take the ASCQs with high digit 0, so the groups below start at high digit
    // 1.
    std::vector<SenseCode> codes = {
        {0x0B, 0x00, "WARNING"},
        {0x0B, 0x01, "WARNING - SPECIFIED TEMPERATURE EXCEEDED"},
        {0x0B, 0x02, "WARNING - ENCLOSURE DEGRADED"},
        {0x5D, 0x00, "FAILURE PREDICTION THRESHOLD EXCEEDED"},
        {0x5D, 0x01, "MEDIA FAILURE PREDICTION THRESHOLD EXCEEDED"},
        {0x5D, 0x02, "LOGICAL UNIT FAILURE PREDICTION THRESHOLD EXCEEDED"},
        {0x5D, 0x03, "SPARE AREA EXHAUSTION PREDICTION THRESHOLD EXCEEDED"},
    };
    const char* groups[] = {"HARDWARE", "CONTROLLER", "DATA CHANNEL", "SERVO", "SPINDLE", "FIRMWARE"};
    // The index is the low digit of the ASCQ, so the order carries meaning: index 4 is x4h, TOO
    // MANY BLOCK REASSIGNS.
    const char* causes[] = {
        "GENERAL HARD DRIVE FAILURE", "DRIVE ERROR RATE TOO HIGH",  "DATA ERROR RATE TOO HIGH",
        "SEEK ERROR RATE TOO HIGH",   "TOO MANY BLOCK REASSIGNS",   "ACCESS TIMES TOO HIGH",
        "START UNIT TIMES TOO HIGH",  "CHANNEL PARAMETRICS",        "CONTROLLER DETECTED",
        "THROUGHPUT PERFORMANCE",     "SEEK TIME PERFORMANCE",      "SPIN-UP RETRY COUNT",
        "DRIVE CALIBRATION RETRY COUNT",
    };
    // Group 2 with cause 4 gives (2 + 1) << 4 | 4 = 34h, the DATA CHANNEL text for TOO MANY BLOCK
    // REASSIGNS. The bounds 6 and 13 repeat the array lengths and must change with them; a cause
    // index above 15 would spill into the group digit.
    for (int group = 0; group < 6; ++group)
        for (int cause = 0; cause < 13; ++cause)
            codes.push_back({0x5D, uint8_t((group + 1) << 4 | cause),
                             std::string(groups[group]) + " IMPENDING FAILURE " + causes[cause]});
    // FFh cannot collide with the group codes, which end at 6Ch.
    codes.push_back({0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"});
    return codes;
}

struct LogParameter {
    uint32_t key;
    const char* name;
};

// The trailing blanks belong to the names.
const LogParameter kLogParameters[] = {
    {0x0001, "Buffer over/under run counters "},
    {0x0200, "Write errors corrected without substantial delay"},
    {0x0201, "Write errors corrected with possible delays "},
    {0x0202, "Total write errors "},
    {0x0203, "Total write errors corrected "},
    {0x0204, "Total write errors corrected by algorythm "},
    {0x0205, "Total bytes written "},
    {0x0206, "Total uncorrected write errors "},
    {0x0300, "Read errors corrected by ECC hardware method "},
    {0x0301, "Read errors corrected with possible delays "},
    {0x0302, "Total read errors "},
    {0x0303, "Total read errors corrected "},
    {0x0304, "Total read errors corrected by algorythm "},
    {0x0305, "Total bytes read "},
    {0x0306, "Total uncorrected read errors "},
    {0x0400, "Read reverse errors corrected by ECC hardware method "},
    {0x0401, "Read reverse errors corrected with possible delays "},
    {0x0402, "Total read reverse errors "},
    {0x0403, "Total read reverse errors corrected "},
    {0x0404, "Total read reverse errors corrected by algorythm "},
    {0x0405, "Total bytes read reverse "},
    {0x0406, "Total uncorrected read reverse errors "},
    {0x0500, "Verify errors corrected without substantial delay "},
    {0x0501, "Verify errors corrected with possible delays "},
    {0x0502, "Total verify errors "},
    {0x0503, "Total verify errors corrected "},
    {0x0504, "Total verify errors corrected by algorythm "},
    {0x0505, "Total bytes verified "},
    {0x0506, "Total uncorrected verify errors "},
    {0x0600, "Non medium errors "},
    {0x0700, "Last error event "},
    {0x0B00, "Last deferred error or asynchronous event  "},
    {0x0D00, "Temperature "},
    {0x0D01, "Reference temperature "},
    {0x0E01, "Manufacture date (year/week) "},
    {0x0E02, "Accounting date "},
    {0x0E03, "Specified cycle count over device lifetime "},
    {0x0E04, "Accumulated start-stop cycles "},
    {0x0F00, "Application client parameter data "},
    {0x1000, "Self test results log "},
    {0x1800, "Protocol specific port log "},
    {0x3700, "Blocks sent to initiator "},
    {0x3701, "Blocks received from initiator "},
    {0x3702, "Blocks read from cache and sent to initiator "},
    {0x3703, "I/O commands with size smaller than segment size "},
    {0x3704, "I/O commands with size larger than segment size "},
    {0x3E00, "Power on time (minutes)"},
    {0x3E08, "Remaining minutes until next internal test "},
};

}  // namespace

const char* SenseCodeText(uint8_t asc, uint8_t ascq) {
    // C++ runs this initialization once even with concurrent first callers. The list is const
    // afterwards, so the returned c_str() pointers stay valid until static destruction at exit.
    static const std::vector<SenseCode> codes = BuildSenseCodes();
    for (const SenseCode& code : codes)
        if (code.asc == asc && code.ascq == ascq) return code.text.c_str();
    // There is no fallback to the general text of the ASC: 5Dh with 1Dh gives null although 5Dh
    // with 00h is listed.
    return nullptr;
}

const char* LogParameterName(uint32_t key) {
    for (const LogParameter& parameter : kLogParameters)
        if (parameter.key == key) return parameter.name;
    return nullptr;
}

}  // namespace engine
