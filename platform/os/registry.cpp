#include "platform/os/registry.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/os/machine_ports.h"

namespace os {

struct RegistryKey {
    std::string driver;
    bool hasDriver = false;
};

namespace {
constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ";
}

RegistryKey* RegOpenKey(const std::string& path) {
    const size_t n = std::strlen(kDeviceMap);
    if (path.size() <= n || strncasecmp(path.c_str(), kDeviceMap, n) != 0) return nullptr;
    int number = 0;
    for (size_t i = n; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || i - n > 5) return nullptr;
        number = number * 10 + (path[i] - '0');
    }
    std::vector<MachinePort> ports;
    if (!ReadMachinePorts(&ports)) return nullptr;
    for (const auto& p : ports) {
        if (p.number != number) continue;
        auto* key = new RegistryKey;
        key->driver = p.driver;
        key->hasDriver = !p.driver.empty();
        return key;
    }
    return nullptr;
}

bool RegQueryValue(RegistryKey* key, const std::string& name, std::string* value) {
    if (!key || strcasecmp(name.c_str(), "Driver") != 0 || !key->hasDriver) return false;
    if (value) *value = key->driver;
    return true;
}

void RegCloseKey(RegistryKey* key) { delete key; }

}  // namespace os
