#include "engine/settings/server_settings.h"

#include <cstdio>
#include <cstring>

#include "SvcConfig/svc_config.h"
#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "platform/os/folders.h"
#include "platform/os/profile.h"

namespace engine {
namespace {

constexpr const char* kKey = "Value";
constexpr uint32_t kMaxValueChars = 259;

// Zeroed first, so fields the caller doesn't set go out as 0; bits selects what the request does.
DriverServerRequest InstanceRequest(uint32_t bits) {
    DriverServerRequest request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.name, sizeof request.name, "%s", gCommandLine.instanceName);
    request.request = bits;
    return request;
}

}  // namespace

// A null text only tests whether a value exists.
int ReadIniValue(const char* section, std::string* text) {
    if (!section) return -1;
    std::string file = DrvSvrIniFile();
    if (!DrvSvrIniUsable(file)) return -1;
    char value[kMaxValueChars + 1] = {};
    uint32_t n = os::GetPrivateProfileString(section, kKey, "", value, sizeof value, file.c_str());
    // With the empty default, a missing value and an empty one both give length 0 and count as
    // absent.
    if (n == 0) return -1;
    if (text) text->assign(value, n);
    return 0;
}

int ReadIniInt(const char* section) {
    std::string text;
    if (ReadIniValue(section, &text) != 0) return -1;
    // As the C library reads numbers: a sign, then the leading digits; so a
    // stored -1 reads like a missing value.
    const char* p = text.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Clamping at each digit keeps v from overflowing on long input: the next step is at most
        // ten times this limit plus 9. Text such as "12ab" gives 12, and "abc" gives 0.
        if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -v : v);
}

int WriteIniValue(const char* section, const char* text) {
    if (!section || !text) return -1;
    std::string file = DrvSvrIniFile();
    // Taken before the file is checked, so the check and the write are one step for other
    // instances.
    FileMutexLock hold(kDrvSvrFileMutex);
    if (!DrvSvrIniUsable(file)) return -1;
    return os::WritePrivateProfileString(section, kKey, text, file.c_str()) ? 0 : -1;
}

int WriteIniInt(const char* section, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    return WriteIniValue(section, text);
}

uint8_t StoredTempLimit() {
    int limit = ReadIniInt("Hddtempthreshold");
    return static_cast<uint8_t>(limit == -1 ? kDefaultTempLimit : limit);
}

int GetServerSettings(ServerSettings* settings) {
    if (!settings) return -1;
    std::memset(settings, 0, sizeof *settings);
    DriverServerRequest request = InstanceRequest(kRequestQuery);
    {
        // The query rewrites every controller section of the file: like any
        // write of this process it holds the mutex, or a value another
        // instance stores meanwhile would be lost.
        FileMutexLock hold(kDrvSvrFileMutex);
        if (SetDriversToServer(&request) == 0) return -1;
    }
    settings->systemPort = static_cast<uint16_t>(request.systemPort);
    settings->eventPort = static_cast<uint16_t>(request.eventPort);
    settings->audibleAlarm = ReadIniInt("Audible Alarm") == 0 ? 0 : 1;
    settings->remoteAccess = (request.options & kOptionRemoteOff) ? 0 : 1;
    settings->temperatureLimit = StoredTempLimit();
    settings->changeMask = kSettingSystemPort | kSettingEventPort | kSettingRemoteAccess | kSettingAudibleAlarm |
                           kSettingTempLimit;
    return 0;
}

int SetServerSettings(const ServerSettings* settings) {
    if (!settings) return -1;
    const uint32_t mask = settings->changeMask;
    // The alarm and the limit return at once, so no other bit of the mask is applied in that call.
    // They also leave before the lock below, as WriteIniValue takes the mutex itself.
    if (mask & kSettingAudibleAlarm) return WriteIniInt("Audible Alarm", settings->audibleAlarm);
    if (mask & kSettingTempLimit) return WriteIniInt("Hddtempthreshold", settings->temperatureLimit);

    // The query and the change are one step for other instances.
    FileMutexLock hold(kDrvSvrFileMutex);
    // Fetches the current ports and options, so that fields the mask doesn't name are sent back
    // with their present values.
    DriverServerRequest request = InstanceRequest(kRequestQuery);
    SetDriversToServer(&request);
    request.request = 0;
    if (mask & kSettingSystemPort) {
        // One request bit covers both ports: when only the event port changes, the system port
        // from the query goes along.
        request.request |= kRequestPorts;
        request.systemPort = settings->systemPort;
    }
    if (mask & kSettingEventPort) {
        request.request |= kRequestPorts;
        request.eventPort = settings->eventPort;
    }
    if (mask & kSettingRemoteAccess) {
        request.request |= kRequestRemote;
        if (settings->remoteAccess)
            request.options &= ~kOptionRemoteOff;
        else
            request.options |= kOptionRemoteOff;
        gCommandLine.remoteAccess = settings->remoteAccess ? 1 : 0;
    }
    int result = SetDriversToServer(&request);
    // Here 1 is success and -1 a port conflict, unlike the 0 for success that callers get.
    if (result == 1) return 0;
    if (result == -1) return static_cast<int>(kPortConflict);
    return -1;
}

int ApiGetConnectionOptions(uint32_t, SystemConfig* config) {
    if (!config) return -1;
    ServerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    if (GetServerSettings(&settings) == 0 && settings.changeMask != 0) {
        // Copies the leading bytes of ServerSettings, so the layouts of the two structs must stay
        // in step.
        std::memcpy(config, &settings, sizeof *config);
        return 0;
    }
    // When the query fails, the values held in gCommandLine are reported and the call still
    // succeeds.
    config->systemPort = gCommandLine.systemPort;
    config->eventPort = gCommandLine.eventPort;
    config->remoteAccess = gCommandLine.remoteAccess.load() != 0 ? 1 : 0;
    return 0;
}

int ApiSetConnectionOptions(uint32_t, const SystemConfig* config) {
    if (!config) return -1;
    ServerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    std::memcpy(&settings, config, sizeof *config);
    return SetServerSettings(&settings);
}

}  // namespace engine
