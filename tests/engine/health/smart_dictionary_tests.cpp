/*
 * Checks how a drive's model, firmware and attribute id lead to an attribute name, from the hex
 * parser up to the lookup that falls back to built-in names. The parsers are tested alone with
 * tables of cases; the later tests write a smart.def into a temporary folder and ask a dictionary
 * made for that folder. The dictionary reads its file at a lookup and not when it is constructed,
 * so a test may write the file after making the object. The last test asks the installed file in
 * ZEM_BIN_DIR and so depends on its contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/health/smart_dictionary.h"
#include "tests/engine/temp_folder.h"

namespace {

using engine::ModelPattern;
using engine::SmartAttributeDictionary;
using testing_support::TempWindowsFolder;

// Turns a failed lookup into the text "(none)", so that a table of cases can expect a miss in the
// same column as a name.
std::string Name(SmartAttributeDictionary& dictionary, const std::string& model, const std::string& firmware,
                 uint8_t id) {
    char name[64];
    // Filled with a letter so that a zero left in the buffer by chance cannot pass for the end of
    // the name that Lookup must write.
    std::memset(name, 'x', sizeof name);
    if (!dictionary.Lookup(model, firmware, id, name, sizeof name)) return "(none)";
    return name;
}

TEST(SmartDictionaryTest, ParseHexByteReadsTwoDigits) {
    // A digit counts by its place, not by how many there are: "1" is a high digit without a low
    // one and gives 0x10, and the "g" of "g1" counts as 0, which leaves 1.
    struct Case {
        const char* digits;
        int value;
    } cases[] = {{"00", 0}, {"09", 9}, {"c2", 0xC2}, {"C2", 0xC2}, {"fF", 255}, {"1", 0x10}, {"", 0}, {"g1", 1}};
    for (const Case& c : cases) EXPECT_EQ(engine::ParseHexByte(c.digits), c.value) << c.digits;
}

TEST(SmartDictionaryTest, PatternsMatchUpToTheirWildcardOrTheTextsEnd) {
    // Model and firmware must both match: ST3500 fits ST3*, yet the row with firmware 2.0 against
    // 1.0 fails. Since the end of the text also ends the comparison, a model text that was cut
    // short can match more patterns than the full one.
    struct Case {
        const char* pattern;
        const char* firmware;
        const char* model;
        const char* given;
        bool match;
    } cases[] = {
        {"ST3*", "*", "ST3500418AS", "CC38", true},
        {"ST3*", "*", "ST4500418AS", "CC38", false},
        {"ST3500", "*", "ST3", "CC38", true},          // a beginning of the pattern
        {"ST3500", "*", "ST3500418AS", "CC38", false},  // longer than a pattern without '*'
        {"ST3500", "*", "ST3500", "CC38", true},
        {"st3*", "*", "ST3500", "CC38", false},         // case counts
        {"ST3*", "1.0", "ST3500", "1.0", true},
        {"ST3*", "1.0", "ST3500", "2.0", false},
        {"ST3*", "1.*", "ST3500", "1.07", true},
        {"ST3*", "*", "", "", true},                   // an empty model matches every pattern
        {"  ST3*\r\n", " 1.0 ", "ST31", "1.0", true},  // both parts are trimmed
    };
    for (const Case& c : cases) {
        ModelPattern pattern(c.pattern, c.firmware);
        EXPECT_EQ(pattern.Match(c.model, c.given), c.match) << c.pattern << " " << c.model << " " << c.given;
    }
    // A part that is blank after trimming becomes "*". A header such as [(,1.0)] relies on this to
    // name a firmware for whatever model.
    ModelPattern empty("", " ");
    EXPECT_EQ(empty.GetModel(), "*");
    EXPECT_EQ(empty.GetFirmware(), "*");
}

TEST(SmartDictionaryTest, HeadersAndEntriesAreParsedLineByLine) {
    struct Header {
        const char* line;
        // The outer brackets alone make a line a header. "[no patterns]" is one with an empty
        // list, "[(A)" lacks the closing bracket and is none, and an empty pair "()" adds no
        // pattern.
        bool header;
        std::vector<std::pair<std::string, std::string>> patterns;
    } headers[] = {
        {"[ (AB1234*,*)(CDE) ]", true, {{"AB1234*", "*"}, {"CDE", "*"}}},
        {"[(,1.0)]", true, {{"*", "1.0"}}},
        {"[()(X, 2 )]", true, {{"X", "2"}}},
        {"[(A)(B]", true, {{"A", "*"}}},             // an unclosed bracket ends the header
        {"[junk (A,1,2) junk]", true, {{"A", "1,2"}}},  // the firmware is all after the first comma
        {"[no patterns]", true, {}},
        {"(A)", false, {}},
        {"[(A)", false, {}},
    };
    for (const Header& h : headers) {
        std::vector<ModelPattern> patterns;
        ASSERT_EQ(SmartAttributeDictionary::ParseHeader(h.line, patterns), h.header) << h.line;
        // The sizes must agree before the loop below uses one index for both lists.
        ASSERT_EQ(patterns.size(), h.patterns.size()) << h.line;
        for (size_t i = 0; i < patterns.size(); ++i) {
            EXPECT_EQ(patterns[i].GetModel(), h.patterns[i].first) << h.line;
            EXPECT_EQ(patterns[i].GetFirmware(), h.patterns[i].second) << h.line;
        }
    }

    struct Entry {
        const char* line;
        // An entry needs one or two hex digits, a blank and a name. A single digit is the low one
        // here, "5" giving 0x05, while ParseHexByte("5") would give 0x50, so the two must not be
        // exchanged without padding.
        bool entry;
        int id;
        const char* name;
    } entries[] = {
        {"5 Realloc Sectors", true, 0x05, "Realloc Sectors"},
        {"c2    Drive Temp", true, 0xC2, "Drive Temp"},
        {"0A Spin Retry", true, 0x0A, "Spin Retry"},
        {"1F5 Something", false, 0, ""},
        {"zz Something", false, 0, ""},
        {"09", false, 0, ""},
        {"# comment", false, 0, ""},
    };
    for (const Entry& e : entries) {
        uint8_t id = 0;
        std::string name;
        ASSERT_EQ(SmartAttributeDictionary::ParseEntry(e.line, id, name), e.entry) << e.line;
        // For a refused line the id and name are not compared; the 0 and "" in those rows are only
        // fillers.
        if (!e.entry) continue;
        EXPECT_EQ(id, e.id) << e.line;
        EXPECT_EQ(name, e.name) << e.line;
    }
}

TEST(SmartDictionaryTest, LookupAsksMatchingSectionsInFileOrder) {
    TempWindowsFolder tmp;
    std::string longName(3000, 'L');
    // The first lines end in CR LF and the later ones in LF alone. The names expected below are
    // free of a CR, so both endings have to be removed.
    TempWindowsFolder::Write(tmp.path() + "/smart.def",
                             "01 Before Any Header\r\n"
                             "[(ST3*)]\r\n"
                             "c2 Drive Temp\r\n"
                             "09 First Name\r\n"
                             "09 Power On Hours Count\r\n"
                             "not an entry\r\n"
                             "\r\n"
                             "[(ST3*,*)(WDC*)]\n"
                             "C2 Second Section Temp\n"
                             "05 Realloc Sectors\n"
                             "0c " + longName + "\n"
                             "[(,1.0)]\n"
                             "01 Firmware Only\n");
    SmartAttributeDictionary dictionary(tmp.path() + "/");
    // The first matching section that has the id answers. C2 stands in two sections that match
    // ST3500418AS and gives "Drive Temp" from the earlier one, while the WDC model reaches only
    // the later one. A miss stays a miss here; Lookup does not turn to the built-in names.
    struct Case {
        const char* model;
        const char* firmware;
        uint8_t id;
        const char* name;
    } cases[] = {
        {"ST3500418AS", "CC38", 0xC2, "Drive Temp"},
        {"ST3500418AS", "CC38", 0x09, "Power On Hours Count"},  // the later entry wins
        {"ST3500418AS", "CC38", 0x05, "Realloc Sectors"},       // the first section lacks it
        {"WDC WD2500", "08.02", 0xC2, "Second Section Temp"},
        {"ST3500418AS", "CC38", 0x01, "(none)"},  // before any header
        {"ST3500418AS", "CC38", 0xC3, "(none)"},
        {"Maxtor", "1.0", 0x01, "Firmware Only"},
        {"Maxtor", "1.1", 0x01, "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Name(dictionary, c.model, c.firmware, c.id), c.name) << c.model;
    EXPECT_TRUE(dictionary.IsLoaded());
    EXPECT_EQ(dictionary.GetFileName(), tmp.path() + "/smart.def");
    // Three header lines make three sections; the entry in front of them opens none of its own.
    EXPECT_EQ(dictionary.GetSections().size(), 3u);

    // A line longer than the format allows keeps its first 2047 characters.
    char name[4096];
    ASSERT_TRUE(dictionary.Lookup("WDC", "", 0x0C, name, sizeof name));
    // The "0c " in front of the name counts towards the 2047, so 2044 of the 3000 letters are
    // left. The buffer is larger than that, so the cut comes from the line limit and not from the
    // buffer.
    EXPECT_EQ(std::strlen(name), 2047u - 3u);
}

TEST(SmartDictionaryTest, AMissingFileIsTriedAgainAtTheNextLookup) {
    TempWindowsFolder tmp;
    SmartAttributeDictionary dictionary(tmp.path() + "/");
    EXPECT_EQ(Name(dictionary, "ST3500", "1", 0xC2), "(none)");
    // The failed read is not remembered as loaded, which is what lets a file that appears later be
    // found without a new object.
    EXPECT_FALSE(dictionary.IsLoaded());
    TempWindowsFolder::Write(tmp.path() + "/smart.def", "[(ST3*)]\nC2 Drive Temp\n");
    EXPECT_EQ(Name(dictionary, "ST3500", "1", 0xC2), "Drive Temp");
    EXPECT_TRUE(dictionary.IsLoaded());
    // Once read, the file is kept for the process.
    TempWindowsFolder::Write(tmp.path() + "/smart.def", "[(ST3*)]\nC2 Changed\n");
    EXPECT_EQ(Name(dictionary, "ST3500", "1", 0xC2), "Drive Temp");
}

TEST(SmartDictionaryTest, BuiltInNamesAndTheBufferSize) {
    struct Case {
        // An int, so that a failed check prints the id as a number; a uint8_t would be printed as
        // a character.
        int id;
        const char* name;
    } cases[] = {
        {1, "Raw Read Error Rate"},     {5, "Reallocated Sector Ct"}, {13, "Read Soft Error Rate"},
        {14, "Unknown Attribute"},      {191, "G-Sense Error Rate"},  {221, "G-Sense Error Rate"},
        {194, "Temperature"},           {231, "Temperature"},         {228, "Power-off Retract Count"},
        {192, "Power-Off Retract Count"}, {229, "Unknown Attribute"},  {250, "Read Error Retry Rate"},
        {0, "Unknown Attribute"},       {255, "Unknown Attribute"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(engine::BuiltInSmartAttributeName(static_cast<uint8_t>(c.id)), c.name) << c.id;
    int named = 0;
    // Goes through the whole byte range, so a row lost from or added to the table changes the
    // count. The counter is an int because a uint8_t would wrap before it reached 256.
    for (int id = 0; id < 256; ++id)
        named += std::strcmp(engine::BuiltInSmartAttributeName(static_cast<uint8_t>(id)), "Unknown Attribute") != 0;
    EXPECT_EQ(named, 44);  // 42 rows, two of them with two ids

    // The test program's folder has no smart.def: the built-in names answer.
    char name[8];
    std::memset(name, 'x', sizeof name);
    EXPECT_TRUE(engine::GetSmartAttributeName("NOSUCHMODEL", "1", 5, name, sizeof name));
    // Eight bytes hold seven letters and the closing zero, so "Reallocated Sector Ct" is cut to
    // "Realloc", and the call still reports success.
    EXPECT_STREQ(name, "Realloc");
    char one[1] = {'x'};
    // With room for one byte only the closing zero fits; the result is an empty name and still a
    // success.
    EXPECT_TRUE(engine::GetSmartAttributeName("NOSUCHMODEL", "1", 5, one, sizeof one));
    EXPECT_EQ(one[0], '\0');
}

TEST(SmartDictionaryTest, TheInstalledFileNamesTheDefaultMachinesModels) {
    SmartAttributeDictionary dictionary(std::string(ZEM_BIN_DIR) + "/");
    // Model texts as the console builds them: model, "-" and serial number.
    struct Case {
        // The serial number makes the text longer than the bare model, so a pattern in the file
        // has to end in "*" to match. The last row shows an id the file leaves unnamed for this
        // model although the built-in table knows it.
        const char* model;
        const char* firmware;
        uint8_t id;
        const char* name;
    } cases[] = {
        {"ST3500630AS-9QG0KX4T", "3.AAK   ", 0xC2, "Temperature Celsius"},
        {"WDC WD2500JB-00GVA0-WD-WCAL72281054", "08.02D08", 0xC8, "Write Error Rate"},
        {"Maxtor 6Y160P0-Y43B2VXE", "YAR41BW0", 0x09, "Power On Minutes"},
        {"HDS722580VLSA80-VN6R3BC3C0TJ1D", "V32OA63A", 0xC1, "Load Cycle Count"},
        {"ST3500630AS-9QG0KX4T", "3.AAK   ", 0x05, "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Name(dictionary, c.model, c.firmware, c.id), c.name) << c.model;
}

}  // namespace
