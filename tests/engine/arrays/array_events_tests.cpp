// Operations on arrays that record events, with the event road of a running
// agent: the log line, the record the console gets, and the reload it makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "tests/engine/arrays/array_events_fixture.h"

namespace engine {
namespace {

using testing_support::ArrayEventsTest;

constexpr uint32_t kTarget = 0x1000001;
constexpr uint32_t kNested = 0x1000010;
constexpr uint32_t kRebuildingMember = 0x1000012;

std::string StateCall(uint32_t id, int code) {
    char text[64];
    std::snprintf(text, sizeof text, "zem_set_array_state 0x%x %d", id, code);
    return text;
}

class ArrayEvents : public ArrayEventsTest {
protected:
    // A degraded RAID 5 that a free disk can join.
    void SeedDegradedRaid5() {
        std::vector<uint32_t> members = sim_.NewDisks(2);
        members.push_back(0);
        sim_.AddArray(kTarget, "R5", 3, members, 1800000);
        sim_.AddDisk(kFree, 3, 1, 2000000);
    }
    // A RAID 1/0 that is disabled (one mirror lost both disks) while its
    // other mirror rebuilds: each reload of the model pauses that rebuild.
    void SeedDisabledNestedArray() {
        hardware::Array& top = sim_.AddArray(kNested, "Nested", 1, {0x1000011, kRebuildingMember}, 1800000);
        top.twoLevel = true;
        sim_.AddArray(0x1000011, "Nested", 2, {0, 0}, 900000).parent = kNested;
        hardware::Array& rebuilding = sim_.AddArray(kRebuildingMember, "Nested", 2, sim_.NewDisks(2), 900000);
        rebuilding.parent = kNested;
        rebuilding.rebuilding = {rebuilding.members[1]};
        rebuilding.build = hardware::Task{true, true, 0, 0};
    }

    static constexpr uint32_t kFree = 0x10010;
};

TEST_F(ArrayEvents, AddDiskRecordsItsResultOnTheDisksController) {
    SeedDegradedRaid5();
    RaidSystem& model = Model();
    ASSERT_EQ(model.AddDiskToArray(kFree, kTarget), 0);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_FALSE(sink_.events[0].isLong);
    EXPECT_EQ(sink_.events[0].level, 'I');
    EXPECT_EQ(sink_.events[0].controller, 1);
    EXPECT_EQ(sink_.events[0].text, model.GetLastMessage());
    ExpectNewestLogLine('B', 'I', model.GetLastMessage());

    zemdev::InjectFailure("zem_add_disk_to_array", -1);
    sim_.AddDisk(kFree + 1, 3, 2, 2000000);
    RaidSystem& again = Model();
    EXPECT_EQ(again.AddDiskToArray(kFree + 1, kTarget), 1);
    ExpectNewestLogLine('B', 'E', again.GetLastMessage());
}

TEST_F(ArrayEvents, TheModelsOwnStopsLeaveTheOperationsText) {
    SeedDegradedRaid5();
    SeedDisabledNestedArray();
    RaidSystem& model = Model();
    ASSERT_EQ(model.AddDiskToArray(kFree, kTarget), 0);
    // The reload of the event paused the member's rebuild...
    std::vector<std::string> after = LinesAfter("zem_add_disk_to_array");
    EXPECT_TRUE(HasLine(after, StateCall(kRebuildingMember, 2)));
    // ...and the page still shows what the user asked for.
    EXPECT_EQ(model.GetLastMessage().rfind("Disk '", 0), 0u) << model.GetLastMessage();
    EXPECT_NE(model.GetLastMessage().find("has been added to array 'R5' successfully."), std::string::npos);
}

}  // namespace
}  // namespace engine
