// The console's word tables against their rows as written down, so a typo
// in a table cannot pass by being compared with itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/console/command_table.h"
#include "web/http/static_files.h"

namespace {

// One expected row. The two fields are exactly what the lookups translate between, so a row here
// can be checked against the table itself and in both lookup directions.
struct GoldenCommand {
    int id;
    const char* name;
};

// The rows stand in the table's own order, which is not the order of the ids: the seventh row is
// id 38, and ids 7 to 37 follow much further down. The test pairs the rows by index, so moving a
// row in the table fails here even when its id and name still belong together. A new command needs
// its row at the same position.
const GoldenCommand kCommands[] = {
    {1, "login.cgi"},       {2, "Auth"},
    {3, "Logout"},          {4, "event.cgi"},
    {5, "ClearEvent"},      {6, "global.cgi"},
    {38, "spareman.cgi"},   {39, "SwitchSpare"},
    {40, "setting.cgi"},    {41, "SetAlarm"},
    {42, "SetEventLogPath"}, {43, "SetRebuildPriority"},
    {44, "SetMAID"},        {45, "SetPort"},
    {46, "SetPassword"},    {47, "SetPrivilege"},
    {48, "AddUser"},        {49, "DeleteUser"},
    {50, "SetSmtp"},        {51, "AddRecipient"},
    {52, "DeleteRecipient"}, {53, "SetSAFTE"},
    {54, "SetAutorebuild"}, {55, "SetAutoLogin"},
    {56, "SetConOnErr"},    {57, "SetThreshold"},
    {58, "SetSys"},         {19, "arrman.cgi"},
    {20, "ShowCreate"},     {21, "ShowTransform"},
    {22, "ShowAddDisk"},    {23, "CreateArray"},
    {24, "CreateTransform"}, {25, "Delete"},
    {26, "Rename"},         {27, "AddDiskToArray"},
    {28, "UnplugArray"},    {29, "Verify"},
    {30, "Initialize"},     {31, "Rebuild"},
    {32, "ContinueTransform"}, {33, "Stop"},
    {34, "Rescan"},         {35, "BeeperMute"},
    {36, "Refresh"},        {37, "ChangeCachePolicy"},
    {7, "devman.cgi"},      {66, "dkw.cgi"},
    {12, "ChangeTCQ"},      {13, "ChangeNCQ"},
    {14, "LEDOn"},          {15, "LEDOff"},
    {10, "ChangeReadAhead"}, {11, "ChangeWriteCache"},
    {18, "UnplugDisk"},     {8, "ShowInitDisks"},
    {9, "InitDisks"},       {16, "UpgradeFirmware"},
    {17, "UpgradekqFirmware"}, {67, "recman.cgi"},
    {68, "Recover"},        {69, "Backup"},
    {70, "Clear"},          {59, "task.cgi"},
    {60, "AddTask"},        {61, "DeleteTask"},
    {64, "baymon.cgi"},     {73, "setkq4820"},
    {74, "ajaxgetevent.cgi"},
};

// Walks both tables in step and then tries the ids that no row uses.
TEST(GoldenTables, CommandTableRowByRow) {
    // This must be an ASSERT. The loop below indexes CommandTable by the length of the expected
    // list, so with a shorter table it would read past the end. It also makes a row added to the
    // table alone fail at once.
    ASSERT_EQ(std::size(kCommands), static_cast<size_t>(web::kCommandRowCount));
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        // A failure in the loop then names the command, where the index alone would say little.
        SCOPED_TRACE(kCommands[i].name);
        EXPECT_STREQ(web::CommandTable[i].name, kCommands[i].name);
        EXPECT_EQ(web::CommandTable[i].id, kCommands[i].id);
        // The lookups are checked beside the raw row because they could go wrong on their own. If
        // two rows shared a name with different ids, both rows could compare equal here and one of
        // them would still fail this lookup.
        EXPECT_EQ(web::GetCommandId(kCommands[i].name), kCommands[i].id);
        EXPECT_EQ(web::GetCommandName(kCommands[i].id), kCommands[i].name);
    }
    // Between 1 and 74 the numbering leaves out 62, 63, 65, 71 and 72, and 0 lies below the first
    // id. Such an id must give an empty name and not the name of a neighbouring row, as plain
    // indexing by id would.
    for (int id : {0, 62, 63, 65, 71, 72}) EXPECT_EQ(web::GetCommandName(id), "") << id;
}

