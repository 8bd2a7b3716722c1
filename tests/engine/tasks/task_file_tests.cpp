// The tasks file on real files, read back both through ReadTask and by an
// independent reader of the 253-byte layout: results, slot reuse, unique
// ids, duplicates, free slots, empty identities and the replacement of the
// whole file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/packed_time.h"
#include "engine/tasks/task_file.h"
#include "platform/os/private_file.h"
#include "tests/engine/fake_clock.h"
#include "tests/engine/tasks/task_test_support.h"
#include "tests/engine/temp_folder.h"

namespace engine {
namespace {

using testing_support::FakeClock;
using testing_support::FileView;
using testing_support::Hex;
using testing_support::MakeTask;
using testing_support::ReadTasksFileIndependently;
using testing_support::SetIdentityText;
using testing_support::StoredNames;
using testing_support::StoredTasks;
using testing_support::TempWindowsFolder;
using testing_support::Utc;

constexpr uint32_t kHealthDaily = kTaskDiskHealth | kTaskDaily | kTaskEnabled;
constexpr uint32_t kVerifyDaily = kTaskVerify | kTaskDaily | kTaskEnabled;
constexpr uint32_t kDiskDaily = kTaskDisk | kTaskDaily | kTaskEnabled;

class TaskFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        testing_support::gFakeNow = Utc(2026, 1, 1, 10, 0, 0);
        SetPackedTimeClock(&FakeClock);
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
    }
    void TearDown() override { SetPackedTimeClock(nullptr); }

    static TaskRecord Health(const char* name) {
        TaskRecord t = MakeTask(name, kHealthDaily);
        SetIdentityText(t, name);
        return t;
    }
    static TaskRecord Verify(const char* name, const std::string& identity) {
        TaskRecord t = MakeTask(name, kVerifyDaily);
        SetIdentityText(t, identity);
        return t;
    }
    static TaskRecord AllDisks(const char* name) {
        TaskRecord t = MakeTask(name, kDiskDaily);
        const uint32_t all = kTaskAllDisks;
        std::memcpy(t.identity, &all, sizeof all);
        return t;
    }
    static FileView File() { return ReadTasksFileIndependently(TasksFile()); }

    TempWindowsFolder tmp_;
};

TEST_F(TaskFileTest, ChangesAndTheirResults) {
    // One file, changed step by step; each step's result and the names
    // ReadTask gives afterwards.
    TaskRecord nightly = Health("Nightly");
    TaskRecord dataA = Verify("verify a", "Data");
    TaskRecord dataB = Verify("verify b", "Data");
    struct Step {
        const char* what;
        TaskRecord* task;
        int mode;
        int result;
        std::vector<std::string> names;
    };
    TaskRecord longer = Health("Nightly check");
    TaskRecord shorter = Health("Night");
    TaskRecord all = AllDisks("smart all");
    TaskRecord allAgain = AllDisks("smart all again");
    TaskRecord empty = Health("");
    TaskRecord freeSlot = Health("Nightly");  // created 0: the stamp of a free slot
    TaskRecord wrongIdentity = Health("Other");
    TaskRecord unknownMode = Health("Weekly");
    Step steps[] = {
        {"first add", &nightly, kTaskAdd, 0, {"Nightly"}},
        {"a health name beginning with a stored one", &longer, kTaskAdd, kTaskDuplicate, {"Nightly"}},
        {"a shorter name is no duplicate", &shorter, kTaskAdd, 0, {"Nightly", "Night"}},
        {"all disks", &all, kTaskAdd, 0, {"Nightly", "Night", "smart all"}},
        {"all disks twice", &allAgain, kTaskAdd, kTaskDuplicate, {"Nightly", "Night", "smart all"}},
        {"an array task", &dataA, kTaskAdd, 0, {"Nightly", "Night", "smart all", "verify a"}},
        {"a second one on the same array, same second", &dataB, kTaskAdd, 0,
         {"Nightly", "Night", "smart all", "verify a", "verify b"}},
        {"an empty identity", &empty, kTaskAdd, -1, {"Nightly", "Night", "smart all", "verify a", "verify b"}},
        {"an unknown mode", &unknownMode, 4, -1, {"Nightly", "Night", "smart all", "verify a", "verify b"}},
        {"delete the first of the two array tasks", &dataA, kTaskDelete, 0,
         {"Nightly", "Night", "smart all", "verify b"}},
        {"delete it again", &dataA, kTaskDelete, kTaskNotStored, {"Nightly", "Night", "smart all", "verify b"}},
        // The zeroed slot now in the file is no task to delete or update.
        {"a delete of a free slot", &freeSlot, kTaskDelete, kTaskNotStored, {"Nightly", "Night", "smart all", "verify b"}},
        {"an update of a free slot", &freeSlot, kTaskUpdate, kTaskNotStored, {"Nightly", "Night", "smart all", "verify b"}},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(WriteTask(s.task, s.mode), s.result);
        EXPECT_EQ(StoredNames(), s.names);
    }
    // The stamp of a stored task under another identity hits nothing.
    wrongIdentity.created = nightly.created;
    EXPECT_EQ(WriteTask(&wrongIdentity, kTaskDelete), kTaskNotStored);

    // Two adds in one second: distinct ids a second apart.
    const PackedTime first = dataA.created, second = dataB.created;
    EXPECT_EQ(PackedTimeDiff('S', &second, &first), 1);

    // The freed slot (the fourth) is taken by the next addition, and only
    // the zeroed slot is left between the used ones before that.
    FileView before = File();
    ASSERT_TRUE(before.whole);
    ASSERT_EQ(before.slots.size(), 5u);
    EXPECT_EQ(before.slots[3].created, 0u);
    EXPECT_EQ(before.slots[3].identityHex, "-");
    EXPECT_EQ(before.slots[3].name, "-");
    TaskRecord weekly = Health("Weekly");
    ASSERT_EQ(WriteTask(&weekly, kTaskAdd), 0);
    FileView after = File();
    ASSERT_EQ(after.slots.size(), 5u);
    EXPECT_EQ(after.slots[3].name, "Weekly");
    EXPECT_EQ(after.slots[3].identityHex, Hex("Weekly"));
    EXPECT_EQ(after.size, 5 * 253);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Nightly", "Night", "smart all", "Weekly", "verify b"}));
}

