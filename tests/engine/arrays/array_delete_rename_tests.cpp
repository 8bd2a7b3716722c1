// Deleting and renaming arrays against the simulated controller, with the
// event road of a running agent and the scheduled tasks the access layer
// keeps in step (in the in-memory task store of the access layer's tests).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "tests/engine/arrays/array_events_fixture.h"

namespace engine {
namespace {

using testing_support::ArrayEventsTest;

constexpr uint32_t kArray = 0x1000001;
constexpr uint32_t kOther = 0x1000002;
const char kArrayGone[] = "Array does not exist.It is possibly unplugged or deleted.";

struct TaskCall {
    int mode;
    uint32_t target;
    uint32_t created;
};
std::vector<TaskRecord> gTasks;
std::vector<TaskCall> gTaskCalls;

TaskRecord Task(uint32_t target, uint32_t created) {
    TaskRecord t;
    std::memset(&t, 0, sizeof t);
    t.targetId = target;
    t.created = created;
    SetFixedText(t.name, "verify");
    return t;
}

class ArrayChanges : public ArrayEventsTest {
protected:
    void SetUp() override {
        ArrayEventsTest::SetUp();
        sim_.AddArray(kArray, "Old", 2, sim_.NewDisks(2), 900000);
        sim_.AddArray(kOther, "Taken", 2, sim_.NewDisks(2), 900000);
        gTasks = {Task(kArray, 1), Task(kOther, 2)};
        gTaskCalls.clear();
        DeviceApiEffects& fx = GetDeviceApiEffects();
        fx.getTask = [](uint32_t, TaskRecord* t, int n) {
            if (n < 0 || static_cast<size_t>(n) >= gTasks.size()) return -1;
            *t = gTasks[static_cast<size_t>(n)];
            return 0;
        };
        fx.manageTask = [](uint32_t, TaskRecord* t, int mode) {
            gTaskCalls.push_back({mode, t->targetId, t->created});
            return 0;
        };
    }
    void TearDown() override {
        GetDeviceApiEffects() = DefaultDeviceApiEffects();
        ArrayEventsTest::TearDown();
    }
    // A RAID 1/0 that is disabled while one of its mirrors rebuilds: each
    // reload of the model pauses that rebuild.
    void SeedDisabledNestedArray() {
        hardware::Array& top = sim_.AddArray(0x1000010, "Nested", 1, {0x1000011, kRebuildingMember}, 1800000);
        top.twoLevel = true;
        sim_.AddArray(0x1000011, "Nested", 2, {0, 0}, 900000).parent = 0x1000010;
        hardware::Array& rebuilding = sim_.AddArray(kRebuildingMember, "Nested", 2, sim_.NewDisks(2), 900000);
        rebuilding.parent = 0x1000010;
        rebuilding.rebuilding = {rebuilding.members[1]};
        rebuilding.build = hardware::Task{true, true, 0, 0};
    }
    static std::string StateCall(uint32_t id, int code) {
        char text[64];
        std::snprintf(text, sizeof text, "zem_set_array_state 0x%x %d", id, code);
        return text;
    }

    static constexpr uint32_t kRebuildingMember = 0x1000012;
};

TEST_F(ArrayChanges, DeleteRecordsAndReloads) {
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(kArray), 0);
    EXPECT_EQ(model.GetLastMessage(), "Array 'Old' has been deleted successfully.");
    ExpectNewestLogLine('B', 'I', model.GetLastMessage());
    EXPECT_EQ(model.FindArray(kArray), nullptr);
    // The array's own task went with it.
    ASSERT_EQ(gTaskCalls.size(), 1u);
    EXPECT_EQ(gTaskCalls[0].mode, 2);
    EXPECT_EQ(gTaskCalls[0].created, 1u);
}

TEST_F(ArrayChanges, AFailedDeleteIsAnErrorEventAndTheModelIsReadAgain) {
    RaidSystem& model = Model();
    zemdev::InjectFailure("zem_delete_array", -3);
    EXPECT_EQ(model.DeleteArray(kArray), -3);
    EXPECT_EQ(model.GetLastMessage(), "Failed to delete array 'Old'.");
    ExpectNewestLogLine('B', 'E', model.GetLastMessage());
    EXPECT_TRUE(HasLine(LinesAfter("zem_delete_array"), "zem_get_logical_devices"));
    EXPECT_NE(model.FindArray(kArray), nullptr);
    EXPECT_TRUE(gTaskCalls.empty());
}

TEST_F(ArrayChanges, DeleteOfAnArrayInUseIsRefusedBeforeTheLibraryIsAsked) {
    sim_.array(kArray)->inUseBySystem = true;
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(kArray), -1);
    EXPECT_EQ(model.GetLastMessage(), "Array 'Old' can't be removed from the system. It is possible in use.");
    EXPECT_EQ(sim_.JournalCount("zem_query_remove"), 1);
    EXPECT_EQ(sim_.JournalCount("zem_delete_array"), 0);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(ArrayChanges, DeleteOfAVanishedArray) {
    sim_.port().caps.safeRemoval = false;
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(0x1000077), -1);
    EXPECT_EQ(model.GetLastMessage(), kArrayGone);
    EXPECT_EQ(sim_.JournalCount("zem_delete_array"), 0);
}