TEST(GoldenTables, OptionTableRowByRow) {
    // The names are unique but the values are not: 1 stands for RAID 0, Foreground, No Build and
    // Create and duplicate. That is why the lookup is checked from name to value alone; a value
    // without its context does not lead back to one name.
    const struct {
        const char* name;
        int value;
    } options[] = {
        {"JBOD(Volume)", 7}, {"RAID 0", 1},       {"RAID 1", 2},        {"RAID 1/0", 8},
        {"RAID 3", 5},       {"RAID 5", 3},       {"RAID 5/0", 10},     {"RAID 6", 4},
        {"Quick Init", 0},   {"Keep Old Data", 128}, {"Foreground", 1}, {"Background", 2},
        {"Write Back", 8},   {"Write Through", 0}, {"No Build", 1},     {"Zero Build", 2},
        {"Scrub(build parity)", 4}, {"Create only", 0}, {"Create and duplicate", 1}, {"2048K", 12},
        {"1024K", 11},       {"512K", 10},        {"256K", 9},          {"128K", 8},
        {"64K", 7},          {"32K", 6},          {"16K", 5},
    };
    // Stops before the loop can index past the end of a shorter OptionTable.
    ASSERT_EQ(std::size(options), static_cast<size_t>(web::kOptionRowCount));
    for (size_t i = 0; i < std::size(options); ++i) {
        SCOPED_TRACE(options[i].name);
        EXPECT_STREQ(web::OptionTable[i].name, options[i].name);
        EXPECT_EQ(web::OptionTable[i].value, options[i].value);
        // No row has the value -99, so a lookup that returns true without writing its result is
        // caught. Starting from 0 would hide that for Quick Init, Write Through and Create only,
        // whose value is 0.
        int value = -99;
        EXPECT_TRUE(web::LookupOption(options[i].name, value));
        EXPECT_EQ(value, options[i].value);
    }
}

TEST(GoldenTables, StatusKeywordsInOutputOrder) {
    // The order is that of the output, not of the bits: 0x0004 comes first and 0x0001 is eleventh.
    // Sorting these rows by bit would break the comparison with the table and the last check of
    // the test.
    const struct {
        uint32_t bit;
        const char* keyword;
    } keywords[] = {
        {0x0004, "qx907"}, {0x0008, "disable"}, {0x0400, "trans"},     {0x0800, "needtrans"}, {0x0010, "broken"},
        {0x0200, "init"},  {0x0002, "uninit"},  {0x0080, "build"},     {0x0040, "needbuild"}, {0x0100, "verify"},
        {0x0001, "legacy"}, {0x0020, "spare"},  {0x1000, "unknown"},
    };
    ASSERT_EQ(std::size(keywords), static_cast<size_t>(web::kStatusKeywordCount));
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(keywords); ++i) {
        SCOPED_TRACE(keywords[i].keyword);
        EXPECT_EQ(web::StatusKeywordTable[i].bit, keywords[i].bit);
        EXPECT_STREQ(web::StatusKeywordTable[i].keyword, keywords[i].keyword);
        // A fresh list for each bit, because the call appends to what it is given; with a shared
        // list the words of earlier rows would still be there.
        std::vector<std::string> one;
        web::AppendStatusKeywords(keywords[i].bit, one);
        // Comparing the whole list also proves that a single bit gives one keyword and no second
        // one beside it.
        EXPECT_EQ(one, std::vector<std::string>{keywords[i].keyword});
        expected.push_back(keywords[i].keyword);
    }
    std::vector<std::string> all;
    // 0x1FFF sets bits 0 to 12, which are exactly the thirteen bits of the rows. The words must
    // then come out in row order, beginning with the one for 0x0004 although bit 0 is set too.
    web::AppendStatusKeywords(0x1FFF, all);
    EXPECT_EQ(all, expected);
}