TEST_F(TaskFileTest, UniqueIdsAreKeptAcrossFreedSlotsAndUpdatesHitTheirTask) {
    // Three adds in one second, then a delete of the middle one: the next
    // add in that second reuses the slot but not a stamp still stored.
    TaskRecord a = Verify("a", "Data"), b = Verify("b", "Data"), c = Verify("c", "Data");
    ASSERT_EQ(WriteTask(&a, kTaskAdd), 0);
    ASSERT_EQ(WriteTask(&b, kTaskAdd), 0);
    ASSERT_EQ(WriteTask(&c, kTaskAdd), 0);
    ASSERT_EQ(WriteTask(&b, kTaskDelete), 0);
    TaskRecord d = Verify("d", "Data");
    ASSERT_EQ(WriteTask(&d, kTaskAdd), 0);
    std::vector<uint32_t> stamps;
    for (const TaskRecord& t : StoredTasks()) stamps.push_back(t.created);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{a.created, d.created, c.created}));
    EXPECT_EQ(uint32_t{d.created}, uint32_t{b.created});  // b's stamp is free again

    // An update hits the task it names and stamps it modified.
    testing_support::gFakeNow += 60;
    TaskRecord changed = c;
    SetFixedText(changed.name, "c changed");
    changed.runState = 3;
    changed.targetId = 0x1000001;
    ASSERT_EQ(WriteTask(&changed, kTaskUpdate), 0);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a", "d", "c changed"}));
    FileView file = File();
    ASSERT_EQ(file.slots.size(), 3u);
    EXPECT_EQ(file.slots[2].modified, MakePackedTime(2026, 1, 1, 10, 1, 0));
    // Device ids and run states are the list's, never the file's.
    EXPECT_EQ(file.slots[2].target, 0u);
    EXPECT_EQ(file.slots[2].runState, 0);
}

TEST_F(TaskFileTest, FileProblems) {
    TaskRecord t;
    // No file yet: reads fail, the first add creates it owner-only.
    EXPECT_EQ(ReadTask(&t, 0), kTaskFileUnreadable);
    TaskRecord nightly = Health("Nightly");
    ASSERT_EQ(WriteTask(&nightly, kTaskAdd), 0);
    EXPECT_TRUE(os::IsPrivateFile(TasksFile()));
    EXPECT_EQ(ReadTask(&t, 1), kTaskNoMore);

    // A temporary file left by a killed writer is never read, and the next
    // change takes its place.
    const std::string temp = TasksFile() + ".tmp";
    TempWindowsFolder::Write(temp, std::string(253, 'x'));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Nightly"}));
    TaskRecord night = Health("Night");
    ASSERT_EQ(WriteTask(&night, kTaskAdd), 0);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Nightly", "Night"}));

    // A file the process may not write stays as it was.
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    TaskRecord refused = Health("Refused");
    const bool writable = ::access(tmp_.path().c_str(), W_OK) == 0;  // root writes anyway
    if (!writable) {
        EXPECT_EQ(WriteTask(&refused, kTaskAdd), -1);
    }
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_all);
    if (!writable) {
        EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Nightly", "Night"}));
    }

    // A folder that is gone: no read, no write.
    std::filesystem::remove_all(tmp_.path());
    EXPECT_EQ(ReadTask(&t, 0), kTaskFileUnreadable);
    EXPECT_EQ(WriteTask(&refused, kTaskAdd), -1);
}

TEST_F(TaskFileTest, StoredZeroPaddedRecordsOfAnotherWriterStayValid) {
    // Records written back to back by another writer, a zeroed slot among
    // them, are read in order and the zeroed slot is reused.
    TaskRecord a = Verify("verify data", "Data");
    a.created = MakePackedTime(2025, 6, 1, 8, 0, 0);
    TaskRecord zero;
    std::memset(&zero, 0, sizeof zero);
    TaskRecord b = Health("Weekly health");
    b.created = MakePackedTime(2025, 6, 2, 8, 0, 0);
    std::string bytes;
    for (const TaskRecord* r : {&a, &zero, &b}) bytes.append(reinterpret_cast<const char*>(r), sizeof *r);
    TempWindowsFolder::Write(TasksFile(), bytes);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"verify data", "Weekly health"}));
    TaskRecord c = Health("Daily health");
    ASSERT_EQ(WriteTask(&c, kTaskAdd), 0);
    FileView file = File();
    ASSERT_EQ(file.slots.size(), 3u);
    EXPECT_EQ(file.slots[1].name, "Daily health");
    EXPECT_EQ(file.slots[0].created, uint32_t{a.created});
    EXPECT_EQ(file.slots[2].created, uint32_t{b.created});
}

}  // namespace
}  // namespace engine
