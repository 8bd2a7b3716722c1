// Task targets against the simulated controller: every identity form as the
// file holds it (read back by the independent reader), the refusals of
// unsuitable targets, and the lookups that find a target again only by its
// whole name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/device/device_api.h"
#include "engine/tasks/task_targets.h"
#include "engine/users/management_api.h"
#include "tests/engine/raid_fixture.h"
#include "tests/engine/tasks/task_test_support.h"

namespace engine {
namespace {

using testing_support::Hex;
using testing_support::MakeTask;
using testing_support::SetIdentityText;

// The ids fall into two ranges: arrays start at 0x1000001, disks at 0x10001.
// UnsuitableTargetsAreRefused relies on this when it gives a disk id to an array task and an array
// id to a disk task.
constexpr uint32_t kData = 0x1000001;
constexpr uint32_t kData2 = 0x1000002;
constexpr uint32_t kStripe = 0x1000003;    // RAID 0: no task
constexpr uint32_t kOffline = 0x1000004;   // a mirror without members: disabled
constexpr uint32_t kNested = 0x1000010;    // RAID 0 over two mirrors, a long name
constexpr uint32_t kMemberA = 0x1000011;
constexpr uint32_t kMemberB = 0x1000012;
constexpr uint32_t kDisk = 0x10001;
constexpr uint32_t kDisabledDisk = 0x10002;
// 22 characters, long enough to be cut in both places it is used: an array is found by the first
// 16, "VeryLongParentNa", and a member's text `Member 2 of "` takes 13 of 31 characters, which
// leaves room for "VeryLongParentName".
const char kLongName[] = "VeryLongParentName2026";

// A packed field by value, for gtest's checks that take references.
template <class T>
T V(T value) {
    // The copy is an ordinary aligned object, so a reference may bind to it, which a field inside
    // a packed record does not guarantee.
    return value;
}

// Each test gets its own machine with one example of every kind of target used below. Changes to
// sim_ are followed by Write() before the engine is asked again.
class TaskTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ZEM_WINDOWS_DIR has to be set before this runs, since a std::string cannot be built from
        // the null that getenv gives for a missing variable.
        SetDrvSvrIniFile(std::string(std::getenv("ZEM_WINDOWS_DIR")) + "/DrvSvr.ini");
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
        sim_.AddDisk(kDisk, 0, 0).serial = "WD-SERIAL-1";
        sim_.AddDisk(kDisabledDisk, 0, 1).failed = true;
        sim_.AddArray(kData, "Data", hardware::kRaid5, sim_.NewDisks(3));
        sim_.AddArray(kData2, "Data2", hardware::kRaid1, sim_.NewDisks(2));
        sim_.AddArray(kStripe, "Stripe", hardware::kRaid0, sim_.NewDisks(2));
        sim_.AddArray(kOffline, "Offline", hardware::kRaid1, {0, 0});
        // The order of this list gives the members their numbers: kMemberA is "Member 1", kMemberB
        // "Member 2". Both carry the parent's name themselves, so a lookup by that name has to
        // pick the parent and not a member.
        hardware::Array& top = sim_.AddArray(kNested, kLongName, hardware::kRaid0, {kMemberA, kMemberB});
        top.twoLevel = true;
        sim_.AddArray(kMemberA, kLongName, hardware::kRaid1, sim_.NewDisks(2)).parent = kNested;
        sim_.AddArray(kMemberB, kLongName, hardware::kRaid1, sim_.NewDisks(2)).parent = kNested;
        sim_.Write();
    }
    // The ini path is global to the process, so it is reset for whichever test runs next.
    void TearDown() override { SetDrvSvrIniFile(""); }

    // Builds the expected identity from what the engine itself reports: 20 bytes of serial, then
    // 40 of model, 60 together. The explicit lengths keep any padding, so the model starts at byte
    // 20 although "WD-SERIAL-1" has only 11 characters.
    static std::string DiskIdentity(uint32_t id) {
        DeviceInfoV4 info;
        EXPECT_EQ(ApiGetDeviceInfoV4(0, id, &info), 0);
        return std::string(info.disk.serial, 20) + std::string(info.disk.model, 40);
    }