TEST_F(ArrayChanges, DeleteTextSurvivesTheStopsOfItsReloads) {
    SeedDisabledNestedArray();
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(kArray), 0);
    EXPECT_TRUE(HasLine(LinesAfter("zem_delete_array"), StateCall(kRebuildingMember, 2)));
    EXPECT_EQ(model.GetLastMessage(), "Array 'Old' has been deleted successfully.");
}

TEST_F(ArrayChanges, RenameReKeysTheArraysTasks) {
    RaidSystem& model = Model();
    EXPECT_EQ(model.RenameArray(kArray, "New"), 0);
    EXPECT_EQ(model.GetLastMessage(), "Rename array 'Old' to 'New' successfully.");
    ExpectNewestLogLine('B', 'I', model.GetLastMessage());
    ASSERT_NE(model.FindArray(kArray), nullptr);
    EXPECT_EQ(model.FindArray(kArray)->GetDisplayName(), "New");
    // Deleted and added again under the same target; the other array's
    // task is left alone.
    ASSERT_EQ(gTaskCalls.size(), 2u);
    EXPECT_EQ(gTaskCalls[0].mode, 2);
    EXPECT_EQ(gTaskCalls[0].created, 1u);
    EXPECT_EQ(gTaskCalls[1].mode, 1);
    EXPECT_EQ(gTaskCalls[1].target, kArray);
}

TEST_F(ArrayChanges, RenameRefusals) {
    struct Case {
        const char* name;
        uint32_t id;
        std::string newName;
        const char* text;
    } cases[] = {
        {"another array's name", kArray, "Taken", "Array name already exists. Please input a different one."},
        {"its own name", kArray, "Old", "Array name already exists. Please input a different one."},
        {"a blank in the name", kArray, "New one", "Array name can only contain ''-'',''_'',letters and numbers."},
        {"a vanished array", 0x1000077, "New", kArrayGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaidSystem& model = Model();
        EXPECT_EQ(model.RenameArray(c.id, c.newName), -1);
        EXPECT_EQ(model.GetLastMessage(), c.text);
        EXPECT_EQ(sim_.JournalCount("zem_set_array_info"), 0);
        EXPECT_TRUE(gTaskCalls.empty());
    }
}

TEST_F(ArrayChanges, ANameTheRecordCannotHoldIsNotCut) {
    sim_.port().caps.maxNameLength = 120;
    RaidSystem& model = Model();
    EXPECT_EQ(model.RenameArray(kArray, std::string(100, 'a')), -1);
    EXPECT_EQ(model.GetLastMessage(), "Array name length error (1--99).");
    EXPECT_EQ(sim_.JournalCount("zem_set_array_info"), 0);
}

TEST_F(ArrayChanges, ARenameTheLibraryRefusesLeavesTheTasks) {
    RaidSystem& model = Model();
    zemdev::InjectFailure("zem_set_array_info", -2);
    EXPECT_EQ(model.RenameArray(kArray, "New"), -2);
    EXPECT_EQ(model.GetLastMessage(), "Failed to rename array 'Old' to 'New'.");
    ExpectNewestLogLine('B', 'E', model.GetLastMessage());
    EXPECT_TRUE(gTaskCalls.empty());
    EXPECT_TRUE(HasLine(LinesAfter("zem_set_array_info"), "zem_get_logical_devices"));
}

}  // namespace
}  // namespace engine
