// The words of the web console and their numbers: CGI page and command names
// with their ids, the option texts of the array forms with the codes the
// device library expects, and the keywords that stand for the bits of a
// device status word in the page XML. Constant data; lookups only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct CommandRow {
    const char* name;
    int32_t id;
};

struct OptionRow {
    const char* name;
    int32_t value;
};

struct StatusKeywordRow {
    uint32_t bit;
    const char* keyword;
};

// The id of every page and command name of CommandTable; the table pairs
// each name with its id here, and the routers switch on these.
enum CommandId : int32_t {
    kPageLogin = 1,
    kCmdAuth = 2,
    kCmdLogout = 3,
    kPageEvent = 4,
    kCmdClearEvent = 5,
    kPageGlobal = 6,
    kPageDevice = 7,
    kCmdShowInitDisks = 8,
    kCmdInitDisks = 9,
    kCmdChangeReadAhead = 10,
    kCmdChangeWriteCache = 11,
    kCmdChangeTcq = 12,
    kCmdChangeNcq = 13,
    kCmdLedOn = 14,
    kCmdLedOff = 15,
    kCmdUpgradeFirmware = 16,
    kCmdUpgradeEnclosureFirmware = 17,
    kCmdUnplugDisk = 18,
    kPageArray = 19,
    kCmdShowCreate = 20,
    kCmdShowTransform = 21,
    kCmdShowAddDisk = 22,
    kCmdCreateArray = 23,
    kCmdCreateTransform = 24,
    kCmdDelete = 25,
    kCmdRename = 26,
    kCmdAddDiskToArray = 27,
    kCmdUnplugArray = 28,
    kCmdVerify = 29,
    kCmdInitialize = 30,
    kCmdRebuild = 31,
    kCmdContinueTransform = 32,
    kCmdStop = 33,
    kCmdRescan = 34,
    kCmdBeeperMute = 35,
    kCmdRefresh = 36,
    kCmdChangeCachePolicy = 37,
    kPageSpare = 38,
    kCmdSwitchSpare = 39,
    kPageSetting = 40,
    kCmdSetAlarm = 41,
    kCmdSetEventLogPath = 42,
    kCmdSetRebuildPriority = 43,
    kCmdSetMaid = 44,
    kCmdSetPort = 45,
    kCmdSetPassword = 46,
    kCmdSetPrivilege = 47,
    kCmdAddUser = 48,
    kCmdDeleteUser = 49,
    kCmdSetSmtp = 50,
    kCmdAddRecipient = 51,
    kCmdDeleteRecipient = 52,
    kCmdSetSafte = 53,
    kCmdSetAutorebuild = 54,
    kCmdSetAutoLogin = 55,
    kCmdSetConOnErr = 56,
    kCmdSetThreshold = 57,
    kCmdSetSys = 58,
    kPageTask = 59,
    kCmdAddTask = 60,
    kCmdDeleteTask = 61,
    kPageEnclosure = 64,
    kPageDiskHealth = 66,
    kPageRecover = 67,
    kCmdRecover = 68,
    kCmdBackup = 69,
    kCmdClear = 70,
    kCmdSetEnclosureAlarm = 73,
    kPageAjaxEvent = 74,
};

constexpr int kCommandRowCount = 69;
constexpr int kHighestCommandId = kPageAjaxEvent;
constexpr int kOptionRowCount = 27;
constexpr int kStatusKeywordCount = 13;

extern const CommandRow CommandTable[kCommandRowCount];
extern const OptionRow OptionTable[kOptionRowCount];
extern const StatusKeywordRow StatusKeywordTable[kStatusKeywordCount];

// The id of the page or command name (exact bytes, case counts); 0 for none.
int GetCommandId(const std::string& name);
// The name of the id; empty for an id without a name or outside 0 to 74.
std::string GetCommandName(int id);
// True with value set when name is an option text; value untouched otherwise.
bool LookupOption(const std::string& name, int& value);

// The kinds of option texts. A form field names one kind (or a few), and a
// text of another kind in it is no value of the field: "Write Back" is no
// RAID type, though both are option texts.
enum OptionKind : uint32_t {
    kOptionRaidType = 0x01,
    kOptionInitMethod = 0x02,
    kOptionCachePolicy = 0x04,
    kOptionBuildMethod = 0x08,
    kOptionMirrorMode = 0x10,
    kOptionBlockSize = 0x20,
};
// LookupOption among the rows of the kinds in the mask only.
bool LookupOptionOfKind(const std::string& name, uint32_t kinds, int& value);
// Appends, in table order, the keyword of every bit set in status.
void AppendStatusKeywords(uint32_t status, std::vector<std::string>& keywords);

}  // namespace web