    testing_support::SimulatedMachine sim_;
};

// Adds one task per identity form, checks the raw slots through the outside reader, then reads the
// tasks back through the API to see the ids worked out again from the identities. Slot numbers
// follow the order of adding, which lets one index serve cases, slots and found.
TEST_F(TaskTargetsTest, EveryIdentityFormAsTheFileHoldsIt) {
    const std::string health59(59, 'h');
    // 36 characters in full; the expected text keeps 31, so "2026" and the closing quote are lost:
    // `Member 2 of "VeryLongParentName`.
    const std::string member = std::string("Member 2 of \"") + kLongName + "\"";
    // Its first byte in memory is the whole expected identity of an every-disk task; the other 59
    // bytes must be zero.
    const uint32_t all = kTaskAllDisks;
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t target;
        std::string identity;  // the 60 bytes, trailing zeros dropped
        std::string targetText;
    } cases[] = {
        {"verify data", kTaskVerify, kData, "Data", "Data"},
        {"rebuild member", kTaskRebuild, kMemberB, member.substr(0, 31), member.substr(0, 31)},
        {"smart disk", kTaskDisk, kDisk, DiskIdentity(kDisk), "-"},
        {"smart every disk", kTaskDisk, kNoDeviceId, std::string(reinterpret_cast<const char*>(&all), 1), "-"},
        // The task's own name, cut to 59 characters.
        {"", kTaskDiskHealth, 0, health59, "-"},
    };
    // 63 characters, four more than the identity may keep, so the cut to 59 really happens.
    std::string longHealth = health59 + "hhhh";
    std::vector<TaskRecord> added;
    for (const Case& c : cases) {
        TaskRecord t = MakeTask(c.name, c.flags | kTaskDaily | kTaskEnabled, c.target);
        // Tests c.flags, not t.flags, because the daily and enabled bits have already been added
        // to the latter.
        if (c.flags == kTaskDiskHealth) SetFixedText(t.name, longHealth.c_str());
        // Stops at the first failure, since a missing task would shift all later slots against
        // their cases.
        ASSERT_EQ(ApiManageTask(0, &t, kTaskAdd), 0) << c.name;
        EXPECT_EQ(V(t.targetId), 0u);  // cleared: the file holds no device ids
    }
    testing_support::FileView file = testing_support::ReadTasksFileIndependently(TasksFile());
    ASSERT_TRUE(file.whole);
    // Must hold before the loop, which indexes slots by case number.
    ASSERT_EQ(file.slots.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A disk identity can end in padding zeros, while the reader's hex has its trailing zeros
        // dropped; both sides need the same form.
        std::string identity = cases[i].identity;
        while (!identity.empty() && identity.back() == 0) identity.pop_back();
        EXPECT_EQ(file.slots[i].identityHex, Hex(identity));
        EXPECT_EQ(file.slots[i].targetText, cases[i].targetText);
        EXPECT_EQ(file.slots[i].target, 0u);
    }
    // Read back, each finds its target again.
    const uint32_t found[] = {kData, kMemberB, kDisk, 0, 0};
    for (size_t i = 0; i < std::size(found); ++i) {
        TaskRecord t;
        ASSERT_EQ(ApiGetTask(0, &t, static_cast<int>(i)), 0);
        EXPECT_EQ(V(t.targetId), found[i]) << i;
    }
}

// Each row breaks one condition, and all give the same kTaskNoTarget. Target 0 is refused here for
// kTaskVerify, whereas DisksAreFoundBySerialAndModel fills a kTaskDisk task with target 0
// successfully.
TEST_F(TaskTargetsTest, UnsuitableTargetsAreRefused) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t target;
    } cases[] = {
        {"a RAID 0 array", kTaskVerify, kStripe},
        {"a disabled array", kTaskVerify, kOffline},
        {"a disk for an array task", kTaskRebuild, kDisk},
        {"an array for a disk task", kTaskDisk, kData},
        {"a disabled disk", kTaskDisk, kDisabledDisk},
        {"a device that is gone", kTaskVerify, 0x1000077},
        {"no target for an array task", kTaskVerify, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRecord t = MakeTask("refused", c.flags | kTaskDaily | kTaskEnabled, c.target);
        EXPECT_EQ(ApiManageTask(0, &t, kTaskAdd), kTaskNoTarget);
    }
    TaskRecord t;
    // Were a refused task written before its target was checked, the file would exist and this
    // read would give another result.
    EXPECT_EQ(ReadTask(&t, 0), kTaskFileUnreadable);  // nothing was ever stored
}

