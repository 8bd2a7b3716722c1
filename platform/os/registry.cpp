/*
 * Serves registry keys from two places, chosen by path alone: paths under "HARDWARE\" go to the
 * machine's port list, the rest to sections of one INI file. Opening or creating a key gives a
 * heap-allocated handle that RegCloseKey frees. A device map handle carries a copy of its value
 * from the time of opening, while a stored one holds just the path, so its queries and writes go
 * to the file each time. Names and values pass Storable before they reach the file, and Stored
 * wraps values that the profile layer would otherwise alter.
 */
#include "platform/os/registry.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/machine_ports.h"
#include "platform/os/profile.h"

namespace os {

struct RegistryKey {
    bool deviceMap = false;
    std::string driver;  // the device map's one value
    bool hasDriver = false;
    std::string path;    // a stored key
};

namespace {

constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ";
constexpr const char* kMarker = "(key)";  // keeps a key that has no value yet

std::string StoreFile() { return GetWindowsFolder() + "/registry.ini"; }

// The store is an INI file: texts that would change its lines are refused.
bool Storable(const std::string& text, bool isName) {
    if (text.size() > (isName ? 255u : 1023u) || (isName && text.empty())) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
        // A bracket could end a section name early, '=' would split a value name in two, and a
        // leading ';' would turn its line into a comment.
        if (isName && (c == '[' || c == ']' || c == '=' || c == ';')) return false;
    }
    // Names are read back trimmed and unquoted; values are stored so that
    // they are not (see Stored).
    if (isName && (text.front() == ' ' || text.back() == ' ')) return false;
    if (isName && text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return false;
    return true;
}

// The profile layer trims blanks and one pair of quotes from what it reads:
// a value it would change is stored inside one more pair of quotes, so a
// command line such as "\"C:\Program Files\x.exe\"" reads back whole.
std::string Stored(const std::string& value) {
    // The two quotes need not belong together: "a" "b" also begins and ends with one, and Unquote
    // would strip those two, so it is wrapped as well.
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    bool blanks = !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                                     value.back() == '\t');
    return quoted || blanks ? "\"" + value + "\"" : value;
}

bool IsDeviceMap(const std::string& path) {
    const size_t n = std::strlen("HARDWARE\\");
    return path.size() >= n && strncasecmp(path.c_str(), "HARDWARE\\", n) == 0;
}

RegistryKey* OpenDeviceMapKey(const std::string& path) {
    const size_t n = std::strlen(kDeviceMap);
    if (path.size() <= n || strncasecmp(path.c_str(), kDeviceMap, n) != 0) return nullptr;
    int number = 0;
    for (size_t i = n; i < path.size(); ++i) {
        // At most six digits pass, which keeps number far from overflow. Leading zeros are
        // accepted, so "Scsi Port 02" opens port 2.
        if (path[i] < '0' || path[i] > '9' || i - n > 5) return nullptr;
        number = number * 10 + (path[i] - '0');
    }
    std::vector<MachinePort> ports;
    if (!ReadMachinePorts(&ports)) return nullptr;
    for (const auto& p : ports) {
        if (p.number != number) continue;
        auto* key = new RegistryKey;
        key->deviceMap = true;
        key->driver = p.driver;
        // A port without a driver name still has a key; its "Driver" value is then missing rather
        // than empty.
        key->hasDriver = !p.driver.empty();
        return key;
    }
    return nullptr;
}

bool StoredKeyExists(const std::string& path) {
    for (const std::string& s : ReadProfileSectionNames(StoreFile()))
        if (strcasecmp(s.c_str(), path.c_str()) == 0) return true;
    return false;
}

}  // namespace

RegistryKey* RegOpenKey(const std::string& path) {
    if (IsDeviceMap(path)) return OpenDeviceMapKey(path);
    if (!Storable(path, true) || !StoredKeyExists(path)) return nullptr;
    auto* key = new RegistryKey;
    key->path = path;
    return key;
}

// A stored key exists only through its section line, so writing the marker is what creates it.
// When two processes create the same key at once, the second write finds the section and merely
// renews the marker line.
RegistryKey* RegCreateKey(const std::string& path) {
    if (IsDeviceMap(path)) return OpenDeviceMapKey(path);
    if (!Storable(path, true)) return nullptr;
    if (!StoredKeyExists(path) &&
        !WritePrivateProfileString(path.c_str(), kMarker, "", StoreFile().c_str()))
        return nullptr;
    auto* key = new RegistryKey;
    key->path = path;
    return key;
}

bool RegQueryValue(RegistryKey* key, const std::string& name, std::string* value) {
    if (!key) return false;
    if (key->deviceMap) {
        if (strcasecmp(name.c_str(), "Driver") != 0 || !key->hasDriver) return false;
        if (value) *value = key->driver;
        return true;
    }
    if (!Storable(name, true) || name == kMarker) return false;
    // The key list is searched first because ReadProfileString gives "" for a missing value and
    // for an empty one alike.
    for (const std::string& k : ReadProfileKeys(StoreFile(), key->path)) {
        if (strcasecmp(k.c_str(), name.c_str()) != 0) continue;
        if (value) *value = ReadProfileString(StoreFile(), key->path, name);
        return true;
    }
    return false;
}

bool RegSetValue(RegistryKey* key, const std::string& name, const std::string& value) {
    if (!key || key->deviceMap || !Storable(name, true) || name == kMarker || !Storable(value, false)) return false;
    return WritePrivateProfileString(key->path.c_str(), name.c_str(), Stored(value).c_str(), StoreFile().c_str());
}

// Deleting a value that is not there succeeds. The section line stays in the file, so the key
// outlives its last value.
bool RegDeleteValue(RegistryKey* key, const std::string& name) {
    if (!key || key->deviceMap || !Storable(name, true) || name == kMarker) return false;
    return WritePrivateProfileString(key->path.c_str(), name.c_str(), nullptr, StoreFile().c_str());
}

void RegCloseKey(RegistryKey* key) { delete key; }

}  // namespace os
