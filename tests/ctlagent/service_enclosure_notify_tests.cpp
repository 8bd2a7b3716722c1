// The poll of the enclosure library's notification properties, against the
// simulated enclosure library and its journal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ctlagent/service.h"
#include "engine/base/data_paths.h"
#include "engine/base/process_state.h"
#include "engine/events/event_log.h"
#include "platform/baymon/baymon.h"
#include "platform/os/thread.h"
#include "tests/ctlagent/enclosure_library_fixture.h"

namespace {

class EnclosureNotifyTest : public ctltest::EnclosureLibraryTest {
protected:
    // The event log's lines without their ends.
    static std::vector<std::string> LogLines() {
        // A log that cannot be opened gives no lines, so a missing file and an empty one look the
        // same to the tests.
        std::vector<std::string> lines;
        std::ifstream in(engine::EventLogFile(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // getline removes only the line feed; the carriage return of a CRLF end is still
            // there.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // Rewrites the property with id 6 in the first controller's first enclosure and leaves the
    // others alone. The same 6 is the first argument of the valuestring calls the tests expect.
    void SetNotifyProperty(const std::string& name, int32_t value, int type) {
        Change([&](hardware::Machine& m) {
            for (auto& p : OurPort(m).controllers[0].enclosures[0].properties) {
                if (p.id != 6) continue;
                p.name = name;
                p.value = value;
                p.type = type;
            }
        });
    }
};

// One text call is expected per set bit, lowest first: 0x15 is binary 10101, so bits 0, 2 and 4
// are asked and their texts joined in one line. A zero value, a name in another case or type 1
// leads to no text call, though the properties are still read once.
TEST_F(EnclosureNotifyTest, AsksTheTextOfEverySetBitOfTheNotifyProperty) {
    struct Case {
        const char* name;
        int32_t value;
        int type;
        std::vector<std::string> asked;
        const char* text;  // of the one 'W' line; null: no line
    } cases[] = {
        {"Email Notify", 0x15, 2,
         {"zem_baymon_get_valuestring 6 0 64", "zem_baymon_get_valuestring 6 2 64",
          "zem_baymon_get_valuestring 6 4 64"},
         "Fan failure. Voltage out of range. Enclosure door opened. "},
        // Bit 31 has no text: the line holds what the others gave.
        {"Email Notify", static_cast<int32_t>(0x80000001u), 2,
         {"zem_baymon_get_valuestring 6 0 64", "zem_baymon_get_valuestring 6 31 64"}, "Fan failure. "},
        {"Email Notify", 0, 2, {}, nullptr},
        {"email notify", 0x5, 2, {}, nullptr},
        {"Email Notify", 0x5, 1, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value) + " type " + std::to_string(c.type));
        SetNotifyProperty(c.name, c.value, c.type);
        // Log, mail flag and journal outlast a case, so each is cleared before the poll; otherwise
        // a case that expects nothing would see the traces of the one before.
        engine::ClearEventLog();
        engine::ClearServiceFlags(engine::kServiceMailPending);
        zemdev::ClearJournal();
        engine::PollEnclosureNotify();
        EXPECT_EQ(Calls("zem_baymon_get_properties"), std::vector<std::string>{"zem_baymon_get_properties 64"});
        EXPECT_EQ(Calls("zem_baymon_get_valuestring"), c.asked);
        // The line goes to the log and to mail, as of no known controller.
        EXPECT_EQ(engine::TestServiceFlags(engine::kServiceMailPending), c.text != nullptr);
        std::vector<std::string> lines = LogLines();
        if (!c.text) {
            EXPECT_TRUE(lines.empty()) << lines[0];
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The fields are separated by tabs; these six characters are the first three fields with
        // their tabs, and the text is whatever follows the last tab.
        EXPECT_EQ(lines[0].substr(0, 6), "A\t0\tW\t");
        EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), c.text);
    }
}

// Both failed calls show in the journal, hence the count of 2. The lower bound of 190 ms proves a
// pause between the tries, and without properties no text may be asked.
TEST_F(EnclosureNotifyTest, TriesTwiceAndGivesUp) {
    zemdev::InjectFailure("zem_baymon_get_properties", -1);
    uint64_t start = os::GetTickCount64();
    engine::PollEnclosureNotify();
    EXPECT_GE(os::GetTickCount64() - start, 190u);
    EXPECT_EQ(Calls("zem_baymon_get_properties").size(), 2u);
    EXPECT_TRUE(Calls("zem_baymon_get_valuestring").empty());
}

// The value 0x3 with the matching name and type would have bits 0 and 1 asked, so the silence
// comes from gBaymonReady alone.
TEST_F(EnclosureNotifyTest, NothingOnceTheLibraryIsNoLongerRunning) {
    SetNotifyProperty("Email Notify", 0x3, 2);
    engine::gBaymonReady = 0;
    engine::PollEnclosureNotify();
    for (const std::string& line : zemdev::JournalLines()) EXPECT_NE(line.rfind("zem_baymon_", 0), 0u) << line;
}

}  // namespace
