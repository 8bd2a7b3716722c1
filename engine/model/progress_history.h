// Keeps every array's progress ring across model rebuilds: an array object
// lives only from one rebuild to the next, but the remaining-time estimate
// needs samples taken before the rebuild.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class RaidArray;

constexpr int kProgressRingSize = 20;

struct ProgressRecord {
    uint32_t arrayId;
    int32_t ringIndex;  // slot of the newest sample, -1 = ring empty
    uint32_t times[kProgressRingSize];   // millisecond tick counts
    uint32_t values[kProgressRingSize];  // hundredths of a percent
};
static_assert(sizeof(ProgressRecord) == 168, "one ring record is 168 bytes");

// One process-wide list, at most one record per array id, changed only by
// array construction and destruction. Those happen only inside a model build,
// and every build runs under engine::gWebLock, so the list needs no lock of
// its own.
class ProgressHistory {
public:
    static ProgressHistory& Instance();

    // Copies the ring kept for the array's id into the array, if there is one.
    void RestoreProgress(RaidArray& array) const;
    // Removes the record of the id.
    void EraseProgress(uint32_t arrayId);
    // Replaces the array's record by its current ring; an empty ring leaves
    // no record.
    void SaveProgress(const RaidArray& array);

    bool IsEmpty() const { return records_.empty(); }
    const ProgressRecord* Find(uint32_t arrayId) const;
    void Clear() { records_.clear(); }

private:
    std::vector<ProgressRecord> records_;
};

}  // namespace engine
