#include "engine/model/progress_history.h"

#include <algorithm>
#include <cstring>

#include "engine/model/raid_array.h"

namespace engine {

ProgressHistory& ProgressHistory::Instance() {
    // Never destroyed: array destructors save into it, and the model (which
    // is never deleted either) may still be torn down late at exit.
    static ProgressHistory* history = new ProgressHistory;
    return *history;
}

const ProgressRecord* ProgressHistory::Find(uint32_t arrayId) const {
    for (const ProgressRecord& record : records_)
        if (record.arrayId == arrayId) return &record;
    return nullptr;
}

void ProgressHistory::RestoreProgress(RaidArray& array) const {
    if (const ProgressRecord* record = Find(array.GetDeviceId())) array.SetProgressRing(*record);
}

void ProgressHistory::EraseProgress(uint32_t arrayId) {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [arrayId](const ProgressRecord& r) { return r.arrayId == arrayId; }),
                   records_.end());
}

void ProgressHistory::SaveProgress(const RaidArray& array) {
    EraseProgress(array.GetDeviceId());
    if (array.IsProgressRingEmpty()) return;
    ProgressRecord record;
    array.GetProgressRing(record);
    records_.push_back(record);
}

}  // namespace engine
