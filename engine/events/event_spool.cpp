#include "engine/events/event_spool.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/process_state.h"
#include "engine/events/event_format.h"
#include "engine/events/event_log.h"
#include "platform/os/private_file.h"

namespace engine {
namespace {

constexpr uint32_t kSpoolMagic = 0x4C50535A;  // "ZSPL"
constexpr uint32_t kSpoolTaken = 1;           // record.event holds the raw event
constexpr uint32_t kSpoolStamped = 2;         // record is the stamped record, logSize the log's size

void (*gSpoolHook)() = nullptr;

#pragma pack(push, 1)
struct SpoolEntry {
    uint32_t magic;
    uint32_t phase;
    int64_t logSize;
    EventRecord record;
    uint32_t check;
};
#pragma pack(pop)
static_assert(sizeof(SpoolEntry) == 580);

uint32_t CheckWord(const SpoolEntry& entry) {
    // FNV-1a over everything before the check word.
    uint32_t h = 2166136261u;
    const auto* p = reinterpret_cast<const uint8_t*>(&entry);
    for (size_t i = 0; i < offsetof(SpoolEntry, check); ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Whole entries only, one write each: "wb" starts the spool afresh, "ab"
// adds the next phase of the same event.
void WriteEntry(uint32_t phase, const EventRecord& record, int64_t logSize, const char* mode) {
    const std::string& path = EventSpoolFile();
    if (path.empty()) return;
    SpoolEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.magic = kSpoolMagic;
    entry.phase = phase;
    entry.logSize = logSize;
    entry.record = record;
    entry.check = CheckWord(entry);
    if (FILE* f = os::OpenPrivateFile(path, mode)) {
        std::fwrite(&entry, sizeof entry, 1, f);
        std::fclose(f);
    }
}

void ClearSpool() {
    const std::string& path = EventSpoolFile();
    if (!path.empty()) std::remove(path.c_str());
}

// The newest whole entry of the spool; false when it holds none.
bool ReadNewestEntry(SpoolEntry* newest) {
    const std::string& path = EventSpoolFile();
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool found = false;
    SpoolEntry entry;
    while (std::fread(&entry, sizeof entry, 1, f) == 1) {
        if (entry.magic != kSpoolMagic || entry.check != CheckWord(entry)) break;
        if (entry.phase != kSpoolTaken && entry.phase != kSpoolStamped) break;
        *newest = entry;
        found = true;
    }
    std::fclose(f);
    return found;
}

void NoteStamped(const EventRecord& stamped, long logSize) { WriteEntry(kSpoolStamped, stamped, logSize, "ab"); }

void AppendSpooled(EventRecord* record, bool keepTime) {
    AppendEventNoted(record, keepTime, &NoteStamped);
    SetServiceFlags(kServiceMailPending);
    if (gSpoolHook) gSpoolHook();
}

}  // namespace

void SpoolTakenEvent(const DeviceEvent& raw) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.event = raw;
    WriteEntry(kSpoolTaken, record, 0, "wb");
}

int LogSpooledEvent(const DeviceEvent& raw, EventRecord* record) {
    int result = FormatDeviceEvent(&raw, record);
    if (result == 0) AppendSpooled(record, false);
    ClearSpool();
    return result == 0 ? 0 : -1;
}

int ReplayEventSpool() {
    SpoolEntry entry;
    if (!ReadNewestEntry(&entry)) {
        ClearSpool();
        return 0;
    }
    int written = 0;
    if (entry.phase == kSpoolTaken) {
        EventRecord record;
        // The event the dead process took is gone from the device library:
        // it is described now, from what the devices say today.
        written = LogSpooledEvent(entry.record.event, &record) == 0 ? 1 : 0;
    } else if (!IsEventLineLogged(entry.record, static_cast<long>(entry.logSize))) {
        // Its line was about to be written: write the same line, stamped
        // with the time it was taken.
        AppendSpooled(&entry.record, true);
        written = 1;
    }
    ClearSpool();
    return written;
}

void SetEventSpoolHook(void (*hook)()) { gSpoolHook = hook; }

}  // namespace engine
