#include "engine/device/device_settings.h"

#include <cstring>

#include "engine/device/device_api.h"
#include "engine/settings/server_settings.h"

namespace engine {

namespace {

constexpr const char* kAudibleAlarm = "Audible Alarm";
constexpr uint32_t kStoreAudibleAlarm = 0x10;
constexpr uint32_t kStoreTemperatureLimit = 0x20;

ServerSettings Cleared() {
    ServerSettings s;
    std::memset(&s, 0, sizeof s);
    return s;
}

}  // namespace

int GetAudibleAlarm() {
    ControllerParameter param;
    std::memset(&param, 0, sizeof param);
    SetFixedText(param.name, kAudibleAlarm);
    if (ApiGetParameter(0, &param) == 0) return param.value;
    ServerSettings settings = Cleared();
    if (GetServerSettings(&settings) == 0) return settings.audibleAlarm;
    return 1;
}

int SetAudibleAlarm(int value) {
    ControllerParameter param;
    std::memset(&param, 0, sizeof param);
    SetFixedText(param.name, kAudibleAlarm);
    // Only the low byte is kept, here and in the store below: 256 becomes 0.
    param.value = static_cast<uint8_t>(value);
    param.valueType = 2;
    param.kind = 1;
    ApiSetParameter(0, &param);  // the stored setting is what counts

    ServerSettings settings = Cleared();
    settings.changeMask = kStoreAudibleAlarm;
    settings.audibleAlarm = static_cast<uint8_t>(value);
    return SetServerSettings(&settings);
}

int GetTempThreshold() {
    ServerSettings settings = Cleared();
    if (GetServerSettings(&settings) == 0) return settings.temperatureLimit;
    // The limit has a section of its own: connection settings that cannot
    // be read (a file without "Connection Options") do not void it.
    return StoredTempLimit();
}

int SetTempThreshold(int value) {
    ServerSettings settings = Cleared();
    settings.changeMask = kStoreTemperatureLimit;
    settings.temperatureLimit = static_cast<uint8_t>(value);
    return SetServerSettings(&settings);
}

}  // namespace engine
