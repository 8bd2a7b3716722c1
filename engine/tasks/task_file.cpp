#include "engine/tasks/task_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/tasks/task_targets.h"
#include "platform/os/private_file.h"

namespace engine {
namespace {

// The bytes from the identity onward that tell a record in use from a
// zeroed slot when an addition is checked for duplicates.
constexpr size_t kDuplicateSpan = 120;

// The given identity begins with the stored one, over the stored one's
// length (an empty stored identity compares equal).
bool BeginsWithStored(const TaskRecord& given, const TaskRecord& stored) {
    const size_t length = strnlen(reinterpret_cast<const char*>(stored.identity), sizeof stored.identity);
    return std::memcmp(given.identity, stored.identity, length) == 0;
}

bool AnyByteSet(const TaskRecord& t) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&t) + offsetof(TaskRecord, identity);
    for (size_t i = 0; i < kDuplicateSpan; ++i)
        if (p[i]) return true;
    return false;
}

// Every whole record of the file; a missing file is an empty one when
// missingIsEmpty. A torn tail (which the renamed writes never leave) is not
// a record and is dropped.
bool LoadRecords(const std::string& path, bool missingIsEmpty, std::vector<TaskRecord>* records) {
    records->clear();
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return missingIsEmpty && errno == ENOENT;
    TaskRecord t;
    while (std::fread(&t, sizeof t, 1, f) == 1) records->push_back(t);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// A change that follows a change elsewhere waits here while that is made.
std::string ChangeTempOf(const std::string& path) { return path + ".change"; }

// The whole new content goes to an owner-only file beside the tasks file,
// is flushed and renamed over it. A temporary file left by a killed writer
// is never read and is overwritten by the next change.
bool StoreRecords(const std::string& path, const std::vector<TaskRecord>& records) {
    return os::WriteFileDurably(path, path + ".tmp", records.data(), sizeof(TaskRecord) * records.size(),
                                os::FileAccess::kOwnerOnly);
}

bool StampTaken(const std::vector<TaskRecord>& records, PackedTime stamp) {
    for (const TaskRecord& t : records)
        if (t.created == stamp) return true;
    return false;
}

int Add(std::vector<TaskRecord>& records, TaskRecord* record) {
    // Stored, a record without identity would read as a free slot to every
    // reader and stand as a duplicate of every later disk or health task.
    if (IsUnusedTask(*record)) return -1;
    PackedTime now = 0;
    PackedTimeNow(&now);
    while (StampTaken(records, now)) now = NextPackedSecond(now);
    record->created = now;
    record->modified = now;
    const bool arrayTask = IsArrayTask(*record);
    for (const TaskRecord& stored : records) {
        if (!BeginsWithStored(*record, stored)) continue;
        if (arrayTask && stored.created != record->created) continue;
        if (AnyByteSet(stored)) return kTaskDuplicate;
    }
    TaskRecord copy = *record;
    copy.targetId = 0;
    copy.runState = 0;
    for (TaskRecord& slot : records) {
        if (slot.created == 0) {
            slot = copy;
            return 0;
        }
    }
    records.push_back(copy);
    return 0;
}

TaskRecord* FindStored(std::vector<TaskRecord>& records, const TaskRecord& given) {
    if (given.created == 0) return nullptr;  // a free slot is no task
    for (TaskRecord& stored : records)
        if (stored.created == given.created && BeginsWithStored(given, stored)) return &stored;
    return nullptr;
}

}  // namespace

int ReadTask(TaskRecord* record, int n) {
    if (!record || n < 0) return -1;
    std::vector<TaskRecord> used;
    int r = ReadTasks(&used, static_cast<size_t>(n) + 1, nullptr);
    if (r != 0) return r;
    if (used.size() <= static_cast<size_t>(n)) return kTaskNoMore;
    *record = used[static_cast<size_t>(n)];
    return 0;
}

int ReadTasks(std::vector<TaskRecord>* used, size_t max, size_t* total) {
    if (!used) return -1;
    used->clear();
    std::vector<TaskRecord> records;
    {
        FileMutexLock lock(kTaskFileMutex);
        if (!LoadRecords(TasksFile(), false, &records)) return kTaskFileUnreadable;
    }
    size_t count = 0;
    for (const TaskRecord& t : records) {
        if (IsUnusedTask(t)) continue;
        if (count++ < max) used->push_back(t);
    }
    if (total) *total = count;
    return 0;
}

int WriteTask(TaskRecord* record, int mode) {
    if (!record || mode < kTaskAdd || mode > kTaskUpdate) return -1;
    FileMutexLock lock(kTaskFileMutex);
    const std::string& path = TasksFile();
    std::vector<TaskRecord> records;
    if (!LoadRecords(path, true, &records)) return -1;
    if (mode == kTaskAdd) {
        int r = Add(records, record);
        if (r != 0) return r;
    } else {
        TaskRecord* stored = FindStored(records, *record);
        if (!stored) return kTaskNotStored;
        if (mode == kTaskDelete) {
            std::memset(stored, 0, sizeof *stored);
        } else {
            PackedTime now = 0;
            PackedTimeNow(&now);
            record->modified = now;
            *stored = *record;
            stored->targetId = 0;
            stored->runState = 0;
        }
    }
    return StoreRecords(path, records) ? 0 : -1;
}

int ChangeTasksWith(const std::function<bool(std::vector<TaskRecord>&)>& edit, const std::function<int()>& change) {
    FileMutexLock lock(kTaskFileMutex);
    SettleCutTaskChange();
    const std::string& path = TasksFile();
    std::vector<TaskRecord> records;
    if (!LoadRecords(path, true, &records) || !edit(records)) return change();
    int result = -1;
    bool ran = false;
    os::DurableFileWrite write(path, ChangeTempOf(path), os::FileAccess::kOwnerOnly);
    write.Write(records.data(), sizeof(TaskRecord) * records.size());
    write.CommitIf([&] {
        ran = true;
        result = change();
        return result == 0;
    });
    return ran ? result : change();
}

void SettleCutTaskChange() {
    FileMutexLock lock(kTaskFileMutex);
    const std::string& path = TasksFile();
    if (path.empty()) return;
    const std::string cut = ChangeTempOf(path);
    std::vector<TaskRecord> now, prepared;
    if (!LoadRecords(cut, false, &prepared)) return;
    // The prepared file is whole before the change it follows is made; one
    // that is not, or that no longer fits the file, is from before.
    bool fits = LoadRecords(path, true, &now) && now.size() == prepared.size();
    // Told by the array tasks among the changed ones: a disk task of a
    // member disk finds its disk whether or not the array went.
    bool toldByArray = false;
    bool made = true;
    for (size_t i = 0; fits && i < now.size(); ++i) {
        const TaskRecord& was = now[i];
        const TaskRecord& will = prepared[i];
        if (std::memcmp(&was, &will, sizeof was) == 0) continue;
        const bool rekeyed = will.created == was.created && !IsUnusedTask(will);
        const bool removed = IsUnusedTask(will) && will.created == 0;
        fits = (rekeyed || removed) && !IsUnusedTask(was);
        if (!fits || !IsArrayTask(was)) continue;
        toldByArray = true;
        TaskRecord lookup = was;
        lookup.targetId = 0;
        if (FindTaskTarget(&lookup)) made = false;
    }
    if (fits && toldByArray && made) {
        os::ReplaceFileDurably(cut, path);
        return;
    }
    std::remove(cut.c_str());
}

}  // namespace engine
