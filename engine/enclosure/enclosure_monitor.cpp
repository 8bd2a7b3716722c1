#include "engine/enclosure/enclosure_monitor.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "engine/device/device_api.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

// Guarded by SnapshotLock(). The counts are those of the controllers when
// the area was made: a slot keeps its place however the counts the library
// gives later change, so no enclosure is compared against another's slot.
// The area holds as many slots as the counts add up to.
EnclosureInfoV2* gSnapshot = nullptr;

CriticalSectionHolder& SnapshotLock() {
    static auto* lock = new CriticalSectionHolder;  // taken by detached threads during exit
    return *lock;
}

// Leaked like the lock: a detached thread may read them during exit.
std::vector<int>& SnapshotCounts() {
    static auto* counts = new std::vector<int>;
    return *counts;
}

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

// Whether the enclosure's record can be read now; asks the library, so it
// runs outside the snapshot lock.
bool EnclosureReadable(int controller, int enclosure) {
    EnclosureInfoV2 probe;
    return ApiGetEnclosureInfoV2(0, controller, enclosure, &probe) == 0;
}

// The slot of the enclosure in the area under the lock: the enclosures of
// the controllers below it plus its index, all as counted when the area was
// made; null when there is no area or the enclosure had no slot then.
EnclosureInfoV2* LockedSlot(int controller, int enclosure, bool* noArea) {
    *noArea = gSnapshot == nullptr;
    const std::vector<int>& counts = SnapshotCounts();
    if (!gSnapshot || controller < 0 || static_cast<size_t>(controller) >= counts.size() || enclosure < 0 ||
        enclosure >= counts[static_cast<size_t>(controller)])
        return nullptr;
    int slot = enclosure;
    for (int c = 0; c < controller; ++c) slot += counts[static_cast<size_t>(c)];
    return &gSnapshot[slot];
}

}  // namespace

void AllocEnclosureStatus() {
    int total = 0;
    std::vector<int> counts;
    const int controllers = ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) {
        counts.push_back(EnclosuresOf(c));
        total += counts.back();
    }
    EnclosureInfoV2* area = nullptr;
    if (total > 0) {
        ConsoleLog(kLogInfo, "[%d]", total);
        area = new (std::nothrow) EnclosureInfoV2[static_cast<size_t>(total)];
        if (area) std::memset(static_cast<void*>(area), 0, sizeof(EnclosureInfoV2) * static_cast<size_t>(total));
    }
    EnclosureInfoV2* old;
    {
        ScopedLock lock(&SnapshotLock());
        old = gSnapshot;
        gSnapshot = area;
        SnapshotCounts() = area ? std::move(counts) : std::vector<int>();
    }
    delete[] old;
    if (total > 0 && !area) RaidSystem::Instance()->AddEvent(0, 'I', "Failed to alloc memory to save enclosure status");
}

void FreeEnclosureStatus() {
    EnclosureInfoV2* old;
    {
        ScopedLock lock(&SnapshotLock());
        old = gSnapshot;
        gSnapshot = nullptr;
        SnapshotCounts().clear();
    }
    delete[] old;
}

bool GetEnclosureSnapshot(int controller, int enclosure, EnclosureInfoV2* copy) {
    const bool readable = EnclosureReadable(controller, enclosure);
    bool noArea;
    {
        ScopedLock lock(&SnapshotLock());
        const EnclosureInfoV2* slot = LockedSlot(controller, enclosure, &noArea);
        if (!readable) slot = nullptr;
        if (slot && copy) std::memcpy(static_cast<void*>(copy), slot, sizeof *copy);
        if (slot) return true;
    }
    if (noArea) ConsoleLog(kLogInfo, "Failed to get monitor pointer");
    return false;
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
    std::vector<std::string> changes;
    bool noArea;
    {
        ScopedLock lock(&SnapshotLock());
        EnclosureInfoV2* slot = LockedSlot(controller, enclosure, &noArea);
        if (slot && slot->header.name[0] == '\0') {
            // The first look only fills the snapshot.
            std::memcpy(static_cast<void*>(slot), &fresh, sizeof fresh);
        } else if (slot) {
            for (int i = 0; i < kEnclosureElements; ++i) {
                std::string text = DescribeElementChange(controller, enclosure, slot->elements[i], fresh.elements[i]);
                if (text.empty()) continue;  // unreported changes keep the old element
                changes.push_back(std::move(text));
                slot->elements[i] = fresh.elements[i];
            }
        }
    }
    if (noArea) ConsoleLog(kLogInfo, "Failed to get monitor pointer");
    // Recorded outside the lock: recording reaches the event log and the
    // model, which take locks of their own.
    for (const std::string& text : changes) RaidSystem::Instance()->AddEvent(0, 'I', text.c_str());
    return 0;
}

}  // namespace engine
