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

constexpr int kCommandRowCount = 69;
constexpr int kHighestCommandId = 74;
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
