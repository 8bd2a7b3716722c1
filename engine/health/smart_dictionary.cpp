/*
 * Resolves a SMART attribute id to a name for one drive model and firmware. A query goes to the
 * process-wide dictionary first, which loads its file on demand into an ordered list of sections,
 * and falls back to the constant table when no matching section names the id. While loading, a
 * header line opens a section and the entry lines after it fill that section. Since a query can
 * trigger the load and so rebuild the list, callers must not run queries on one dictionary at the
 * same time.
 */
#include "engine/health/smart_dictionary.h"

#include <cstring>
#include <fstream>

#include "engine/model/raid_device.h"
#include "platform/os/folders.h"

namespace engine {

namespace {

// Longest line the file format knows; the rest of a longer line is dropped.
constexpr size_t kMaxLineLength = 2047;

struct BuiltInName {
    uint8_t id;
    const char* name;
};

// Ids are decimal here but hexadecimal in the definition file: 194 in this table is C2 there.
const BuiltInName kBuiltInNames[] = {
    {1, "Raw Read Error Rate"},
    {2, "Throughput Performance"},
    {3, "Spin Up Time"},
    {4, "Start Stop Count"},
    {5, "Reallocated Sector Ct"},
    {6, "Read Channel Margin"},
    {7, "Seek Error Rate"},
    {8, "Seek Time Performance"},
    {9, "Power On Hours"},
    {10, "Spin Retry Count"},
    {11, "Calibration Retry Count"},
    {12, "Power Cycle Count"},
    {13, "Read Soft Error Rate"},
    {191, "G-Sense Error Rate"},
    {192, "Power-Off Retract Count"},
    {193, "Emergency Retract Cycle Ct"},
    {194, "Temperature"},
    {195, "Hardware ECC Recovered"},
    {196, "Reallocated Event Count"},
    {197, "Current Pending Sector"},
    {198, "Offline Uncorrectable"},
    {199, "UDMA CRC Error Count"},
    {200, "Multi Zone Error Rate"},
    {201, "Soft Read Error Rate"},
    {202, "TA Increase Count"},
    {203, "Run Out Cancel"},
    {204, "Shock Count Write Opern"},
    {205, "Shock Rate Write Opern"},
    {206, "Flying Height"},
    {207, "Spin High Current"},
    {208, "Spin Buzz"},
    {220, "Offline Seek Performnce"},
    {221, "G-Sense Error Rate"},
    {222, "Loaded Hours"},
    {223, "Load Retry Count"},
    {224, "Load Friction"},
    {225, "Load Cycle Count"},
    {226, "Load-in Time"},
    {227, "Torq-amp Count"},
    {228, "Power-off Retract Count"},
    {230, "Head Amplitude"},
    {231, "Temperature"},
    {240, "Head Flying Hours"},
    {250, "Read Error Retry Rate"},
};

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Cuts to the buffer: with size 8, "Temperature" becomes "Tempera" and a NUL. The early return
// also keeps size - 1 from wrapping round at size 0; nothing is written then.
void CopyName(const std::string& text, char* name, size_t size) {
    if (!name || size == 0) return;
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(name, text.data(), length);
    name[length] = '\0';
}

// Takes its argument by value because TrimBlanks works in place and the caller's string must stay
// as it is.
std::string Trimmed(std::string text) {
    TrimBlanks(text);
    return text;
}

// One part of a pattern: the text equals the pattern, or agrees with it up
// to a '*' of the pattern or up to its own end (so an empty text matches).
bool MatchPart(const std::string& text, const std::string& pattern) {
    if (text == pattern) return true;
    // Pattern "ST35*" accepts "ST3500" at i = 4, and whatever follows the '*' is not looked at.
    // Pattern "ST35" accepts the shorter "ST3" because the text ends first, but refuses "ST3500".
    // The end of the text is tested before text[i] is compared.
    for (size_t i = 0;; ++i) {
        if (i < pattern.size() && pattern[i] == '*') return true;
        if (i == text.size()) return true;
        if (i >= pattern.size() || text[i] != pattern[i]) return false;
    }
}

}  // namespace

int ParseHexByte(const char* digits) {
    if (!digits) return 0;
    int high = HexDigitValue(digits[0]);
    // The second character is read only when the first is not the terminator, so an empty string
    // gives 0. A lone digit counts as the high one: "5" gives 80, not 5.
    int low = digits[0] ? HexDigitValue(digits[1]) : -1;
    return (high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low);
}

ModelPattern::ModelPattern(const std::string& model, const std::string& firmware)
    : model_(Trimmed(model)), firmware_(Trimmed(firmware)) {
    // Without this an empty part would match only an empty text; as "*" it leaves that part open,
    // so "(ST3*,)" accepts any firmware.
    if (model_.empty()) model_ = "*";
    if (firmware_.empty()) firmware_ = "*";
}

bool ModelPattern::Match(const std::string& model, const std::string& firmware) const {
    return MatchPart(model, model_) && MatchPart(firmware, firmware_);
}

bool SmartDefSection::Matches(const std::string& model, const std::string& firmware) const {
    // One fitting pattern is enough; a section without patterns matches no disk.
    for (const ModelPattern& pattern : patterns_)
        if (pattern.Match(model, firmware)) return true;
    return false;
}

bool SmartDefSection::Lookup(uint8_t id, char* name, size_t size) const {
    auto it = names_.find(id);
    // The caller's buffer stays untouched on a miss, so a later section or the built-in table can
    // still fill it.
    if (it == names_.end()) return false;
    CopyName(it->second, name, size);
    return true;
}

SmartAttributeDictionary::SmartAttributeDictionary() = default;

// The flag, not an empty folder_, tells the two constructors apart: an empty folder given here is
// used as such and not replaced by the program folder.
SmartAttributeDictionary::SmartAttributeDictionary(const std::string& folder)
    : folder_(folder), folderGiven_(true) {}

// The list is cleared even when the line is no header. "[(ST35*,3.A)(WDC*)]" gives two patterns,
// the second with firmware "*"; text between the groups is skipped, and an unclosed group ends the
// scan but keeps the patterns before it. "[]" is a valid header with no patterns.
bool SmartAttributeDictionary::ParseHeader(const std::string& line, std::vector<ModelPattern>& patterns) {
    patterns.clear();
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    size_t pos = 1;
    const size_t end = line.size() - 1;
    while (pos < end) {
        size_t open = line.find('(', pos);
        if (open == std::string::npos || open >= end) break;
        size_t close = line.find(')', open + 1);
        if (close == std::string::npos || close > end) break;
        std::string inside = line.substr(open + 1, close - open - 1);
        pos = close + 1;
        // "()" names nothing; a pattern of blanks alone would match every
        // disk, which nobody writing it can have meant.
        if (Trimmed(inside).empty()) continue;
        // Only the first comma divides; later ones belong to the firmware part.
        size_t comma = inside.find(',');
        if (comma == std::string::npos)
            patterns.emplace_back(inside, "*");
        else
            patterns.emplace_back(inside.substr(0, comma), inside.substr(comma + 1));
    }
    return true;
}

bool SmartAttributeDictionary::ParseEntry(const std::string& line, uint8_t& id, std::string& name) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string word = Trimmed(line.substr(0, blank));
    // Longer words and words with other characters are refused, so ordinary text lines are mostly
    // passed over and "0xC2" is no id.
    if (word.empty() || word.size() > 2) return false;
    for (char c : word)
        if (HexDigitValue(c) < 0) return false;
    // ParseHexByte takes a lone digit as the high one, so "5" has to become "05" to give 5 instead
    // of 80.
    if (word.size() == 1) word.insert(word.begin(), '0');
    id = static_cast<uint8_t>(ParseHexByte(word.c_str()));
    name = Trimmed(line.substr(blank + 1));
    return true;
}

