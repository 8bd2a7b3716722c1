/*
 * Checks the engine's SCSI health queries: log pages, temperatures, defect counts, informational
 * exceptions, mode pages and the text tables. A test shapes the simulated disk's answer by
 * changing its values, planting raw reply bytes or refusing a command, then compares what the
 * engine parsed and which command blocks the journal recorded. Two engine globals carry knowledge
 * from one query to the next: gScsiLogPages, the word of supported pages, decides which pages are
 * asked for, and gModeCommandSize decides the form of MODE SELECT. Tests therefore set them, or
 * run the query that fills them, before the call under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/health/scsi_health.h"
#include "engine/health/scsi_texts.h"
#include "tests/engine/health/health_fixture.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

class ScsiHealthTest : public HealthTest {
protected:
    // Returns the counters by key, which is the page number times 256 plus the parameter code:
    // 0x0305 is parameter 5 of page 3. A key reported twice would collapse into one entry, and so
    // show up as a smaller size.
    std::map<uint32_t, uint64_t> Counters(int capacity = 64) {
        // One element more than the engine is told about, filled with a marker key, so that a
        // write past the capacity shows.
        std::vector<engine::ScsiLogValue> values(size_t(capacity) + 1, engine::ScsiLogValue{0xDEAD, 0});
        int n = engine::ReadErrorCounters(kScsi1, values.data(), capacity);
        EXPECT_LE(n, capacity);
        EXPECT_EQ(values[size_t(capacity)].key, 0xDEADu);  // nothing past the capacity
        std::map<uint32_t, uint64_t> out;
        for (int i = 0; i < n; ++i) out[values[size_t(i)].key] = values[size_t(i)].value;
        return out;
    }
};

// A log page: code, subpage 0, the page length, the parameters.
Bytes LogPage(uint8_t code, const std::vector<Bytes>& parameters, int pageLength = -1) {
    Bytes body;
    for (const Bytes& p : parameters) body.insert(body.end(), p.begin(), p.end());
    // A given pageLength replaces only the announced length; the body stays whole. A page can thus
    // claim more or fewer bytes than it carries.
    size_t length = pageLength < 0 ? body.size() : size_t(pageLength);
    Bytes page = {code, 0, uint8_t(length >> 8), uint8_t(length)};
    page.insert(page.end(), body.begin(), body.end());
    return page;
}

// A log parameter with a big-endian value of the given size.
Bytes Parameter(uint16_t code, uint64_t value, int size) {
    Bytes p = {uint8_t(code >> 8), uint8_t(code), 0, uint8_t(size)};
    // Writes the highest byte first. Positions above the eighth become 0 without a shift, since
    // shifting a 64-bit value by 64 or more is undefined; a size of 12 gives four zero bytes and
    // then the value.
    for (int i = size - 1; i >= 0; --i) p.push_back(i < 8 ? uint8_t(value >> (8 * i)) : 0);
    return p;
}

TEST_F(ScsiHealthTest, SupportedPagesBecomeTheWord) {
    // The page list rides in the page body: 00h, 02h, 03h, 05h, 0Dh, 2Fh.
    SetRawReply(kScsi1, "4d.00", {0x00, 0, 0, 6, 0x00, 0x02, 0x03, 0x05, 0x0D, 0x2F});
    engine::ReadSupportedLogPages(kScsi1);
    // Five of the six listed pages have a bit: 02h, 03h and 05h make up 0x70, 0Dh is 0x2 and 2Fh
    // is 0x1. Page 00h, the list itself, adds none.
    EXPECT_EQ(engine::gScsiLogPages.load(), 0x73u);

    // There is one word for the whole process, so asking another disk replaces it instead of
    // adding to it.
    engine::ReadSupportedLogPages(kScsi2);  // the default set
    EXPECT_EQ(engine::gScsiLogPages.load(), 0x1000u | 0x800 | 0x100 | 0x80 | 0x40 | 0x20 | 0x10 | 0x8 | 0x4 | 0x2 | 0x1);

    // A page length far beyond what came: only the bytes returned count.
    SetRawReply(kScsi1, "4d.00", {0x00, 0, 0xFF, 0xFF, 0x0D});
    engine::ReadSupportedLogPages(kScsi1);
    EXPECT_EQ(engine::gScsiLogPages.load(), 0x2u);

    zemdev::InjectFailure("zem_scsi_passthrough#4D", -1, kScsi1);
    engine::ReadSupportedLogPages(kScsi1);
    EXPECT_EQ(engine::gScsiLogPages.load(), 0u);
    zemdev::ClearFailures();
    Refuse(kScsi1, "4d.00");
    // The failure above already left 0, so a non-zero word is put back to show that a refusal
    // clears it too.
    engine::gScsiLogPages = 0x73;
    engine::ReadSupportedLogPages(kScsi1);
    EXPECT_EQ(engine::gScsiLogPages.load(), 0u);
}

TEST_F(ScsiHealthTest, ErrorCountersOfTheListedPages) {
    // Has to come first: the counters are read only from pages the word lists.
    engine::ReadSupportedLogPages(kScsi1);
    std::map<uint32_t, uint64_t> counters = Counters();
    // The default disk: read and write counters 0-6 and the non-medium count;
    // its verify counters are all 0 and so absent.
    EXPECT_EQ(counters.size(), 15u);
    // The value needs more than 32 bits, so a reader that cut it to a 32-bit number would fail
    // here.
    EXPECT_EQ(counters[0x0305], 0x3A5F1C2000ull);
    EXPECT_EQ(counters[0x0300], 12u);
    EXPECT_EQ(counters[0x0205], 0x1C2E8F0000ull);
    EXPECT_EQ(counters[0x0600], 3u);
    EXPECT_EQ(counters.count(0x0500), 0u);

    // One non-zero verify counter brings every present one.
    Change([](hardware::Disk& d) { d.logValues[0x0502] = 4; }, kScsi1);
    counters = Counters();
    // The zero counters of the page must appear as well, with codes 0 to 6 all present.
    for (uint32_t code = 0; code <= 6; ++code) EXPECT_EQ(counters.count(0x0500 | code), 1u) << code;
    EXPECT_EQ(counters[0x0502], 4u);
    // 22 values are available by now, 15 plus the 7 verify counters; the call stops at the 5 it
    // has room for.
    EXPECT_EQ(Counters(5).size(), 5u);

    // Only the pages the word lists are read; page 07h is read but adds nothing.
    engine::gScsiLogPages = engine::kLogPageNonMedium | engine::kLogPageLastErrorEvents;
    zemdev::ClearJournal();
    counters = Counters();
    EXPECT_EQ(counters, (std::map<uint32_t, uint64_t>{{0x0600, 3}}));
    // Byte 2 is the page with 40h added, so 46 and 47 are pages 06h and 07h. Bytes 7 and 8 give
    // the room: 00FC is 252, 4000h is 16384.
    EXPECT_EQ(Journal("zem_scsi_passthrough"),
              (std::vector<std::string>{"zem_scsi_passthrough 0x10006 1 4d00460000000000fc00 252",
                                        "zem_scsi_passthrough 0x10006 1 4d004700000000400000 16384"}));
}

TEST_F(ScsiHealthTest, HostileCounterPagesGiveFewerValues) {
    engine::gScsiLogPages = engine::kLogPageReadErrors | engine::kLogPageWriteErrors | engine::kLogPageNonMedium;
    // Read errors: a page length of 0xFFFF, parameter 1 whole, parameter 2
    // running past the bytes returned.
    Bytes read = LogPage(3, {Parameter(0, 7, 8), Parameter(1, 9, 8)}, 0xFFFF);
    // The parameter takes 12 bytes, a head of 4 and a value of 8. Only 6 are appended, so its head
    // promises more than follows and the value has to be dropped.
    Bytes cut = Parameter(2, 11, 8);
    read.insert(read.end(), cut.begin(), cut.begin() + 6);
    SetRawReply(kScsi1, "4d.03", read);
    // Write errors: a page length that ends inside the second parameter.
    SetRawReply(kScsi1, "4d.02", LogPage(2, {Parameter(5, 1, 8), Parameter(6, 2, 8)}, 14));
    // Non-medium: a value of 12 bytes gives its last 8; 8009h is kept apart.
    SetRawReply(kScsi1, "4d.06",
                LogPage(6, {Parameter(0x8009, 5, 2), Parameter(0, 0x0102030405060708ull, 12), Parameter(0x9000, 1, 1)}));
    std::map<uint32_t, uint64_t> counters = Counters();
    // The write page's length of 14 covers its first parameter, 12 bytes, and 2 bytes of the next
    // head, so only code 5 survives. Neither 8009h nor 9000h shows among the counters.
    EXPECT_EQ(counters, (std::map<uint32_t, uint64_t>{
                            {0x0300, 7}, {0x0301, 9}, {0x0205, 1}, {0x0600, 0x0102030405060708ull}}));

    // Slot 0 is for code 0, slot 1 for 8009h and slot 2 for 8015h; a code outside these, here
    // 9000h, only sets other.
    engine::NonMediumValues values;
    Bytes nonMedium = LogPage(6, {Parameter(0x8009, 5, 2), Parameter(0x8015, 6, 2), Parameter(0x9000, 1, 1)});
    engine::ParseNonMediumPage(nonMedium.data(), uint32_t(nonMedium.size()), values);
    EXPECT_FALSE(values.present[0]);
    EXPECT_TRUE(values.present[1] && values.present[2]);
    EXPECT_EQ(values.value[2], 6u);
    EXPECT_TRUE(values.other);

    engine::ErrorCounterSlots slots;
    // Codes 9 and 8000h are both above 6 and share slot 7, where the later value, 2, replaces the
    // 1. Code 4 comes twice, and again the later value stays.
    Bytes counterPage = LogPage(3, {Parameter(9, 1, 2), Parameter(0x8000, 2, 2), Parameter(4, 3, 4), Parameter(4, 5, 1)});
    engine::ParseErrorCounterPage(counterPage.data(), uint32_t(counterPage.size()), slots);
    EXPECT_TRUE(slots.present[7]);
    EXPECT_EQ(slots.value[7], 2u);  // the later one of the higher codes
    EXPECT_EQ(slots.value[4], 5u);
    engine::ParseErrorCounterPage(counterPage.data(), 3, slots);  // too short to hold a head: no change
}

TEST_F(ScsiHealthTest, VendorPages37And3E) {
    std::vector<engine::ScsiLogValue> values(8);
    EXPECT_EQ(engine::ReadLogPage37(kScsi1, values.data(), 8), 5);
    EXPECT_EQ(values[4].key, 0x3704u);
    // 525600 minutes are 365 days of 1440 minutes.
    Change([](hardware::Disk& d) { d.powerOnMinutes = 525600; }, kScsi1);
    EXPECT_EQ(engine::ReadLogPage3E(kScsi1, values.data(), 8), 2);
    EXPECT_EQ(values[0].key, 0x3E00u);
    EXPECT_EQ(values[0].value, 525600u);
    EXPECT_EQ(values[1].key, 0x3E08u);
    // The page 37h call filled this element, so a key of 0 shows that the array is cleared beyond
    // the two values returned.
    EXPECT_EQ(values[2].key, 0u);  // cleared

    // Page 37h fails as a whole if one code is above 4, even after a good parameter, but an
    // announced length beyond the data is harmless: 0x30 is 48 bytes where 24 follow, and both
    // values count. Page 3Eh needs both codes 0 and 8 and tolerates at most four others, wherever
    // they stand; a fifth rejects it even when both known codes came first.
    struct Case {
        const char* what;
        const char* key;
        Bytes page;
        int result;
    } cases[] = {
        {"37h: a code above 4", "4d.37", LogPage(0x37, {Parameter(0, 1, 8), Parameter(5, 1, 8)}), -1},
        {"37h: another page", "4d.37", LogPage(0x38, {Parameter(0, 1, 8)}), -1},
        {"37h: capacity", "4d.37", LogPage(0x37, {Parameter(0, 1, 8), Parameter(1, 1, 8), Parameter(2, 1, 8)}), 2},
        {"37h: a parameter past the end", "4d.37", LogPage(0x37, {Parameter(0, 1, 8), Parameter(1, 1, 8)}, 0x30), 2},
        {"3Eh: one known parameter", "4d.3e", LogPage(0x3E, {Parameter(0, 1, 4)}), -1},
        {"3Eh: five others", "4d.3e",
         LogPage(0x3E, {Parameter(0, 1, 4), Parameter(8, 1, 4), Parameter(1, 1, 1), Parameter(2, 1, 1),
                        Parameter(3, 1, 1), Parameter(4, 1, 1), Parameter(5, 1, 1)}),
         -1},
        {"3Eh: four others", "4d.3e",
         LogPage(0x3E, {Parameter(0, 1, 4), Parameter(1, 1, 1), Parameter(2, 1, 1), Parameter(8, 1, 4),
                        Parameter(3, 1, 1), Parameter(4, 1, 1)}),
         2},
        {"3Eh: page length 3", "4d.3e", LogPage(0x3E, {Parameter(0, 1, 4), Parameter(8, 1, 4)}, 3), -1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(SetRawReply(kScsi1, c.key, c.page));
        bool is37 = std::string(c.key) == "4d.37";
        // The row is picked by its text, so renaming it also means changing this comparison; with
        // room for 8 it would return 3 values.
        int capacity = std::string(c.what) == "37h: capacity" ? 2 : 8;
        int n = is37 ? engine::ReadLogPage37(kScsi1, values.data(), capacity)
                     : engine::ReadLogPage3E(kScsi1, values.data(), capacity);
        EXPECT_EQ(n, c.result) << c.what;
    }
    // The planted reply for this page is still there; the refusal takes precedence over it.
    Refuse(kScsi1, "4d.37");
    EXPECT_EQ(engine::ReadLogPage37(kScsi1, values.data(), 8), -1);
}

TEST_F(ScsiHealthTest, TemperaturesInDegreesCelsius) {
    Change(
        [](hardware::Disk& d) {
            d.scsiTemperature = 45;
            d.scsiReferenceTemperature = 60;
        },
        kScsi1);
    int current = -1, reference = -1;
    EXPECT_EQ(engine::GetScsiTemperature(kScsi1, &current, &reference), 0);
    EXPECT_EQ(current, 45);
    EXPECT_EQ(reference, 60);
    // Byte 2 is 4D, page 0Dh with 40h added, and the room asked for is 0010h, 16 bytes.
    EXPECT_EQ(Journal("zem_scsi_passthrough").back(), "zem_scsi_passthrough 0x10006 1 4d004d00000000001000 16");

    Refuse(kScsi1, "4d.0d");
    // A refused page gives 2, whereas a disk of the wrong kind or an unusable reply gives -1. Both
    // outputs are set to 0, so the 45 and 60 read before don't linger.
    EXPECT_EQ(engine::GetScsiTemperature(kScsi1, &current, &reference), 2);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(reference, 0);
    EXPECT_EQ(engine::GetScsiTemperature(kAtaMaster, &current, &reference), -1);
    // The parameter announces 2 bytes but only the first came. The temperature would be byte 9 of
    // a 9-byte reply.
    SetRawReply(kScsi2, "4d.0d", {0x0D, 0, 0, 6, 0, 0, 0, 2, 0});  // cut before the temperature
    EXPECT_EQ(engine::GetScsiTemperature(kScsi2, &current, &reference), -1);
    EXPECT_EQ(current, 0);
}

TEST_F(ScsiHealthTest, GrownDefects) {
    Change([](hardware::Disk& d) { d.grownDefects = 18; }, kScsi1);
    EXPECT_EQ(engine::GetGrownDefectCount(kScsi1), 18);
    EXPECT_EQ(engine::GetGrownDefectCount(kScsi2), 0);
    // A single command shows that a good first answer ends the query. Byte 2 is 0C: 08h asks for
    // the grown list and 4 is the format.
    EXPECT_EQ(Journal("zem_scsi_passthrough 0x10006"),
              std::vector<std::string>{"zem_scsi_passthrough 0x10006 1 37000c00000000008000 128"});

    // The count comes from the length in the 4-byte head, 0090h = 144 bytes at 8 per defect = 18,
    // so replies without any descriptors will do. Byte 1 must repeat the grown-list bit, 08h, and
    // the format asked for: 04h lacks the bit and 0Bh names format 3.
    struct Case {
        const char* what;
        std::vector<std::string> refused;
        Bytes reply4;
        int result;
    } cases[] = {
        {"byte 1 0Ch, length 0090h", {}, {0, 0x0C, 0x00, 0x90}, 18},
        {"grown list not valid", {}, {0, 0x04, 0x00, 0x90}, -1},
        {"another format", {}, {0, 0x08 | 0x03, 0x00, 0x90}, -1},
        {"too short", {}, {0, 0x0C, 0x00}, -1},
        {"format 4 refused: format 5", {"37.4"}, {}, 18},
        {"both refused", {"37"}, {}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Change(
            [&](hardware::Disk& d) {
                // Refusals and replies are replaced, not added to, while the 18 defects set above
                // stay. The format 5 row has no planted reply and gets its 18 from them.
                d.refused = c.refused;
                d.rawReplies.clear();
                if (!c.reply4.empty()) d.rawReplies["37.4"] = c.reply4;
            },
            kScsi1));
        // Cleared for each row, so the check after the loop sees only the last row's commands:
        // format 4, then format 5.
        zemdev::ClearJournal();
        EXPECT_EQ(engine::GetGrownDefectCount(kScsi1), c.result) << c.what;
    }
    EXPECT_EQ(Journal("zem_scsi_passthrough"),
              (std::vector<std::string>{"zem_scsi_passthrough 0x10006 1 37000c00000000008000 128",
                                        "zem_scsi_passthrough 0x10006 1 37000d00000000008000 128"}));
    zemdev::InjectFailure("zem_scsi_passthrough#37", -1, kScsi1);
    EXPECT_EQ(engine::GetGrownDefectCount(kScsi1), -1);
}

TEST_F(ScsiHealthTest, InformationalExceptionStates) {
    // Values no answer here contains, so the zeros checked below must have been written by the
    // call.
    uint8_t asc = 0xEE, ascq = 0xEE;
    EXPECT_EQ(engine::GetScsiSmartStatus(kScsi1, &asc, &ascq), 0);
    EXPECT_EQ(asc, 0);
    EXPECT_EQ(ascq, 0);
    Change(
        [](hardware::Disk& d) {
            d.ieAsc = 0x5D;
            d.ieAscq = 0x00;
        },
        kScsi1);
    EXPECT_EQ(engine::GetScsiSmartStatus(kScsi1, &asc, &ascq), 1);
    EXPECT_EQ(asc, 0x5D);
    EXPECT_EQ(ascq, 0x00);
    EXPECT_STREQ(engine::SenseCodeText(asc, ascq), "FAILURE PREDICTION THRESHOLD EXCEEDED");
    // A pair missing from the table gives a null pointer, not the text for the bare 5Dh code.
    EXPECT_EQ(engine::SenseCodeText(0x5D, 0x0D), nullptr);

    // With pages at 1 the IE page is asked first, its codes being bytes 8 and 9; if they are
    // clear, REQUEST SENSE gets its say. With 0, REQUEST SENSE is asked alone. Sense data counts
    // only in fixed format, 70h or 71h with the top bit ignored, and only if it reaches bytes 12
    // and 13. The additional length counts from byte 8, so it must be at least 6: 5 ends at byte
    // 12 and loses the second code.
    struct Case {
        const char* what;
        uint32_t pages;
        Bytes ie;     // reply to LOG SENSE 2Fh
        Bytes sense;  // reply to REQUEST SENSE
        int result;
        uint8_t asc, ascq;
    } cases[] = {
        {"from the IE page", 1, {0x2F, 0, 0, 8, 0, 0, 0, 4, 0x0B, 0x01, 0x2A, 0x00}, {0x70, 0, 0, 0, 0, 0, 0, 10}, 1,
         0x0B, 0x01},
        {"IE page clear, sense names it", 1, {0x2F, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0x2A, 0},
         {0x70, 0, 1, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x5D, 0x12}, 1, 0x5D, 0x12},
        {"a short parameter is not read", 1, {0x2F, 0, 0, 5, 0, 0, 0, 1, 0x5D}, {0x70, 0, 0, 0, 0, 0, 0, 10}, 0, 0, 0},
        {"descriptor-format sense is not read", 0, {}, {0x72, 1, 0x5D, 0x00, 0, 0, 0, 10, 0, 0, 0, 0, 0x5D, 0}, 0, 0, 0},
        {"additional length too short", 0, {}, {0xF0, 0, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0x5D, 0}, 0, 0, 0},
        {"deferred, valid bit set", 0, {}, {0xF1, 0, 1, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x5D, 0x01}, 1, 0x5D, 0x01},
        {"cut before the codes", 0, {}, {0x70, 0, 1, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x5D}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Change(
            [&](hardware::Disk& d) {
                // An IE reply left by an earlier row would otherwise answer for a row that plants
                // none.
                d.rawReplies.clear();
                if (!c.ie.empty()) d.rawReplies["4d.2f"] = c.ie;
                d.rawReplies["03"] = c.sense;
            },
            kScsi1));
        engine::gScsiLogPages = c.pages;
        asc = ascq = 0xEE;
        EXPECT_EQ(engine::GetScsiSmartStatus(kScsi1, &asc, &ascq), c.result) << c.what;
        EXPECT_EQ(asc, c.asc) << c.what;
        EXPECT_EQ(ascq, c.ascq) << c.what;
    }
    engine::gScsiLogPages = 1;
    Refuse(kScsi1, "4d.2f");
    // The sense reply left by the last row would give 0 on its own, so -1 shows that a refused IE
    // page is not covered up by it.
    EXPECT_EQ(engine::GetScsiSmartStatus(kScsi1, &asc, &ascq), -1);
    engine::gScsiLogPages = 0;
    Refuse(kScsi1, "03");
    EXPECT_EQ(engine::GetScsiSmartStatus(kScsi1, &asc, &ascq), -1);
}

// Bit 10h alone means on and bit 08h alone means off. Both or neither leave the state unknown, and
// other bits such as 04h don't matter.
TEST_F(ScsiHealthTest, SmartStateFromTheModePage) {
    struct Case {
        int flags;
        int state;
    } cases[] = {{0x10, 1}, {0x08, 0}, {0x18, -1}, {0x00, -1}, {0x10 | 0x04, 1}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Change([&](hardware::Disk& d) { d.ieFlags = c.flags; }, kScsi1));
        EXPECT_EQ(engine::GetScsiSmartState(kScsi1), c.state) << c.flags;
    }
    // The six-byte MODE SENSE was answered, and its size is kept for a later MODE SELECT.
    EXPECT_EQ(engine::gModeCommandSize.load(), 6);
    EXPECT_EQ(engine::GetScsiSmartState(kAtaMaster), -1);
}

// Seven commands are expected: two to read the state, three to disable it, two to read it again.
// Each read tries the six-byte form first although size 10 is already known; the known size only
// picks the MODE SELECT form.
TEST_F(ScsiHealthTest, DisablingFallsBackToTheTenByteForms) {
    Refuse(kScsi1, "1a");
    zemdev::ClearJournal();
    ASSERT_EQ(engine::GetScsiSmartState(kScsi1), 1);
    EXPECT_EQ(engine::gModeCommandSize.load(), 10);
    ASSERT_EQ(engine::DisableScsiSmart(kScsi1), 0);
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), 0);
    std::vector<std::string> lines = Journal("zem_scsi_passthrough");
    // Must stop the test on a mismatch, because the lines below index into the vector.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "zem_scsi_passthrough 0x10006 1 1a001c004000 64");
    EXPECT_EQ(lines[1], "zem_scsi_passthrough 0x10006 1 5a001c00000000004000 64");
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(lines[3], lines[1]);
    // MODE SELECT(10): page format, the list as read with the mode data
    // length cleared, DEXCPT set and EWASC clear.
    EXPECT_EQ(lines[4], "zem_scsi_passthrough 0x10006 2 55100000000000001400 20 "
                        "00000000000000001c0a08040000177000000000");
}

TEST_F(ScsiHealthTest, TheSixByteFormsAndRefusals) {
    ASSERT_EQ(engine::DisableScsiSmart(kScsi1), 0);
    std::vector<std::string> lines = Journal("zem_scsi_passthrough");
    ASSERT_EQ(lines.size(), 2u);
    // In the six-byte form the header is 4 bytes, so the list is 16, 10h. Its first byte, the mode
    // data length, is cleared here as well.
    EXPECT_EQ(lines[1], "zem_scsi_passthrough 0x10006 2 151000001000 16 000000001c0a08040000177000000000");
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), 0);

    // A refused MODE SELECT: 2 from ModeSelect, -1 from the switch, SMART on.
    ASSERT_NO_FATAL_FAILURE(Change([](hardware::Disk& d) { d.ieFlags = 0x10; }, kScsi1));
    Refuse(kScsi1, "15");
    EXPECT_EQ(engine::DisableScsiSmart(kScsi1), -1);
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), 1);
    uint8_t list[16] = {0, 0, 0, 0, 0x1C, 0x0A, 0x08};
    EXPECT_EQ(engine::ModeSelect(kScsi1, list, sizeof list), 2);
    // With 1Ah refused the read falls back to ten bytes, which makes 55h the MODE SELECT form in
    // use. DisableScsiSmart has to run before the direct ModeSelect call, since it is what changes
    // the remembered size.
    Refuse(kScsi1, "1a");
    Refuse(kScsi1, "55");
    EXPECT_EQ(engine::DisableScsiSmart(kScsi1), -1);
    EXPECT_EQ(engine::ModeSelect(kScsi1, list, sizeof list), 2);
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), 1);

    // MODE SENSE refused in both forms: -1, and the buffer tells nothing.
    Refuse(kScsi1, "5a");
    uint8_t page[64];
    // The filling shows whether the failed call cleared the buffer; old bytes could otherwise pass
    // for a page.
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(engine::ReadIeModePage(kScsi1, page, sizeof page), -1);
    EXPECT_EQ(page[0], 0);
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), -1);
    // Without an operation code after the name the failure applies to every pass-through command
    // of this disk. A failed call gives -1, while a command the disk refused gave 2.
    zemdev::InjectFailure("zem_scsi_passthrough", -1, kScsi1);
    EXPECT_EQ(engine::ModeSelect(kScsi1, list, sizeof list), -1);
}

// The offset is the header, 4 or 8 bytes, plus the block descriptor length from byte 3 or bytes 6
// and 7: 4 + 8 = 12. Byte 2 of the page must still lie inside both the bytes returned and the
// announced data. For offset 4 that is byte 6, so 6 returned bytes are too few, and so is a mode
// data length of 4, which means 5 bytes in all. A length under 2 is ignored and the returned size
// alone decides.
TEST_F(ScsiHealthTest, ModePageOffsets) {
    struct Case {
        const char* what;
        Bytes data;
        int size;
        int offset;
    } cases[] = {
        {"six-byte, no block descriptor", {15, 0, 0, 0, 0x1C, 0x0A, 0x10}, 6, 4},
        {"six-byte, block descriptor", {23, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x0A, 0x10}, 6, 12},
        {"six-byte, descriptor beyond the data", {15, 0, 0, 200, 0x1C, 0x0A, 0x10}, 6, -1},
        {"six-byte, byte 2 just outside", {15, 0, 0, 0, 0x1C, 0x0A}, 6, -1},
        {"six-byte, mode data too short", {4, 0, 0, 0, 0x1C, 0x0A, 0x10}, 6, -1},
        {"six-byte, mode data length under 2 ignored", {1, 0, 0, 0, 0x1C, 0x0A, 0x10}, 6, 4},
        {"ten-byte", {0, 18, 0, 0, 0, 0, 0, 0, 0x1C, 0x0A, 0x10}, 10, 8},
        {"ten-byte, descriptor 0xFFFF", {0, 18, 0, 0, 0, 0, 0xFF, 0xFF, 0x1C, 0x0A, 0x10}, 10, -1},
        {"ten-byte, shorter than its header", {0, 18, 0, 0, 0, 0, 0}, 10, -1},
        {"six-byte, empty", {}, 6, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::GetModePageOffset(c.data.data(), uint32_t(c.data.size()), c.size), c.offset) << c.what;

    // A hostile mode page on the device: the state is unknown, nothing is sent.
    SetRawReply(kScsi1, "1a.1c", {63, 0, 0, 60, 0x1C, 0x0A, 0x10});
    EXPECT_EQ(engine::GetScsiSmartState(kScsi1), -1);
    // The descriptor length of 60 puts the page at 4 + 60 = 64, past the data, so there is no page
    // to alter and send back.
    EXPECT_EQ(engine::DisableScsiSmart(kScsi1), -1);
    // A direction of 2 marks data going to the disk, as in the MODE SELECT lines, so no such line
    // may appear.
    for (const std::string& line : Journal("zem_scsi_passthrough")) EXPECT_EQ(line.find(" 2 "), std::string::npos);
}

TEST_F(ScsiHealthTest, TextTables) {
    // Trying all 65536 code pairs and comparing the count catches an entry that was lost or added,
    // which the samples below would miss.
    int senseTexts = 0;
    for (int asc = 0; asc < 256; ++asc)
        for (int ascq = 0; ascq < 256; ++ascq) senseTexts += engine::SenseCodeText(uint8_t(asc), uint8_t(ascq)) != nullptr;
    EXPECT_EQ(senseTexts, 86);
    struct Sense {
        uint8_t asc, ascq;
        const char* text;
    } senses[] = {
        {0x0B, 0x01, "WARNING - SPECIFIED TEMPERATURE EXCEEDED"},
        {0x5D, 0x03, "SPARE AREA EXHAUSTION PREDICTION THRESHOLD EXCEEDED"},
        {0x5D, 0x10, "HARDWARE IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
        {0x5D, 0x3B, "DATA CHANNEL IMPENDING FAILURE SPIN-UP RETRY COUNT"},
        {0x5D, 0x6C, "FIRMWARE IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
        {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
    };
    for (const Sense& s : senses) EXPECT_STREQ(engine::SenseCodeText(s.asc, s.ascq), s.text);
    // These two lie in gaps between known codes and must not borrow a neighbour's text.
    EXPECT_EQ(engine::SenseCodeText(0x5D, 0x1D), nullptr);
    EXPECT_EQ(engine::SenseCodeText(0x5D, 0x70), nullptr);

    int names = 0;
    // A key is page times 256 plus parameter code, as in the counters, so this range covers every
    // one-byte page with every one-byte code.
    for (uint32_t key = 0; key < 0x10000; ++key) names += engine::LogParameterName(key) != nullptr;
    EXPECT_EQ(names, 48);
    // The comparison is exact, and the trailing spaces here and in the 0B00h name belong to the
    // texts.
    EXPECT_STREQ(engine::LogParameterName(0x0305), "Total bytes read ");
    EXPECT_STREQ(engine::LogParameterName(0x0200), "Write errors corrected without substantial delay");
    EXPECT_STREQ(engine::LogParameterName(0x0B00), "Last deferred error or asynchronous event  ");
    EXPECT_STREQ(engine::LogParameterName(0x3E00), "Power on time (minutes)");
    EXPECT_EQ(engine::LogParameterName(0x0002), nullptr);
}

// Debian's decoder reads every CDB the queries sent.
TEST_F(ScsiHealthTest, RecordedCdbsDecodeAsTheCommandsMeant) {
    // Refusing the six-byte MODE SENSE brings both forms into the journal during the one
    // DisableScsiSmart call.
    Change([](hardware::Disk& d) { d.refused = {"1a"}; }, kScsi1);
    // Runs first so that the word lists the IE page; without it GetScsiSmartStatus would send no
    // second Log sense.
    engine::ReadSupportedLogPages(kScsi1);
    uint8_t asc, ascq;
    engine::GetScsiSmartStatus(kScsi1, &asc, &ascq);
    engine::GetGrownDefectCount(kScsi1);
    engine::DisableScsiSmart(kScsi1);
    // DisableScsiSmart has just set the size to 10; going back to 6 makes the direct ModeSelect
    // send the short form.
    engine::gModeCommandSize = 6;
    uint8_t list[16] = {0, 0, 0, 0, 0x1C, 0x0A, 0x08};
    engine::ModeSelect(kScsi1, list, sizeof list);
    engine::RequestSense(kScsi1, list, sizeof list);

    std::vector<std::string> decoded;
    for (const std::string& line : Journal("zem_scsi_passthrough")) {
        // call, id, direction, CDB, length
        std::istringstream fields(line);
        std::string call, id, direction, hex;
        fields >> call >> id >> direction >> hex;
        std::string args;
        // Splits the hex digits into separate bytes, the form the tool takes: "1a001c004000"
        // becomes " 1a 00 1c 00 40 00".
        for (size_t i = 0; i < hex.size(); i += 2) args += " " + hex.substr(i, 2);
        // Needs sg_decode_sense to be installed. popen only starts a shell and so succeeds without
        // the tool; the shell's error text then lands in the output through 2>&1 and fails the
        // final comparison.
        FILE* f = popen(("sg_decode_sense --cdb" + args + " 2>&1").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[256] = {};
        std::string out;
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        decoded.push_back(out);
    }
    EXPECT_EQ(decoded, (std::vector<std::string>{"Log sense", "Log sense", "Request Sense", "Read defect data(10)",
                                                 "Mode sense(6)", "Mode sense(10)", "Mode select(10)",
                                                 "Mode select(6)", "Request Sense"}));
}

}  // namespace
