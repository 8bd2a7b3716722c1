#include "engine/enclosure/enclosure_monitor.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/log.h"
#include "engine/device/device_api.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

EnclosureInfoV2* gSnapshot = nullptr;
int gSnapshotSlots = 0;

int EnclosuresOf(int controller) {
    int n = ApiGetEnclosureCount(0, controller);
    return n < 0 ? 0 : n;  // negative: the driver has no enclosure support
}

// Element names come from the enclosure; only printable characters go on
// into the event log and mail.
std::string ElementName(const EnclosureElement& e) {
    std::string name = FixedText(e.name);
    std::string out;
    for (char ch : name)
        if (static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F) out += ch;
    return out;
}

}  // namespace

void AllocEnclosureStatus() {
    FreeEnclosureStatus();
    int total = 0;
    const int controllers = ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) total += EnclosuresOf(c);
    if (total <= 0) return;
    ConsoleLog(kLogInfo, "[%d]", total);
    gSnapshot = new (std::nothrow) EnclosureInfoV2[static_cast<size_t>(total)];
    if (!gSnapshot) {
        RaidSystem::Instance()->AddEvent(0, 'I', "Failed to alloc memory to save enclosure status");
        return;
    }
    std::memset(static_cast<void*>(gSnapshot), 0, sizeof(EnclosureInfoV2) * static_cast<size_t>(total));
    gSnapshotSlots = total;
}

void FreeEnclosureStatus() {
    delete[] gSnapshot;
    gSnapshot = nullptr;
    gSnapshotSlots = 0;
}

EnclosureInfoV2* GetEnclosureSnapshot(int controller, int enclosure) {
    if (!gSnapshot) {
        ConsoleLog(kLogInfo, "Failed to get monitor pointer");
        return nullptr;
    }
    if (controller < 0 || enclosure < 0 || enclosure >= EnclosuresOf(controller)) return nullptr;
    EnclosureInfoV2 probe;
    if (ApiGetEnclosureInfoV2(0, controller, enclosure, &probe) != 0) return nullptr;
    int slot = enclosure;
    for (int c = 0; c < controller; ++c) slot += EnclosuresOf(c);
    // Enclosures that appeared after the area was made have no slot.
    if (slot >= gSnapshotSlots) return nullptr;
    return &gSnapshot[slot];
}

const char* EnclosureStatusText(uint8_t status) {
    static const char* const kTexts[] = {"UNSUPPORTED", "OK",      "CRITICAL", "NONCRITICAL", "UNRECOVERABLE",
                                         "NOTINSTALLED", "UNKNOWN", "",         "RESERVED"};
    return status < sizeof kTexts / sizeof kTexts[0] ? kTexts[status] : "";
}

std::string DescribeElementChange(int controller, int enclosure, const EnclosureElement& before,
                                  const EnclosureElement& after) {
    const bool statusChanged = before.status != after.status;
    const uint32_t oldValue = before.value, newValue = after.value;
    const std::string name = ElementName(after);
    const char* oldText = EnclosureStatusText(before.status);
    const char* newText = EnclosureStatusText(after.status);
    char text[512];
    text[0] = '\0';
    switch (after.type) {
    case kElementVoltage:
        if (statusChanged)
            std::snprintf(text, sizeof text,
                          "Controller %d, Enclosure: %d, %s status changed,status:'%s'->'%s', "
                          "value:'%.2fv'->'%.2fv'",
                          controller + 1, enclosure + 1, name.c_str(), oldText, newText, oldValue * 0.001,
                          newValue * 0.001);
        break;
    case kElementFan:
        if (!statusChanged) {
            if ((oldValue == 0) != (newValue == 0))
                std::snprintf(text, sizeof text, "Controller %d, Enclosure: %d, %s status changed,Fan Speed:'%d'->'%d'",
                              controller + 1, enclosure + 1, name.c_str(), static_cast<int>(oldValue),
                              static_cast<int>(newValue));
            break;
        }
        [[fallthrough]];
    case kElementTemperature:
        if (statusChanged)
            std::snprintf(text, sizeof text,
                          "Controller %d, Enclosure: %d, %s status changed,status:'%s'->'%s', value:'%d'->'%d'",
                          controller + 1, enclosure + 1, name.c_str(), oldText, newText, static_cast<int>(oldValue),
                          static_cast<int>(newValue));
        break;
    default:
        break;
    }
    return text;
}

int CheckEnclosureStatus(int controller, int enclosure) {
    RaidSystem::Instance();
    EnclosureInfoV2 fresh;
    std::memset(&fresh, 0, sizeof fresh);
    int r = ApiGetEnclosureInfoV2(0, controller, enclosure, &fresh);
    if (r != 0) return r;
    EnclosureInfoV2* slot = GetEnclosureSnapshot(controller, enclosure);
    if (!slot) return 0;
    if (slot->header.name[0] == '\0') {
        // The first look only fills the snapshot.
        std::memcpy(static_cast<void*>(slot), &fresh, sizeof fresh);
        return 0;
    }
    for (int i = 0; i < kEnclosureElements; ++i) {
        std::string text = DescribeElementChange(controller, enclosure, slot->elements[i], fresh.elements[i]);
        if (text.empty()) continue;  // unreported changes keep the old element
        RaidSystem::Instance()->AddEvent(0, 'I', text.c_str());
        slot->elements[i] = fresh.elements[i];
    }
    return 0;
}

}  // namespace engine
