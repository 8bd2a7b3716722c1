/*
 * Looks up the web console's fixed tables: command names and ids in both directions, option texts
 * by value and by kind, and the keywords for status bits. Chosen cases pin exact values and
 * misses, then loops over the command and option tables check each row. A miss is 0 for a command
 * id, an empty text for a command name, and false with the caller's value untouched for an option.
 */
#include <gtest/gtest.h>

#include <set>

#include "web/console/command_table.h"

namespace {

// Runs first in this binary on purpose: the id index fills on either first
// call, so a name lookup by id must work before any lookup by name.
TEST(CommandTable, NameByIdBeforeAnyIdLookup) { EXPECT_EQ(web::GetCommandName(19), "arrman.cgi"); }

// Names match whole and with their case: "Arrman.cgi" and "auth" miss, and so does "Del", though
// "Delete" exists. An unknown name gives 0, which no row may use as its id.
TEST(CommandTable, IdsOfNames) {
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"arrman.cgi", 19}, {"ajaxgetevent.cgi", 74}, {"login.cgi", 1}, {"Auth", 2}, {"Logout", 3},
        {"Delete", 25},     {"Clear", 70},            {"setkq4820", 73}, {"dkw.cgi", 66},
        {"Arrman.cgi", 0},  {"", 0},                  {"auth", 0},       {"arrman.xml", 0}, {"Del", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(web::GetCommandId(c.name), c.id) << c.name;
}

TEST(CommandTable, NamesOfIds) {
    EXPECT_EQ(web::GetCommandName(19), "arrman.cgi");
    EXPECT_EQ(web::GetCommandName(74), "ajaxgetevent.cgi");
    // Besides values outside 1 to 74, the list has gaps inside that range, so an id within the
    // bounds still need not have a command.
    for (int id : {0, 62, 63, 65, 71, 72, 75, -1}) EXPECT_EQ(web::GetCommandName(id), "") << id;
}

TEST(CommandTable, EveryRowRoundTripsAndIsUnique) {
    std::set<std::string> names;
    std::set<int> ids;
    for (const web::CommandRow& row : web::CommandTable) {
        // insert reports false for an element already in the set, so a repeated name or id fails
        // here and prints the culprit.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_EQ(web::GetCommandId(row.name), row.id);
        EXPECT_EQ(web::GetCommandName(row.id), row.name);
        EXPECT_GE(row.id, 1);
        EXPECT_LE(row.id, 74);
    }
}

TEST(OptionTable, Lookups) {
    // The start value of -5 shows whether a lookup wrote anything. It also tells a found 0, as for
    // "Write Through", from a miss.
    int value = -5;
    EXPECT_TRUE(web::LookupOption("RAID 1/0", value));
    EXPECT_EQ(value, 8);
    value = -5;
    EXPECT_FALSE(web::LookupOption("raid 5", value));
    EXPECT_EQ(value, -5);
    EXPECT_TRUE(web::LookupOption("Write Through", value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(web::LookupOption("2048K", value));
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(web::LookupOption("Scrub(build parity)", value));
    EXPECT_EQ(value, 4);
    EXPECT_FALSE(web::LookupOption("", value));
}

TEST(OptionTable, LookupsByKind) {
    struct Case {
        const char* name;
        // A mask of kinds to search. "64K" is missed under the cache policy alone and found as 7
        // once the block size bit is added.
        uint32_t kinds;
        bool found;
        int value;
    } cases[] = {
        {"RAID 5", web::kOptionRaidType, true, 3},
        {"Write Back", web::kOptionRaidType, false, -5},
        {"Write Back", web::kOptionCachePolicy, true, 8},
        {"Keep Old Data", web::kOptionInitMethod, true, 128},
        {"No Build", web::kOptionInitMethod, false, -5},
        {"64K", web::kOptionCachePolicy, false, -5},
        {"64K", web::kOptionCachePolicy | web::kOptionBlockSize, true, 7},
        {"Create and duplicate", web::kOptionMirrorMode, true, 1},
        {"Zero Build", web::kOptionBuildMethod, true, 2},
        {"JBOD(Volume)", web::kOptionBlockSize, false, -5},
    };
    for (const Case& c : cases) {
        int value = -5;
        EXPECT_EQ(web::LookupOptionOfKind(c.name, c.kinds, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // Every row has exactly one kind, and the kinds together find every row.
    for (const web::OptionRow& row : web::OptionTable) {
        int hits = 0, value = 0;
        // Each kind is one bit, and doubling walks from 1 up to kOptionBlockSize, which must stay
        // the highest. A kind added above it would leave its rows with 0 hits.
        for (uint32_t kind = 1; kind <= web::kOptionBlockSize; kind <<= 1)
            hits += web::LookupOptionOfKind(row.name, kind, value) ? 1 : 0;
        EXPECT_EQ(hits, 1) << row.name;
    }
}

TEST(StatusKeywords, TableOrderAndUnknownBits) {
    std::vector<std::string> all;
    // The mask has its low 13 bits set, and each adds one keyword.
    web::AppendStatusKeywords(0x1FFF, all);
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all.front(), "qx907");
    EXPECT_EQ(all.back(), "unknown");

    std::vector<std::string> some{"kept"};
    // Bits 0 and 4 append their words after what the vector already holds. Neither is "qx907",
    // which leads the full list, so the order follows the table and not the bit numbers.
    web::AppendStatusKeywords(0x0011, some);
    EXPECT_EQ(some, (std::vector<std::string>{"kept", "broken", "legacy"}));

    std::vector<std::string> none;
    // These are exactly the bits outside 0x1FFF; they add nothing, not even "unknown".
    web::AppendStatusKeywords(0xFFFFE000u, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
