// Stands in for the registry calls (RegOpenKeyEx, RegCreateKeyEx,
// RegQueryValueEx, RegSetValueEx with REG_SZ, RegDeleteValue, RegCloseKey)
// under HKEY_LOCAL_MACHINE. The SCSI device map (the keys
// "HARDWARE\DEVICEMAP\Scsi\Scsi Port %d" with the value "Driver") is
// answered from the simulated machine and is read-only: one key per SCSI
// port, "Driver" its driver's name when the machine names one. Other keys
// keep text values in "registry.ini" of the Windows folder (one section per
// key). Key paths and value names compare without regard to case.
#pragma once

#include <string>

namespace os {

struct RegistryKey;

// Null when the key does not exist.
RegistryKey* RegOpenKey(const std::string& path);
// Opens the key, creating it when missing; null for the read-only device
// map's missing keys and for paths or names the store cannot hold.
RegistryKey* RegCreateKey(const std::string& path);
// False when the value does not exist; else its text.
bool RegQueryValue(RegistryKey* key, const std::string& name, std::string* value);
// False for the device map or when the value cannot be stored.
bool RegSetValue(RegistryKey* key, const std::string& name, const std::string& value);
// True when the value is gone afterwards.
bool RegDeleteValue(RegistryKey* key, const std::string& name);
void RegCloseKey(RegistryKey* key);

}  // namespace os