bool SmartAttributeDictionary::Load() {
    // The joined path replaces the bare name. Once it contains a '/', a retry after a failed open
    // does not put the folder in front again.
    if (fileName_.find('/') == std::string::npos)
        fileName_ = (folderGiven_ ? folder_ : os::GetProgramFolder()) + fileName_;
    std::ifstream file(fileName_);
    // Leaves loaded_ false, which is what makes the next lookup try again.
    if (!file) return false;
    sections_.clear();
    bool open = false;
    std::vector<ModelPattern> patterns;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
        TrimBlanks(line);
        if (ParseHeader(line, patterns)) {
            // The section gets a copy, since ParseHeader clears and refills the same list on the
            // next line.
            sections_.emplace_back(patterns);
            open = true;
            continue;
        }
        uint8_t id = 0;
        std::string name;
        // Entries before the first header are dropped; back() on an empty list would be undefined.
        if (open && ParseEntry(line, id, name)) sections_.back().SetName(id, name);
    }
    // Set even when the file held no sections: it then counts as loaded and is not read again.
    loaded_ = true;
    return true;
}

bool SmartAttributeDictionary::Lookup(const std::string& model, const std::string& firmware, uint8_t id,
                                      char* name, size_t size) {
    if (!loaded_ && !Load()) return false;
    // The first matching section that names the id wins, so narrow patterns must stand before
    // broad ones in the file.
    for (const SmartDefSection& section : sections_)
        if (section.Matches(model, firmware) && section.Lookup(id, name, size)) return true;
    return false;
}

SmartAttributeDictionary& GetSmartDictionary() {
    // Construction opens no file; that waits for the first lookup.
    static SmartAttributeDictionary dictionary;
    return dictionary;
}

const char* BuiltInSmartAttributeName(uint8_t id) {
    for (const BuiltInName& entry : kBuiltInNames)
        if (entry.id == id) return entry.name;
    return "Unknown Attribute";
}

bool GetSmartAttributeName(const std::string& model, const std::string& firmware, uint8_t id, char* name,
                           size_t size) {
    // On success the dictionary has already written the name, so the fallback must not run.
    if (GetSmartDictionary().Lookup(model, firmware, id, name, size)) return true;
    CopyName(BuiltInSmartAttributeName(id), name, size);
    return true;
}

}  // namespace engine
