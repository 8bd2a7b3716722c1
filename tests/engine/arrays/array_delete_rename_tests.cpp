// Deleting and renaming arrays against the simulated controller, with the
// event road of a running agent and the scheduled tasks the access layer
// keeps in step in the tasks file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "engine/users/management_api.h"
#include "tests/engine/arrays/array_events_fixture.h"
#include "tests/engine/tasks/task_test_support.h"

namespace engine {
namespace {

using testing_support::ArrayEventsTest;

// Deletes and renames arrays through RaidSystem and checks what each operation leaves behind:
// result code, last message, event log, journal of library calls and stored tasks. SetUp puts two
// mirrored arrays in the simulated machine and gives each a verify task. A test adjusts the
// machine, calls Model(), which writes it out, builds a fresh RaidSystem and clears the journal,
// and then runs the operation. Changes to the machine therefore belong before Model(), while
// failures are injected after it to meet the operation itself.
constexpr uint32_t kArray = 0x1000001;
constexpr uint32_t kOther = 0x1000002;
const char kArrayGone[] = "Array does not exist.It is possibly unplugged or deleted.";

// The stored tasks as "name=identity".
std::vector<std::string> Tasks() {
    std::vector<std::string> out;
    // identity is a byte array read here as text, so it must hold a terminated string. The result
    // keeps the order of the stored tasks, and the comparisons in the tests depend on it.
    for (const TaskRecord& t : testing_support::StoredTasks())
        out.push_back(std::string(t.name) + "=" + reinterpret_cast<const char*>(t.identity));
    return out;
}

class ArrayChanges : public ArrayEventsTest {
protected:
    void SetUp() override {
        ArrayEventsTest::SetUp();
        sim_.AddArray(kArray, "Old", 2, sim_.NewDisks(2), 900000);
        sim_.AddArray(kOther, "Taken", 2, sim_.NewDisks(2), 900000);
        sim_.Write();
        for (auto [target, name] : {std::pair{kArray, "old verify"}, std::pair{kOther, "taken verify"}}) {
            // The task is given only the array's id, yet it is stored under the array's name:
            // kArray comes back as "old verify=Old". That is why a rename has to touch the stored
            // tasks.
            TaskRecord t = testing_support::MakeTask(name, kTaskVerify | kTaskDaily | kTaskEnabled, target);
            ASSERT_EQ(ApiManageTask(0, &t, kTaskAdd), 0);
        }
        ASSERT_EQ(Tasks(), kBothTasks);
    }
    // A RAID 1/0 that is disabled while one of its mirrors rebuilds: each
    // reload of the model pauses that rebuild.
    void SeedDisabledNestedArray() {
        hardware::Array& top = sim_.AddArray(0x1000010, "Nested", 1, {0x1000011, kRebuildingMember}, 1800000);
        top.twoLevel = true;
        // Two zero ids leave this mirror without a disk, which disables the stripe above it. The
        // other mirror still has members[0] to rebuild from.
        sim_.AddArray(0x1000011, "Nested", 2, {0, 0}, 900000).parent = 0x1000010;
        hardware::Array& rebuilding = sim_.AddArray(kRebuildingMember, "Nested", 2, sim_.NewDisks(2), 900000);
        rebuilding.parent = 0x1000010;
        rebuilding.rebuilding = {rebuilding.members[1]};
        rebuilding.build = hardware::Task{true, true, 0, 0};
    }
    // Gives the journal line of a state change, with the id in hex and the code in decimal:
    // 0x1000012 and 2 give "zem_set_array_state 0x1000012 2". HasLine compares it as a prefix.
    static std::string StateCall(uint32_t id, int code) {
        char text[64];
        std::snprintf(text, sizeof text, "zem_set_array_state 0x%x %d", id, code);
        return text;
    }

    static constexpr uint32_t kRebuildingMember = 0x1000012;
    const std::vector<std::string> kBothTasks{"old verify=Old", "taken verify=Taken"};
};

TEST_F(ArrayChanges, DeleteRecordsAndReloads) {
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(kArray), 0);
    EXPECT_EQ(model.GetLastMessage(), "Array 'Old' has been deleted successfully.");
    ExpectNewestLogLine('B', 'I', model.GetLastMessage());
    EXPECT_EQ(model.FindArray(kArray), nullptr);
    // The array's own task went with it.
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"taken verify=Taken"}));
}

TEST_F(ArrayChanges, AFailedDeleteIsAnErrorEventAndTheModelIsReadAgain) {
    RaidSystem& model = Model();
    zemdev::InjectFailure("zem_delete_array", -3);
    EXPECT_EQ(model.DeleteArray(kArray), -3);
    EXPECT_EQ(model.GetLastMessage(), "Failed to delete array 'Old'.");
    ExpectNewestLogLine('B', 'E', model.GetLastMessage());
    // LinesAfter cuts the journal behind the delete call, so this read of the device list can only
    // have followed the failure.
    EXPECT_TRUE(HasLine(LinesAfter("zem_delete_array"), "zem_get_logical_devices"));
    EXPECT_NE(model.FindArray(kArray), nullptr);
    EXPECT_EQ(Tasks(), kBothTasks);
}

TEST_F(ArrayChanges, DeleteOfAnArrayInUseIsRefusedBeforeTheLibraryIsAsked) {
    sim_.array(kArray)->inUseBySystem = true;
    RaidSystem& model = Model();
    EXPECT_EQ(model.DeleteArray(kArray), -1);
    EXPECT_EQ(model.GetLastMessage(), "Array 'Old' can't be removed from the system. It is possible in use.");
    EXPECT_EQ(sim_.JournalCount("zem_query_remove"), 1);
    EXPECT_EQ(sim_.JournalCount("zem_delete_array"), 0);
    // A refusal at the query stage sets the message but records no event.
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(ArrayChanges, DeleteOfAVanishedArray) {
    // Without safe removal the release gate passes and asks nothing, so the unknown id reaches the
    // delete's own lookup, and the text comes from there rather than from the gate.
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
    // A pause after the delete call shows that the reload ran. The text checked next must still be
    // the delete's, not one about the paused rebuild.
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
    // Stored again under the new name; the other array's task is left alone.
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"old verify=New", "taken verify=Taken"}));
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
        // A new model for each case also clears the journal, so the zero count below belongs to
        // this case alone.
        RaidSystem& model = Model();
        EXPECT_EQ(model.RenameArray(c.id, c.newName), -1);
        EXPECT_EQ(model.GetLastMessage(), c.text);
        EXPECT_EQ(sim_.JournalCount("zem_set_array_info"), 0);
        EXPECT_EQ(Tasks(), kBothTasks);
    }
}

TEST_F(ArrayChanges, ANameTheRecordCannotHoldIsNotCut) {
    // The controller would take 120 characters, so the refusal of 100 comes from the tighter limit
    // of 99, and the name is refused whole instead of being shortened.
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
    // Tasks are re-keyed only when the library has accepted the new name; otherwise they would
    // name an array that does not exist.
    EXPECT_EQ(Tasks(), kBothTasks);
    EXPECT_TRUE(HasLine(LinesAfter("zem_set_array_info"), "zem_get_logical_devices"));
}

}  // namespace
}  // namespace engine
