// Names of ATA SMART attributes. Attribute ids mean different things on
// different drive models, so the names come first from smart.def beside the
// program (sections of model and firmware patterns, each mapping ids to
// names) and then from a built-in table of common names.
//
// The dictionary is read lazily by the first lookup that can open the file
// and kept for the whole process; a missing file is tried again at the next
// lookup. Lookups come from the disk-health page under the web lock, so the
// dictionary takes no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {

// Two hexadecimal digits (high digit first) as 0 to 255; a character that is
// not a hexadecimal digit counts as 0.
int ParseHexByte(const char* digits);

// One model and firmware pattern of a section header. A pattern matches a
// text that equals it, or that agrees with it character by character up to
// a '*' of the pattern or up to the end of the text.
class ModelPattern {
public:
    // Both parts are trimmed; an empty part is kept as "*".
    ModelPattern(const std::string& model, const std::string& firmware);

    bool Match(const std::string& model, const std::string& firmware) const;

    const std::string& GetModel() const { return model_; }
    const std::string& GetFirmware() const { return firmware_; }

private:
    std::string model_;
    std::string firmware_;
};

class SmartDefSection {
public:
    explicit SmartDefSection(std::vector<ModelPattern> patterns) : patterns_(std::move(patterns)) {}

    bool Matches(const std::string& model, const std::string& firmware) const;
    // True and the name (cut to size - 1 and NUL-terminated) when the
    // section names the id.
    bool Lookup(uint8_t id, char* name, size_t size) const;

    // A later entry of the same id replaces the earlier name.
    void SetName(uint8_t id, const std::string& name) { names_[id] = name; }
    const std::vector<ModelPattern>& GetPatterns() const { return patterns_; }

private:
    std::vector<ModelPattern> patterns_;
    std::map<uint8_t, std::string> names_;
};

class SmartAttributeDictionary {
public:
    // The file "smart.def" in the program folder.
    SmartAttributeDictionary();
    // The file "smart.def" in the given folder (with its trailing '/').
    explicit SmartAttributeDictionary(const std::string& folder);

    // Loads the file when it has not been loaded yet; true and the name when
    // a matching section names the id. Sections are asked in file order, and
    // a matching section without the id lets the next one answer.
    bool Lookup(const std::string& model, const std::string& firmware, uint8_t id, char* name,
                size_t size);

    bool IsLoaded() const { return loaded_; }
    const std::string& GetFileName() const { return fileName_; }
    const std::vector<SmartDefSection>& GetSections() const { return sections_; }

    // Parses one trimmed header line; false when it is not a header.
    static bool ParseHeader(const std::string& line, std::vector<ModelPattern>& patterns);
    // Parses one trimmed entry line; false when it is not an entry.
    static bool ParseEntry(const std::string& line, uint8_t& id, std::string& name);

private:
    bool Load();

    std::string folder_;
    bool folderGiven_ = false;
    std::string fileName_ = "smart.def";
    std::vector<SmartDefSection> sections_;
    bool loaded_ = false;
};

// The process-wide dictionary.
SmartAttributeDictionary& GetSmartDictionary();

// The built-in name of an attribute id ("Unknown Attribute" for ids without one).
const char* BuiltInSmartAttributeName(uint8_t id);

// The dictionary's name when it has one, else the built-in name; cut to
// size - 1 characters and NUL-terminated. Always true.
bool GetSmartAttributeName(const std::string& model, const std::string& firmware, uint8_t id, char* name,
                           size_t size);

}  // namespace engine
