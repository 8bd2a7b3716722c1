#include "engine/arrays/array_name_visitors.h"

#include <cstring>

#include "engine/arrays/array_create.h"
#include "engine/model/raid_array.h"

namespace engine {

namespace {

// The digits of the rest of a name; 0 as soon as anything else shows up.
// Saturates instead of wrapping, so a long run of digits never reads as a
// small number that is taken.
uint32_t ParseNameDigits(const char* text) {
    uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

bool ParseDefaultNameNumber(uint8_t raidType, const std::string& name, bool shortNames, uint32_t& number) {
    // Types without a text of their own share the prefix "Unknown" and
    // never number their names.
    if (*CreateTypeText(raidType) == '\0') return false;
    const char* prefix = DefaultNamePrefix(raidType);
    size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0) return false;
    size_t at = length;
    while (at < name.size() && name[at] == '_') ++at;
    std::string rest = name.substr(at);
    if (shortNames && rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') {
        number = static_cast<uint32_t>(rest[0] - 'A' + 10);
        return true;
    }
    uint32_t value = ParseNameDigits(rest.c_str());
    if (value != 0) {
        number = value;
        return true;
    }
    if (rest == "0") {
        number = 0;
        return true;
    }
    return false;
}

void ArrayNameMatchVisitor::VisitArray(RaidArray& array) {
    if (ignoredId_ && array.GetDeviceId() == ignoredId_) return;
    const std::string& name = array.GetDisplayName();
    if (name.size() == name_.size() && std::memcmp(name.data(), name_.data(), name.size()) == 0) found = true;
}

void ArrayNameNumberCollector::VisitArray(RaidArray& array) {
    uint32_t number;
    if (ParseDefaultNameNumber(raidType_, array.GetDisplayName(), shortNames_, number)) numbers.push_back(number);
    if (RaidArray* target = array.GetTransformTarget()) target->Accept(*this);
}

}  // namespace engine