TEST(GoldenTables, MimeTypesByExtension) {
    // Grouped by type for reading; the loops below flatten the groups into one check per
    // extension.
    const struct {
        const char* type;
        std::vector<const char*> extensions;
    } rows[] = {
        {"application/xml", {"xsl", "xml"}},
        {"application/octet-stream", {"log", "bin", "dll", "exe"}},
        {"application/msword", {"doc"}},
        {"application/pdf", {"pdf"}},
        {"application/pkcs7-mime", {"p7c"}},
        {"application/postscript", {"ai", "eps", "ps"}},
        {"application/rtf", {"rtf"}},
        {"application/vnd.fdf", {"fdf"}},
        {"application/x-arj", {"arj"}},
        {"application/x-gzip", {"gz"}},
        {"application/x-java-class", {"class"}},
        {"application/x-javascript", {"js"}},
        {"application/x-lzh", {"lzh"}},
        {"application/x-ms-shortcut", {"lnk"}},
        {"application/x-tar", {"tar"}},
        {"application/x-winhelp", {"hlp"}},
        {"application/x-x509-ca-cert", {"cer"}},
        {"application/zip", {"zip"}},
        {"application/x-compressed", {"cab"}},
        {"audio/aiff", {"aif", "aifc", "aiff"}},
        {"audio/basic", {"au", "snd"}},
        {"audio/midi", {"mid", "rmi"}},
        {"audio/mpeg", {"mp3"}},
        {"audio/voxware", {"vox"}},
        {"audio/wav", {"wav"}},
        {"audio/x-pn-realaudio", {"ra", "ram"}},
        {"image/bmp", {"bmp"}},
        {"image/gif", {"gif"}},
        {"image/png", {"png"}},
        {"image/jpeg", {"jpeg", "jpg"}},
        {"image/tiff", {"tif", "tiff"}},
        {"image/xbm", {"xbm"}},
        {"model/vrml", {"wrl"}},
        {"text/html", {"htm", "html"}},
        {"text/plain", {"c", "cpp", "def", "h", "txt"}},
        {"text/richtext", {"rtx"}},
        {"text/x-java-source", {"java"}},
        {"text/css", {"css"}},
        {"video/mpeg", {"mpeg", "mpg", "mpe"}},
        {"video/msvideo", {"avi"}},
        {"video/quicktime", {"mov", "qt"}},
        {"wwwserver/html-ssi", {"shtml"}},
        {"wwwserver/isapi", {"asa", "asp", "cfm", "dbm", "isa"}},
    };
    size_t count = 0;
    for (const auto& row : rows) {
        for (const char* extension : row.extensions) {
            // The path has a folder in front, so the type must come from the end of the path and
            // not from its first part.
            EXPECT_EQ(web::GetContentType(std::string("a/file.") + extension), row.type) << extension;
            ++count;
        }
    }
    // The total guards the list above: an extension dropped from a row by mistake would otherwise
    // just go untested. Adding one means raising this number.
    EXPECT_EQ(count, 68u);
    // Served, but without an entry; and the comparison is exact.
    for (const char* other : {"ico", "jar", "rec", "cgi", "svg", "GIF", "Xml", ""})
        EXPECT_EQ(web::GetContentType(std::string("file.") + other), "") << other;
    // With no dot there is no extension to look up, and the whole name must not be taken for one.
    EXPECT_EQ(web::GetContentType("no-extension"), "");
}

}  // namespace
