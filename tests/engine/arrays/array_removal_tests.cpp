// Safe removal of disks and arrays and the release gate in front of the
// operations that take devices away, against the simulated controller.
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

// Checks how RaidSystem lets go of disks and arrays: UnplugDisk and UnplugArray for a single
// device, and ReleaseDevices, the gate for a list of them. With driver support, each path first
// queries the library and then asks it to remove, and the journal shows both calls with their
// counts and ids. The fixture seeds a single disk and a mirror; a test sets capabilities or in-use
// flags, calls sim_.Write() and only then builds its model. A refusal carries the device's name
// when the library points at one, else the text is kGeneric.
constexpr uint32_t kDisk = 0x10001;
constexpr uint32_t kArray = 0x1000001;
const char kGeneric[] = "One device can't be removed from the system. It is possible in use.";

std::vector<std::string> RemovalCalls() {
    std::vector<std::string> out;
    // The blank after each name keeps calls with longer names out. Order is kept, so a test can
    // compare the whole sequence.
    for (const std::string& line : zemdev::JournalLines())
        if (line.rfind("zem_query_remove ", 0) == 0 || line.rfind("zem_remove_devices ", 0) == 0)
            out.push_back(line);
    return out;
}

class SafeRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        hardware::Disk& disk = sim_.AddDisk(kDisk, 0, 0);
        disk.os1 = 2;
        disk.os2 = 3;
        hardware::Array& array = sim_.AddArray(kArray, "Mirror", 2, {0x10002, 0x10003}, 900000);
        sim_.AddDisk(0x10002, 1, 0);
        sim_.AddDisk(0x10003, 2, 0);
        array.os1 = 2;
        array.os2 = 0;
    }
    // Reads the name through a model of its own, so sim_.Write() must come first.
    std::string DiskName() {
        RaidSystem model;
        return model.FindDisk(kDisk)->GetDisplayName();
    }

    SimulatedMachine sim_;
};

TEST_F(SafeRemoval, WithoutDriverSupportNothingIsAsked) {
    sim_.port().caps.safeRemoval = false;
    sim_.Write();
    RaidSystem model;
    model.lastMessage = "before";
    zemdev::ClearJournal();
    // Without support an unplug reports false, as nothing was released, while the gate answers
    // true so that the operation behind it can go on.
    EXPECT_FALSE(model.UnplugDisk(kDisk));
    EXPECT_FALSE(model.UnplugArray(kArray));
    const uint32_t ids[] = {kDisk, kArray};
    EXPECT_TRUE(model.ReleaseDevices(2, ids));
    EXPECT_EQ(model.GetLastMessage(), "before");
    EXPECT_TRUE(RemovalCalls().empty());
}

TEST_F(SafeRemoval, UnplugDiskLetsTheSystemGoOfIt) {
    sim_.Write();
    const std::string name = DiskName();
    RaidSystem model;
    // If the name were empty already, the empty name after the unplug would show nothing.
    ASSERT_FALSE(model.FindDisk(kDisk)->GetOsName().empty());
    zemdev::ClearJournal();
    EXPECT_TRUE(model.UnplugDisk(kDisk));
    // The text ends in one blank after its full stop.
    EXPECT_EQ(model.GetLastMessage(), "The '" + name + "' device can now be safely removed from the system. ");
    // One by one (the slot lights follow), then the model is read again.
    EXPECT_EQ(RemovalCalls(), (std::vector<std::string>{"zem_query_remove 1 0x10001", "zem_remove_devices 1 0x10001"}));
    ASSERT_NE(model.FindDisk(kDisk), nullptr);
    EXPECT_TRUE(model.FindDisk(kDisk)->GetOsName().empty());
}

TEST_F(SafeRemoval, UnplugArrayNamesItsMemberDisks) {
    sim_.Write();
    RaidSystem model;
    zemdev::ClearJournal();
    // 257 is 0x101, the count of one with 0x100 added; the removal that follows carries the plain
    // count.
    EXPECT_TRUE(model.UnplugArray(kArray));
    // The query asks for the whole request, the removal goes one by one.
    EXPECT_EQ(RemovalCalls(),
              (std::vector<std::string>{"zem_query_remove 257 0x1000001", "zem_remove_devices 1 0x1000001"}));
    const std::string text = model.GetLastMessage();
    // Only the prefix and fragments are compared, because the member disks' display names in
    // between come from the model.
    EXPECT_EQ(text.rfind("The 'Mirror' array is removed. Its member disks (Disk 1:", 0), 0u) << text;
    EXPECT_NE(text.find("; Disk 2:"), std::string::npos) << text;
    EXPECT_NE(text.find(") can now be safely removed from the system."), std::string::npos) << text;
}

