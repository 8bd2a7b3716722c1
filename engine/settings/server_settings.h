// engine/settings: ctlagent's settings in DrvSvr.ini; above base, beside the
// configuration library.
//
// ctlagent's own settings in DrvSvr.ini: the one-value sections "Audible
// Alarm" and "Hddtempthreshold", and the ports and remote-access switch kept
// by the configuration library, gathered in one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

#pragma pack(push, 1)
struct ServerSettings {
    uint32_t changeMask;  // kSetting* bits: fields valid or to be stored
    uint16_t systemPort;
    uint16_t eventPort;
    uint8_t reserved8;
    uint8_t remoteAccess;  // 1: other machines may connect
    uint8_t audibleAlarm;  // 1 on, 0 off
    uint8_t temperatureLimit;  // degrees Fahrenheit
    uint8_t reserved12;
    uint32_t parameterMask;      // part of the record; nothing fills or stores it
    uint8_t parameterValues[4];  // auto rebuild, rebuild priority, spin-down minutes, continue on error
    uint8_t reserved21[62];
};
#pragma pack(pop)
static_assert(sizeof(ServerSettings) == 83, "ServerSettings is 83 bytes");
static_assert(offsetof(ServerSettings, systemPort) == 4, "System Port at 4");
static_assert(offsetof(ServerSettings, remoteAccess) == 9, "remote access at 9");
static_assert(offsetof(ServerSettings, audibleAlarm) == 10, "audible alarm at 10");
static_assert(offsetof(ServerSettings, temperatureLimit) == 11, "temperature limit at 11");
static_assert(offsetof(ServerSettings, parameterMask) == 13, "parameter mask at 13");
static_assert(offsetof(ServerSettings, parameterValues) == 17, "parameter values at 17");

// The head of ServerSettings, as the connection-options calls exchange it.
#pragma pack(push, 1)
struct SystemConfig {
    uint32_t changeMask;
    uint16_t systemPort;
    uint16_t eventPort;
    uint8_t reserved8;
    uint8_t remoteAccess;
    uint8_t audibleAlarm;
    uint8_t temperatureLimit;
    uint8_t reserved12;
};
#pragma pack(pop)
static_assert(sizeof(SystemConfig) == 13, "the system configuration record is 13 bytes");
static_assert(offsetof(SystemConfig, remoteAccess) == offsetof(ServerSettings, remoteAccess), "same head");
static_assert(offsetof(SystemConfig, temperatureLimit) == offsetof(ServerSettings, temperatureLimit), "same head");

constexpr uint32_t kSettingSystemPort = 0x01;
constexpr uint32_t kSettingEventPort = 0x02;
constexpr uint32_t kSettingRemoteAccess = 0x08;
constexpr uint32_t kSettingAudibleAlarm = 0x10;
constexpr uint32_t kSettingTempLimit = 0x20;

constexpr int kDefaultTempLimit = 140;
constexpr uint32_t kPortConflict = 0xC0000020u;

// The section's "Value": 0 when found and not empty; -1 when DrvSvr.ini is
// missing or cannot be opened for reading and writing, or the value is
// missing or empty. At most 259 characters.
int ReadIniValue(const char* section, std::string* text);
// The value as the C library reads a number (sign, leading digits; 0 for
// none); -1 when ReadIniValue fails.
int ReadIniInt(const char* section);
// Stores the section's "Value" under "zem_drvsvr_file_mutex"; 0, or -1 when
// DrvSvr.ini is missing or cannot be written. Never creates the file.
int WriteIniValue(const char* section, const char* text);
int WriteIniInt(const char* section, int value);

// "Hddtempthreshold" in 8 bits; 140 when it is missing.
uint8_t StoredTempLimit();

// 0 with the record filled (change mask 0x3B), or -1 with it cleared when
// the instance's ports or the remote-access switch cannot be read. The
// library's query rewrites the controller sections, so it runs under
// "zem_drvsvr_file_mutex" like every other write of this process.
int GetServerSettings(ServerSettings* settings);
// Stores what the change mask names: 0, kPortConflict, or -1.
int SetServerSettings(const ServerSettings* settings);

// The stored settings; when they cannot be read, only the ports and the
// remote-access byte, from the command line and the current remote-access
// flag (the other bytes stay). 0 (-1 without a record). The handle is unused.
int ApiGetConnectionOptions(uint32_t handle, SystemConfig* config);
// SetServerSettings of the 13 bytes: 0, kPortConflict, or -1.
int ApiSetConnectionOptions(uint32_t handle, const SystemConfig* config);

}  // namespace engine
