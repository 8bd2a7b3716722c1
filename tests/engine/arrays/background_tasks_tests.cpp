// Starting and stopping the background tasks of arrays and adding a disk to
// an array, against the simulated controller: what reaches the library is
// read from its journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"

namespace engine {
namespace {

using testing_support::SimulatedMachine;

constexpr uint32_t kArray = 0x1000001;
constexpr uint32_t kDest = 0x1000002;

// Lists the state-setting calls in journal order. The blank that ends the prefix keeps a longer
// call name that begins the same way from matching.
std::vector<std::string> StateCalls() {
    std::vector<std::string> out;
    for (const std::string& line : zemdev::JournalLines())
        if (line.rfind("zem_set_array_state ", 0) == 0) out.push_back(line);
    return out;
}

// Spells the expected line as the journal does, id in unpadded hex and code in decimal:
// StateCall(kArray, 5) gives "zem_set_array_state 0x1000001 5".
std::string StateCall(uint32_t id, int code) {
    char text[64];
    std::snprintf(text, sizeof text, "zem_set_array_state 0x%x %d", id, code);
    return text;
}

// Journal lines from the first one that starts with the call's name on.
std::vector<std::string> LinesFrom(const std::string& call) {
    // The matching line is part of the result. Without a match the result is empty and HasLine
    // answers false, so a check that something follows a call cannot pass when that call was never
    // made.
    std::vector<std::string> lines = zemdev::JournalLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(call, 0) == 0) return std::vector<std::string>(lines.begin() + i, lines.end());
    return {};
}

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// The tasks of a controller as the simulated machine holds them; the
// status bits they show are what the stop decides by.
enum Running { kNone, kRebuild, kBackgroundInit, kForegroundInit, kVerify, kInitAndVerify, kTransform,
               kTransformAndRebuild };

// Sets up kArray with two members and the wanted task, then writes the machine out. The tests call
// it before they construct the RaidSystem, so that the model starts from this state.
void Seed(SimulatedMachine& sim, Running running) {
    hardware::Array& a = sim.AddArray(kArray, "Work", 2, sim.NewDisks(2), 900000);
    hardware::Task on{true, true, 0, 0};
    switch (running) {
        case kNone: break;
        case kRebuild:
            a.rebuilding = {a.members[1]};
            a.build = on;
            break;
        case kBackgroundInit:  // rebuilding, on behalf of an initialisation
            a.initPending = true;
            a.build = on;
            break;
        case kForegroundInit:
            // foregroundInit is the only difference from the background case, yet it changes the
            // expected stop code from 2 to 8; the message stays the same.
            a.initPending = a.foregroundInit = true;
            a.build = on;
            break;
        case kVerify: a.verify = on; break;
        case kInitAndVerify:
            a.initPending = a.foregroundInit = true;
            a.build = on;
            a.verify = on;
            break;
        case kTransform:
        case kTransformAndRebuild: {
            // An expansion links two arrays. Both carry the source and destination ids, but the
            // transform task sits on the destination, while the tests ask for the stop by the
            // source, kArray.
            a.transformSource = kArray;
            a.transformDest = kDest;
            hardware::Array& d = sim.AddArray(kDest, "Grown", 1, {a.members[0], a.members[1]}, 1800000);
            d.transformSource = kArray;
            d.transformDest = kDest;
            d.transform = on;
            if (running == kTransformAndRebuild) {
                // Looked up again by id, so that this does not depend on the reference a staying
                // valid across the second AddArray.
                sim.array(kArray)->rebuilding = {sim.array(kArray)->members[1]};
                sim.array(kArray)->build = on;
            }
            break;
        }
    }
    sim.Write();
}

// Two rows hold two tasks at once and so fix the order: an initialisation beside a verify sends 8
// rather than 5, and a rebuild beside an expansion sends 2 rather than 14. An idle array and an
// unknown id both fail with the same text and send nothing.
TEST(BackgroundTasks, StopPicksTheTaskByStatusInOrder) {
    struct Case {
        const char* name;
        Running running;
        uint32_t id;
        int code;  // 0: nothing is sent
        const char* text;
    } cases[] = {
        {"rebuild", kRebuild, kArray, 2, "Pause the rebuilding successfully."},
        {"rebuild of an initialisation", kBackgroundInit, kArray, 2, "Pause the initializing successfully."},
        {"foreground initialisation", kForegroundInit, kArray, 8, "Pause the initializing successfully."},
        {"verify", kVerify, kArray, 5, "Abort the verifying successfully."},
        {"initialisation beside a verify", kInitAndVerify, kArray, 8, "Pause the initializing successfully."},
        {"expansion", kTransform, kArray, 14, "Pause the expanding/migrating successfully."},
        {"rebuild before expansion", kTransformAndRebuild, kArray, 2, "Pause the rebuilding successfully."},
        {"no task", kNone, kArray, 0, "Parameter error."},
        {"no such array", kRebuild, 0x1000077, 0, "Parameter error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        Seed(sim, c.running);
        // Constructed before the journal is cleared, so that calls made while the model loads are
        // not taken for part of the stop.
        RaidSystem model;
        zemdev::ClearJournal();
        EXPECT_EQ(model.StopTask(c.id, true), c.code != 0);
        EXPECT_EQ(model.GetLastMessage(), c.text);
        // Comparing the whole list also catches an extra state call, which a search for the
        // expected line would miss.
        if (c.code)
            EXPECT_EQ(StateCalls(), std::vector<std::string>{StateCall(c.id, c.code)});
        else
            EXPECT_TRUE(StateCalls().empty());
    }
}

TEST(BackgroundTasks, StopsReloadOnlyWhenAsked) {
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        SimulatedMachine sim;
        Seed(sim, kVerify);
        RaidSystem model;
        zemdev::ClearJournal();
        EXPECT_TRUE(model.StopTask(kArray, reload));
        // The search begins at the stop's own line, so a listing of the logical devices counts as
        // the reload only if it comes after the stop.
        EXPECT_EQ(HasLine(LinesFrom("zem_set_array_state"), "zem_get_logical_devices"), reload);
    }
}

// Narrower than StopTask: the expansion that StopTask pauses with code 14 is refused here without
// a state call. A verify is still stopped with code 5, and the reload follows without being asked
// for.
TEST(BackgroundTasks, LegacyStopLeavesExpansionsAlone) {
    SimulatedMachine sim;
    Seed(sim, kTransform);
    RaidSystem model;
    zemdev::ClearJournal();
    // Any value but 0 would do: finding 0 afterwards then proves that the call wrote to flag, on
    // failure as well as on success.
    int flag = 7;
    EXPECT_FALSE(model.StopTaskLegacy(kArray, flag));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(model.GetLastMessage(), "Parameter error.");
    EXPECT_TRUE(StateCalls().empty());

    SimulatedMachine verifying;
    Seed(verifying, kVerify);
    RaidSystem legacy;
    zemdev::ClearJournal();
    flag = 7;
    EXPECT_TRUE(legacy.StopTaskLegacy(kArray, flag));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(StateCalls(), std::vector<std::string>{StateCall(kArray, 5)});
    EXPECT_TRUE(HasLine(LinesFrom("zem_set_array_state"), "zem_get_logical_devices"));
}

// Each start must hand back the injected -1, name its own task in the message and reload even
// though nothing was started. Rebuild and initialisation both send code 1, so only the text tells
// them apart.
TEST(BackgroundTasks, RefusedStartsSayWhichTaskAndReload) {
    struct Case {
        int (RaidSystem::*start)(uint32_t);
        int code;
        const char* text;
    } cases[] = {
        {&RaidSystem::StartRebuild, 1, "Failed to start rebuilding."},
        {&RaidSystem::StartInitialize, 1, "Failed to start initializing."},
        {&RaidSystem::StartTransform, 13, "Failed to start expanding/migrating."},
        {&RaidSystem::StartVerify, 4, "Failed to start verifying."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimulatedMachine sim;
        Seed(sim, kNone);
        RaidSystem model;
        zemdev::ClearJournal();
        zemdev::InjectFailure("zem_set_array_state", -1, kArray);
        EXPECT_EQ((model.*c.start)(kArray), -1);
        EXPECT_EQ(StateCalls(), std::vector<std::string>{StateCall(kArray, c.code)});
        EXPECT_EQ(model.GetLastMessage(), c.text);
        EXPECT_TRUE(HasLine(LinesFrom("zem_set_array_state"), "zem_get_logical_devices"));
    }
}

TEST(BackgroundTasks, StartVerifySucceedsOnAHealthyMirror) {
    SimulatedMachine sim;
    Seed(sim, kNone);
    RaidSystem model;
    EXPECT_EQ(model.StartVerify(kArray), 0);
    EXPECT_EQ(model.GetLastMessage(), "Start verifying successfully.");
    // The reload shows the task it started.
    ASSERT_NE(model.FindArray(kArray), nullptr);
    EXPECT_TRUE(model.FindArray(kArray)->HasStatus(kArrayVerifying));
}


// Adding a disk: the release gate, the add, its text, and the rebuild it
// leads to when the array may be rebuilt afterwards.
class AddDisk : public ::testing::Test {
protected:
    static constexpr uint32_t kFree = 0x10010;

    // Only adds the disk; each test calls Write once its array is in place and constructs its
    // model after that.
    void SetUp() override { sim_.AddDisk(kFree, 3, 0, 2000000); }

    // Name and location of the free disk as the texts give them.
    std::string Named(RaidSystem& model, const char* format, const char* array) {
        // The format must take three strings: disk name, location, array name. EXPECT_NE records a
        // failure but runs on, and ASSERT_NE cannot be used in a function that returns a value,
        // hence the separate null check before the disk is used.
        PhysicalDisk* disk = model.FindDisk(kFree);
        EXPECT_NE(disk, nullptr);
        if (!disk) return "";
        char text[512];
        std::snprintf(text, sizeof text, format, disk->GetDisplayName().c_str(), disk->GetLocationText().c_str(),
                      array);
        return text;
    }

    SimulatedMachine sim_;
};

TEST_F(AddDisk, ToADegradedRaid5StartsItsRebuild) {
    std::vector<uint32_t> members = sim_.NewDisks(2);
    members.push_back(0);  // a missing member
    sim_.AddArray(kArray, "R5", 3, members, 1800000);
    sim_.Write();
    RaidSystem model;
    // Built before the add, while the disk is still free, and before the journal is cleared.
    const std::string expected = Named(model, "Disk '%s' (Location: %s) has been added to array '%s' successfully.", "R5");
    zemdev::ClearJournal();

    EXPECT_EQ(model.AddDiskToArray(kFree, kArray), 0);
    EXPECT_EQ(model.GetLastMessage(), expected);
    // StateCalls proves that exactly one rebuild start was sent; the lines from the add onward
    // prove that it came after the add.
    std::vector<std::string> after = LinesFrom("zem_add_disk_to_array");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(StateCalls(), std::vector<std::string>{StateCall(kArray, 1)});
    EXPECT_TRUE(HasLine(after, "zem_set_array_state"));
}

TEST_F(AddDisk, ToARaid0FailsAndStartsNothing) {
    sim_.AddArray(kArray, "Stripe", 1, sim_.NewDisks(2), 1800000);
    sim_.Write();
    RaidSystem model;
    const std::string expected = Named(model, "Failed to add Disk '%s'(Location: %s) to array '%s'.", "Stripe");
    zemdev::ClearJournal();

    EXPECT_EQ(model.AddDiskToArray(kFree, kArray), 1);
    EXPECT_EQ(model.GetLastMessage(), expected);
    // No failure is injected here. The count of 1 shows that the add did reach the library and was
    // not held back beforehand because of the array's level.
    EXPECT_EQ(sim_.JournalCount("zem_add_disk_to_array"), 1);
    EXPECT_TRUE(StateCalls().empty());
}

TEST_F(AddDisk, AFailedAddStillStartsAWaitingRebuild) {
    hardware::Array& mirror = sim_.AddArray(kArray, "Mirror", 2, sim_.NewDisks(2), 900000);
    mirror.rebuilding = {mirror.members[1]};  // degraded, its rebuild not started
    sim_.Write();
    RaidSystem model;
    zemdev::ClearJournal();
    // The library's -1 is not passed on: a failed add answers 1, whereas -1 is the answer for a
    // disk the release gate refuses. The rebuild start goes out all the same.
    zemdev::InjectFailure("zem_add_disk_to_array", -1);

    EXPECT_EQ(model.AddDiskToArray(kFree, kArray), 1);
    EXPECT_EQ(StateCalls(), std::vector<std::string>{StateCall(kArray, 1)});
}

TEST_F(AddDisk, RefusedOrVanishedDevicesAreNotAdded) {
    sim_.AddArray(kArray, "Mirror", 2, sim_.NewDisks(2), 900000);
    sim_.disk(kFree)->inUseBySystem = true;
    sim_.Write();
    RaidSystem model;
    const std::string name = model.FindDisk(kFree)->GetDisplayName();
    zemdev::ClearJournal();

    EXPECT_EQ(model.AddDiskToArray(kFree, kArray), -1);
    EXPECT_EQ(model.GetLastMessage(), "Device '" + name + "' can't be removed from the system. It is possible in use.");
    EXPECT_EQ(sim_.JournalCount("zem_query_remove"), 1);

    // Devices the model does not have: 1 and no text. (With safe removal
    // a disk the library does not know fails the gate already.)
    sim_.disk(kFree)->inUseBySystem = false;
    sim_.port().caps.safeRemoval = false;
    sim_.Write();
    RaidSystem plain;
    // A known text set beforehand, so that finding it unchanged shows that neither call left a
    // message. The first call names an unknown disk, the second a known disk and an unknown array.
    plain.lastMessage = "before";
    EXPECT_EQ(plain.AddDiskToArray(0x10077, kArray), 1);
    EXPECT_EQ(plain.AddDiskToArray(kFree, 0x1000077), 1);
    EXPECT_EQ(plain.GetLastMessage(), "before");
    // The journal was last cleared before the refused call, so this count covers all three
    // attempts.
    EXPECT_EQ(sim_.JournalCount("zem_add_disk_to_array"), 0);
}

}  // namespace
}  // namespace engine
