// Stands in for the registry calls RegOpenKeyEx / RegQueryValueEx /
// RegCloseKey under HKEY_LOCAL_MACHINE. The SCSI device map
// ("HARDWARE\DEVICEMAP\Scsi\Scsi Port %d", value "Driver") is answered from
// the simulated machine: one key per SCSI port, "Driver" its driver's name
// when the machine names one. Key paths compare without regard to case.
#pragma once

#include <string>

namespace os {

struct RegistryKey;

// Null when the key does not exist.
RegistryKey* RegOpenKey(const std::string& path);
// False when the value does not exist; else its text.
bool RegQueryValue(RegistryKey* key, const std::string& name, std::string* value);
void RegCloseKey(RegistryKey* key);

}  // namespace os