TEST_F(SafeRemoval, RefusalsNameTheDeviceInUse) {
    struct Case {
        const char* name;
        bool diskInUse;
        bool arrayInUse;
        const char* failCall;  // injected failure of the library
        // With one id in the request, a result of 1 points at that device and gives its name,
        // while -5 points at none and gives kGeneric.
        int failResult;
        bool unplugArray;      // else the disk
        std::string text;
    } cases[] = {
        {"disk in use", true, false, nullptr, 0, false, "Device '%s' can't be removed from the system. It is possible in use."},
        {"array in use", false, true, nullptr, 0, true, "Array 'Mirror' can't be removed from the system. It is possible in use."},
        {"disk query fails", false, false, "zem_query_remove", -5, false, kGeneric},
        {"array query fails", false, false, "zem_query_remove", -5, true, kGeneric},
        {"disk removal refused", false, false, "zem_remove_devices", 1, false,
         "Device '%s' can't be removed from the system. It is possible in use."},
        {"array removal refused", false, false, "zem_remove_devices", 1, true,
         "Array 'Mirror' can't be removed from the system. It is possible in use."},
    };
    // Taken by reference without const, as the disk's name replaces %s in the case's own text.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are set on every pass, so a device marked in use by one case is free again in
        // the next.
        sim_.disk(kDisk)->inUseBySystem = c.diskInUse;
        sim_.array(kArray)->inUseBySystem = c.arrayInUse;
        sim_.Write();
        const std::string name = DiskName();
        size_t at = c.text.find("%s");
        if (at != std::string::npos) c.text.replace(at, 2, name);
        RaidSystem model;
        zemdev::ClearFailures();
        if (c.failCall) zemdev::InjectFailure(c.failCall, c.failResult);
        EXPECT_FALSE(c.unplugArray ? model.UnplugArray(kArray) : model.UnplugDisk(kDisk));
        EXPECT_EQ(model.GetLastMessage(), c.text);
    }
}

TEST_F(SafeRemoval, StaleIdsAreRefusedWithoutACall) {
    sim_.Write();
    RaidSystem model;
    zemdev::ClearJournal();
    EXPECT_FALSE(model.UnplugDisk(0x10077));
    EXPECT_EQ(model.GetLastMessage(), kGeneric);
    // Cleared so that the text of the disk's refusal cannot satisfy the next check.
    model.lastMessage.clear();
    EXPECT_FALSE(model.UnplugArray(0x1000077));
    EXPECT_EQ(model.GetLastMessage(), kGeneric);
    EXPECT_FALSE(model.UnplugArray(kDisk));  // a disk is no array
    EXPECT_TRUE(RemovalCalls().empty());
}

TEST_F(SafeRemoval, ReleaseGateQueriesThenRemovesTheWholeList) {
    sim_.Write();
    RaidSystem model;
    // Positions count from one in this order: 1 is the disk, 2 the array. A result of 3 lies past
    // the two entries and must give kGeneric instead of reading beyond the list.
    const uint32_t ids[] = {kDisk, kArray};
    zemdev::ClearJournal();
    EXPECT_TRUE(model.ReleaseDevices(2, ids));
    // Here the removal carries the added 0x100, 258 being 0x102 for two ids, and the query the
    // plain count: the reverse of UnplugArray.
    EXPECT_EQ(RemovalCalls(), (std::vector<std::string>{"zem_query_remove 2 0x10001 0x1000001",
                                                        "zem_remove_devices 258 0x10001 0x1000001"}));

    // The query's 1-based position names the device; an error names none.
    struct Case {
        const char* name;
        const char* failCall;
        int failResult;
        std::string text;
    } cases[] = {
        {"second in use", "zem_query_remove", 2, "Array 'Mirror' can't be removed from the system. It is possible in use."},
        {"query error", "zem_query_remove", -1, kGeneric},
        {"position past the list", "zem_query_remove", 3, kGeneric},
        {"removal refused at the second", "zem_remove_devices", 2,
         "Array 'Mirror' can't be removed from the system. It is possible in use."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zemdev::ClearFailures();
        zemdev::InjectFailure(c.failCall, c.failResult);
        EXPECT_FALSE(model.ReleaseDevices(2, ids));
        EXPECT_EQ(model.GetLastMessage(), c.text);
    }
}

TEST(RemovalTexts, RefusalTextByWhatThePositionNames) {
    SimulatedMachine sim;
    sim.AddDisk(kDisk, 0, 0);
    sim.AddArray(kArray, "Mirror", 2, sim.NewDisks(2), 900000);
    sim.Write();
    RaidSystem model;
    const std::string disk = model.FindDisk(kDisk)->GetDisplayName();
    // The position passed here counts from zero, unlike the library's result: 0 is the disk and 1
    // the array. Index 2 is inside the list, but 0x777 is neither; 3 and -1 fall outside it.
    const uint32_t ids[] = {kDisk, kArray, 0x777};
    struct Case {
        int position;
        std::string text;
    } cases[] = {
        {0, "Device '" + disk + "' can't be removed from the system. It is possible in use."},
        {1, "Array 'Mirror' can't be removed from the system. It is possible in use."},
        {2, kGeneric},
        {3, kGeneric},
        {-1, kGeneric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The start value shows that a text is written for positions outside the list too.
        std::string text = "unchanged";
        model.SetRemovalRefusedMessage(ids, 3, c.position, text);
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace engine
