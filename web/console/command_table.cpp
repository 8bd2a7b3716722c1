/*
 * Translates the words of web requests and pages to numbers and back, from three constant tables.
 * Two maps built from the command and option tables at static initialisation serve the exact-name
 * lookups, and an array filled on first use turns a command id back into its name. The lookup
 * limited to certain kinds scans the option table beside a parallel array of kinds. Once maps and
 * array are filled the lookups only read, so they take no lock; callers must wait until static
 * initialisation is over.
 */
#include "web/console/command_table.h"

#include <map>
#include <mutex>

namespace web {

// Needs exactly kCommandRowCount rows: with fewer, the remaining rows would have null names, from
// which BuildIndex cannot make a std::string. Ids 62, 63, 65, 71 and 72 have no row.
const CommandRow CommandTable[kCommandRowCount] = {
    {"login.cgi", kPageLogin},
    {"Auth", kCmdAuth},
    {"Logout", kCmdLogout},
    {"event.cgi", kPageEvent},
    {"ClearEvent", kCmdClearEvent},
    {"global.cgi", kPageGlobal},
    {"spareman.cgi", kPageSpare},
    {"SwitchSpare", kCmdSwitchSpare},
    {"setting.cgi", kPageSetting},
    {"SetAlarm", kCmdSetAlarm},
    {"SetEventLogPath", kCmdSetEventLogPath},
    {"SetRebuildPriority", kCmdSetRebuildPriority},
    {"SetMAID", kCmdSetMaid},
    {"SetPort", kCmdSetPort},
    {"SetPassword", kCmdSetPassword},
    {"SetPrivilege", kCmdSetPrivilege},
    {"AddUser", kCmdAddUser},
    {"DeleteUser", kCmdDeleteUser},
    {"SetSmtp", kCmdSetSmtp},
    {"AddRecipient", kCmdAddRecipient},
    {"DeleteRecipient", kCmdDeleteRecipient},
    {"SetSAFTE", kCmdSetSafte},
    {"SetAutorebuild", kCmdSetAutorebuild},
    {"SetAutoLogin", kCmdSetAutoLogin},
    {"SetConOnErr", kCmdSetConOnErr},
    {"SetThreshold", kCmdSetThreshold},
    {"SetSys", kCmdSetSys},
    {"arrman.cgi", kPageArray},
    {"ShowCreate", kCmdShowCreate},
    {"ShowTransform", kCmdShowTransform},
    {"ShowAddDisk", kCmdShowAddDisk},
    {"CreateArray", kCmdCreateArray},
    {"CreateTransform", kCmdCreateTransform},
    {"Delete", kCmdDelete},
    {"Rename", kCmdRename},
    {"AddDiskToArray", kCmdAddDiskToArray},
    {"UnplugArray", kCmdUnplugArray},
    {"Verify", kCmdVerify},
    {"Initialize", kCmdInitialize},
    {"Rebuild", kCmdRebuild},
    {"ContinueTransform", kCmdContinueTransform},
    {"Stop", kCmdStop},
    {"Rescan", kCmdRescan},
    {"BeeperMute", kCmdBeeperMute},
    {"Refresh", kCmdRefresh},
    {"ChangeCachePolicy", kCmdChangeCachePolicy},
    {"devman.cgi", kPageDevice},
    {"dkw.cgi", kPageDiskHealth},
    {"ChangeTCQ", kCmdChangeTcq},
    {"ChangeNCQ", kCmdChangeNcq},
    {"LEDOn", kCmdLedOn},
    {"LEDOff", kCmdLedOff},
    {"ChangeReadAhead", kCmdChangeReadAhead},
    {"ChangeWriteCache", kCmdChangeWriteCache},
    {"UnplugDisk", kCmdUnplugDisk},
    {"ShowInitDisks", kCmdShowInitDisks},
    {"InitDisks", kCmdInitDisks},
    {"UpgradeFirmware", kCmdUpgradeFirmware},
    {"UpgradekqFirmware", kCmdUpgradeEnclosureFirmware},
    {"recman.cgi", kPageRecover},
    {"Recover", kCmdRecover},
    {"Backup", kCmdBackup},
    {"Clear", kCmdClear},
    {"task.cgi", kPageTask},
    {"AddTask", kCmdAddTask},
    {"DeleteTask", kCmdDeleteTask},
    {"baymon.cgi", kPageEnclosure},
    {"setkq4820", kCmdSetEnclosureAlarm},
    {"ajaxgetevent.cgi", kPageAjaxEvent},
};

// Row order ties this table to kOptionKinds, so a row added, moved or removed here needs the same
// change there. A value has meaning only within its kind: 8 is RAID 1/0, Write Back and 128K. A
// block size is 512 bytes shifted left by its value, so 16K has 5: 512 * 32 = 16384.
const OptionRow OptionTable[kOptionRowCount] = {
    {"JBOD(Volume)", 7},
    {"RAID 0", 1},
    {"RAID 1", 2},
    {"RAID 1/0", 8},
    {"RAID 3", 5},
    {"RAID 5", 3},
    {"RAID 5/0", 10},
    {"RAID 6", 4},
    {"Quick Init", 0},
    {"Keep Old Data", 128},
    {"Foreground", 1},
    {"Background", 2},
    {"Write Back", 8},
    {"Write Through", 0},
    {"No Build", 1},
    {"Zero Build", 2},
    {"Scrub(build parity)", 4},
    {"Create only", 0},
    {"Create and duplicate", 1},
    {"2048K", 12},
    {"1024K", 11},
    {"512K", 10},
    {"256K", 9},
    {"128K", 8},
    {"64K", 7},
    {"32K", 6},
    {"16K", 5},
};

namespace {

// The kind of each OptionTable row, in table order.
const OptionKind kOptionKinds[kOptionRowCount] = {
    kOptionRaidType,    kOptionRaidType,    kOptionRaidType,    kOptionRaidType,    kOptionRaidType,
    kOptionRaidType,    kOptionRaidType,    kOptionRaidType,    kOptionInitMethod,  kOptionInitMethod,
    kOptionInitMethod,  kOptionInitMethod,  kOptionCachePolicy, kOptionCachePolicy, kOptionBuildMethod,
    kOptionBuildMethod, kOptionBuildMethod, kOptionMirrorMode,  kOptionMirrorMode,  kOptionBlockSize,
    kOptionBlockSize,   kOptionBlockSize,   kOptionBlockSize,   kOptionBlockSize,   kOptionBlockSize,
    kOptionBlockSize,   kOptionBlockSize,
};

}  // namespace

// The order of the rows, not of the bits, decides the order of the keywords: status 0x0009 gives
// "disable" before "legacy".
const StatusKeywordRow StatusKeywordTable[kStatusKeywordCount] = {
    {0x0004, "qx907"},  {0x0008, "disable"}, {0x0400, "trans"},     {0x0800, "needtrans"},
    {0x0010, "broken"}, {0x0200, "init"},    {0x0002, "uninit"},    {0x0080, "build"},
    {0x0040, "needbuild"}, {0x0100, "verify"}, {0x0001, "legacy"}, {0x0020, "spare"},
    {0x1000, "unknown"},
};

namespace {

// std::string's ordering compares bytes as unsigned chars, shorter prefix
// first: exactly the byte-wise, case-sensitive order the indexes need.
template <typename Row, typename Value, int N>
std::map<std::string, Value> BuildIndex(const Row (&rows)[N], Value Row::*field) {
    std::map<std::string, Value> index;
    // emplace keeps the first row of a repeated name and ignores later ones.
    for (const Row& row : rows) index.emplace(row.name, row.*field);
    return index;
}

// Built at process start, before any thread runs.
const std::map<std::string, int32_t> gCommandNameIndex = BuildIndex(CommandTable, &CommandRow::id);
const std::map<std::string, int32_t> gOptionNameIndex = BuildIndex(OptionTable, &OptionRow::value);

// Indexed directly by id, hence one slot more than the highest id; slot 0 and the ids without a
// row stay empty.
std::string gCommandIdIndex[kHighestCommandId + 1];
std::once_flag gCommandIdIndexFilled;

// One thread fills the array while others arriving at the same time wait in call_once. Should two
// names share an id, the one later in byte order would stay.
void FillCommandIdIndex() {
    std::call_once(gCommandIdIndexFilled, [] {
        for (const auto& [name, id] : gCommandNameIndex) {
            if (id >= 0 && id <= kHighestCommandId) gCommandIdIndex[id] = name;
        }
    });
}

}  // namespace

int GetCommandId(const std::string& name) {
    FillCommandIdIndex();
    auto it = gCommandNameIndex.find(name);
    // No command has id 0, so 0 can stand for an unknown name.
    return it == gCommandNameIndex.end() ? 0 : it->second;
}

std::string GetCommandName(int id) {
    FillCommandIdIndex();
    if (id < 0 || id > kHighestCommandId) return std::string();
    return gCommandIdIndex[id];
}

// Searches all kinds together. Success is reported apart from the value because 0 is a real value,
// as for "Write Through".
bool LookupOption(const std::string& name, int& value) {
    auto it = gOptionNameIndex.find(name);
    if (it == gOptionNameIndex.end()) return false;
    value = it->second;
    return true;
}

bool LookupOptionOfKind(const std::string& name, uint32_t kinds, int& value) {
    for (int i = 0; i < kOptionRowCount; ++i) {
        // "Write Back" gives 8 under kOptionCachePolicy, but under kOptionRaidType its row is
        // skipped and the lookup fails. A mask of 0 finds nothing.
        if (!(kOptionKinds[i] & kinds) || name != OptionTable[i].name) continue;
        value = OptionTable[i].value;
        return true;
    }
    return false;
}

// Adds to what keywords already holds; bits without a row add nothing.
void AppendStatusKeywords(uint32_t status, std::vector<std::string>& keywords) {
    for (const StatusKeywordRow& row : StatusKeywordTable) {
        if (status & row.bit) keywords.emplace_back(row.keyword);
    }
}

}  // namespace web
