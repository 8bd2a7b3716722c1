// Slot lights over the simulated enclosure library: what each disk's slot
// shows. The library journals every zem_baymon_set_status call.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "platform/baymon/baymon.h"
#include "tests/engine/device_api_fixture.h"

namespace {

using namespace engine;

// Tests build the journal lines they expect with Light and compare them with what Lights collects.
// Comparing whole vectors also catches extra, missing or reordered calls.
class SlotLightsTest : public devtest::SimulatedEnclosureTest {
protected:
    // Must match the journal's own format to the character: zero-based controller and slot, then
    // lower-case hex. Light(0, 4, 0x204) gives "zem_baymon_set_status 0 4 0x204".
    static std::string Light(int controller, int slot, uint32_t bits) {
        char line[64];
        std::snprintf(line, sizeof line, "zem_baymon_set_status %d %d 0x%x", controller, slot, bits);
        return line;
    }
    static std::vector<std::string> Lights() { return Calls("zem_baymon_set_status"); }
};

TEST_F(SlotLightsTest, StatusFollowsTheDiskAndItsArrays) {
    // The RAID 5 loses 0x10007; the spare 0x10005 takes its place and rebuilds.
    Change([](hardware::Machine& m) { m.FailDisk(0x10007, hardware::NowMs()); });
    DeviceInfoV4 data;
    ASSERT_EQ(ApiGetDeviceInfoV4(0, 0x1000002, &data), 0);
    ASSERT_EQ(data.array.status & (kArrayDegraded | kArrayRebuilding), kArrayDegraded | kArrayRebuilding);

    struct Case {
        const char* what;
        uint32_t id;
        uint32_t extra;
        int slot;
        uint32_t bits;
    };
    const Case cases[] = {
        {"healthy member of a healthy mirror", 0x10003, 0, 1, 0x1},
        // Disks in the enclosure light their slot there, the others their channel.
        {"healthy member of a rebuilding RAID 5", 0x10006, 0, 2, 0x204},
        {"failed disk: its arrays are not asked", 0x10007, 0, 0, 0x2},
        {"free disk with a failed SMART test", 0x10001, 0x40, 0, 0x41},
        {"plugged free disk", 0x10002, 0x1000000, 0, 0x1000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zemdev::ClearJournal();
        UpdateDeviceSlotStatus(c.id, c.extra);
        EXPECT_EQ(Lights(), (std::vector<std::string>{Light(0, c.slot, c.bits)}));
        EXPECT_EQ(GetSlotStatusBits(c.id, c.extra), static_cast<int>(c.bits));
    }
}

TEST_F(SlotLightsTest, SpareAndArrayUpdates) {
    UpdateDeviceSlotStatus(0x10005, 0);  // spare in no array
    EXPECT_EQ(Lights(), (std::vector<std::string>{Light(0, 3, 0x100)}));

    zemdev::ClearJournal();
    UpdateDeviceSlotStatus(0x1000002, 0x40);  // an array: each member, without extra bits
    EXPECT_EQ(Lights(), (std::vector<std::string>{Light(0, 2, 0x1), Light(0, 0, 0x1), Light(0, 1, 0x1)}));
    // The state file holds the lights shortly after the burst.
    hardware::Machine m =
        WaitMachine([](hardware::Machine& mm) { return OurPort(mm).controllers[0].slotLights.count(2) > 0; });
    EXPECT_EQ(OurPort(m).controllers[0].slotLights[2], 0x1u);
}

TEST_F(SlotLightsTest, AFailedEnclosureDiskLightsItsOwnSlot) {
    // The three disks of the RAID 5 share enclosure 0; each has a slot there.
    Change([](hardware::Machine& m) { m.FailDisk(0x10007, hardware::NowMs()); });
    RefreshEnclosureSlots();
    hardware::Machine m = WaitMachine([](hardware::Machine& mm) {
        const auto& lights = OurPort(mm).controllers[0].slotLights;
        return lights.count(0) && (lights.at(0) & 0x2) && lights.count(1) && lights.count(2);
    });
    hardware::Port& p = OurPort(m);
    std::map<int, uint32_t> lights = p.controllers[0].slotLights;
    EXPECT_EQ(lights[m.FindDisk(p, 0x10007)->Slot()], 0x2u);  // disabled, its arrays not asked
    EXPECT_EQ(lights[m.FindDisk(p, 0x10006)->Slot()], 0x204u);
    EXPECT_EQ(lights[m.FindDisk(p, 0x10008)->Slot()], 0x204u);
}

// Only the ready flag is lowered; the library itself stays started. GetSlotStatusBits gives -2
// when the flag is down or the id is 0, and -1 for an id that no device has. None of these cases
// may reach the library.
TEST_F(SlotLightsTest, NothingWhileTheEnclosureLibraryIsDown) {
    gBaymonReady = 0;
    UpdateDeviceSlotStatus(0x10003, 0);
    SetSlotStatus(0, 1, 0x4);
    RefreshEnclosureSlots();
    EXPECT_EQ(GetSlotStatusBits(0x10003, 0), -2);
    EXPECT_TRUE(Lights().empty());
    gBaymonReady = 1;
    EXPECT_EQ(GetSlotStatusBits(0, 0), -2);
    EXPECT_EQ(GetSlotStatusBits(0x7777777, 0), -1);
    UpdateDeviceSlotStatus(0x7777777, 0);
    UpdateDeviceSlotStatus(kNoDeviceId, 0);
    EXPECT_TRUE(Lights().empty());
}

// With enclosure support, the refresh makes one call for each disk of the default machine.
TEST_F(SlotLightsTest, RefreshCoversEverySlot) {
    RefreshEnclosureSlots();
    hardware::Machine m = Machine();
    EXPECT_EQ(Lights().size(), OurPort(m).disks.size());

    // Without enclosure support the channels are walked; an empty one goes dark.
    Change([](hardware::Machine& mm) {
        mm.OurPort(2)->controllers[0].enclosureSupport = false;
        // Disk 0x10005 sits in slot 3, so taking it out must send 0 for that slot. Slot 1 still
        // holds a healthy disk and keeps 0x1.
        mm.FindDisk(*mm.OurPort(2), 0x10005)->present = false;
    });
    zemdev::ClearJournal();
    RefreshEnclosureSlots();
    std::vector<std::string> lights = Lights();
    // Looks for single lines instead of comparing the whole list, since neither the order nor the
    // number of calls is fixed for this walk.
    EXPECT_NE(std::find(lights.begin(), lights.end(), Light(0, 3, 0)), lights.end());
    EXPECT_NE(std::find(lights.begin(), lights.end(), Light(0, 1, 0x1)), lights.end());
}

}  // namespace