TEST_F(TaskTargetsTest, ArraysAreFoundByTheirWholeName) {
    struct Case {
        const char* what;
        std::string identity;
        // 0 stands for "must not be found" and also gives the expected return value of
        // FindArrayByName.
        uint32_t target;
    } cases[] = {
        {"Data", "Data", kData},
        {"Data2 is not Data", "Data2", kData2},
        {"a prefix of a name", "Dat", 0},
        {"a name beyond any", "Data22", 0},
        {"an empty name", "", 0},
        {"a member of a long parent name", std::string("Member 1 of \"") + kLongName, kMemberA},
        {"the other member", std::string("Member 2 of \"") + kLongName, kMemberB},
        {"a member number beyond the list", std::string("Member 3 of \"") + kLongName, 0},
        {"the parent by its name cut to 16", std::string(kLongName, 16), kNested},
        {"the parent by more of its name", std::string(kLongName, 17), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRecord t = MakeTask("look", kTaskVerify | kTaskDaily | kTaskEnabled);
        // Cut to 31 characters as a stored identity is, so the member rows search with the same
        // text that EveryIdentityFormAsTheFileHoldsIt expects in the file.
        SetIdentityText(t, c.identity.substr(0, 31));
        EXPECT_EQ(FindArrayByName(&t), c.target != 0);
        // MakeTask leaves targetId at 0, so a row that expects 0 shows only that no id was set;
        // the clearing of an old id is checked with disks in DisksAreFoundBySerialAndModel.
        EXPECT_EQ(V(t.targetId), c.target);
    }
    // With "Data2" gone, its task finds nothing, "Data"'s task still "Data".
    sim_.port().arrays.erase(sim_.port().arrays.begin() + 1);
    // Publishes the removal of the second array added, "Data2". "Data" remains and is a prefix of
    // the name sought, so a comparison over the shorter length would wrongly find it.
    sim_.Write();
    TaskRecord t = MakeTask("look", kTaskVerify | kTaskDaily | kTaskEnabled);
    SetIdentityText(t, "Data2");
    EXPECT_FALSE(FindArrayByName(&t));
    EXPECT_EQ(V(t.targetId), 0u);
}

TEST_F(TaskTargetsTest, DisksAreFoundBySerialAndModel) {
    TaskRecord t = MakeTask("smart", kTaskDisk | kTaskDaily | kTaskEnabled, kDisk);
    ASSERT_TRUE(FillTaskTarget(&t));
    // A wrong id on purpose: the lookup has to go by the identity that FillTaskTarget stored and
    // overwrite whatever id is there.
    t.targetId = 0x7777;
    EXPECT_TRUE(FindDiskByIdentity(&t));
    EXPECT_EQ(V(t.targetId), kDisk);

    // The disk's serial changes (another disk in its place): not found.
    sim_.disk(kDisk)->serial = "WD-SERIAL-2";
    sim_.Write();
    EXPECT_FALSE(FindDiskByIdentity(&t));
    // The id was kDisk after the lookup above, so this shows that a failed lookup clears it.
    EXPECT_EQ(V(t.targetId), 0u);

    // Every disk: true at once, target 0.
    TaskRecord every = MakeTask("smart all", kTaskDisk | kTaskDaily | kTaskEnabled, 0);
    ASSERT_TRUE(FillTaskTarget(&every));
    // A stale id again, so that the 0 below must come from the lookup.
    every.targetId = 5;
    EXPECT_TRUE(FindDiskByIdentity(&every));
    EXPECT_EQ(V(every.targetId), 0u);
}

}  // namespace
}  // namespace engine
