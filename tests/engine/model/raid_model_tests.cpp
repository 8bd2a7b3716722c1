// The model over the simulated controller: capabilities, enumeration,
// controllers and channels, the BIOS search, disk texts, members and lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/model/device_visitor.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"

namespace engine {
namespace {

using testing_support::SimulatedMachine;

// Counts what a walk hands over, by kind. The counts add up over walks, so a test of a single walk
// needs a fresh visitor.
struct CountingVisitor : DeviceVisitor {
    int disks = 0;
    int arrays = 0;
    void VisitDisk(PhysicalDisk&) override { ++disks; }
    void VisitArray(RaidArray&) override { ++arrays; }
};

// Each case describes a driver's list of RAID types and builds a model on it. The constructor does
// the parsing, so the results are read straight from the model's fields.
TEST(RaidModel, CapabilityParsing) {
    using T = hardware::TypeCapability;
    // Codes in an order unlike either word list, each with its own member
    // count and cache policies, so that a word mixed up with another shows.
    const std::vector<T> mixed = {{7, 11, 0x1},  {0x13, 12, 0x2}, {1, 13, 0x4},   {5, 14, 0x3},
                                  {0x12, 15, 0x5}, {2, 16, 0x6},   {4, 17, 0x7},   {3, 18, 0x9},
                                  {0x21, 19, 0x7}, {6, 20, 0x7},   {0x22, 21, 0x7}};
    // One type entry is a code, a member limit and a cache policy. In the mixed list code 3 has 18
    // members and policy 0x9: 18 lands in the RAID 5 place of maxMembers, and the mask kept is 1,
    // since bit 3 is dropped. Codes 6 and 0x22, with 20 and 21 members, show up in neither result.
    struct Case {
        const char* name;
        std::vector<T> types;
        // The member limits survive this failure, since they come from the first form of the
        // query; the masks stay 0.
        bool v2Fails;
        bool masksValid;
        // Not simply the opposite of masksValid. When the second query fails both are false; when
        // it answers but gives the plain levels no policy, only this one is true, even though RAID
        // 5 and 6 have masks.
        bool masksMissing;
        // A level without an entry reads 0. Code 0 ends the list, so in that case RAID 1, which
        // stands behind it, gets no limit and no mask. The RAID 0/1 place is filled from 0x21 in
        // the mixed list and from 0x11 in the last case.
        std::vector<uint32_t> maxMembers;  // RAID 0, 1, spare, JBOD, 5, 0/1, 1/0, 5/0, 6, 3
        // The order differs from that of maxMembers: RAID 3 is third here and last there.
        std::vector<uint32_t> masks;       // RAID 0, 1, 3, 5, JBOD, 5/0, 1/0, 6
    } cases[] = {
        {"mixed", mixed, false, true, false, {13, 16, 0, 11, 18, 19, 15, 12, 17, 14}, {4, 6, 3, 1, 1, 2, 5, 7}},
        {"second form fails", mixed, true, false, false, {13, 16, 0, 11, 18, 19, 15, 12, 17, 14},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no policy for the plain levels", {{3, 8, 0x6}, {4, 9, 0x4}, {1, 10, 0}, {2, 2, 0}, {7, 12, 0}, {0x12, 6, 0}},
         false, false, true, {10, 2, 0, 12, 8, 0, 6, 0, 9, 0}, {0, 0, 0, 6, 0, 0, 0, 4}},
        {"list ends at 0", {{1, 8, 0x7}, {0, 0, 0}, {2, 2, 0x7}}, false, true, false, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {7, 0, 0, 0, 0, 0, 0, 0}},
        {"RAID 0/1 from 0x11", {{0x11, 5, 0x7}, {2, 3, 0x2}}, false, true, false, {0, 3, 0, 0, 0, 5, 0, 0, 0, 0},
         {0, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        sim.port().caps.types = c.types;
        sim.port().caps.maxControllers = 3;
        // A name length of 0 makes the model fall back to 8, as checked below.
        sim.port().caps.maxNameLength = 0;
        sim.port().caps.crossController = false;
        sim.port().caps.safeRemoval = false;
        sim.port().caps.minStripe = 4;
        sim.port().caps.maxStripe = 9;
        sim.Write();
        // Has to be in place before the model is built, because the constructor sends the query.
        if (c.v2Fails) zemdev::InjectFailure("zem_get_driver_capabilities_v2", -1);
        RaidSystem model;
        EXPECT_TRUE(model.capabilitiesValid);
        EXPECT_EQ(model.cachePolicyMasksValid, c.masksValid);
        EXPECT_EQ(model.cachePolicyMasksMissing, c.masksMissing);
        EXPECT_EQ(std::vector<uint32_t>(model.maxMembers, model.maxMembers + 10), c.maxMembers);
        EXPECT_EQ(std::vector<uint32_t>(model.cachePolicyMasks, model.cachePolicyMasks + 8), c.masks);
        EXPECT_EQ(model.maxControllers, 3);
        // 64 entries for each of the 3 controllers the driver allows.
        EXPECT_EQ(model.listCapacity, 192);
        EXPECT_EQ(model.maxNameLength, 8);
        EXPECT_FALSE(model.crossControllerArrays);
        EXPECT_FALSE(model.safeRemoval);
        // The two stripe limits set above, 4 and 9, arrive in these two fields.
        EXPECT_EQ(model.capabilityByte6, 4);
        EXPECT_EQ(model.capabilityByte7, 9);
    }
}

TEST(RaidModel, SettingsReadOnceAtConstruction) {
    SimulatedMachine sim;
    // Only the level derived from this number is compared; the reload below must keep it although
    // the version then differs.
    sim.port().version = 0x1010001;
    sim.port().caps.maxNameLength = 15;
    sim.port().caps.crossController = true;
    sim.controller().enclosureSupport = true;
    sim.controller().parameters = {{"Rebuild Priority", 50, 0, 2}, {"Auto Rebuild", 1, 0, 1}};
    sim.Write();
    RaidSystem model;
    EXPECT_EQ(model.apiLevel, 1);
    EXPECT_TRUE(model.enclosureSupport);
    EXPECT_EQ(model.maxNameLength, 15);
    EXPECT_TRUE(model.crossControllerArrays);
    EXPECT_TRUE(model.safeRemoval);
    EXPECT_EQ(model.rebuildPriorityKind, 2);
    // Spindown is not among the controller's parameters, so its kind is 0; the two that are listed
    // get 2 and 1.
    EXPECT_EQ(model.spindownKind, 0);
    EXPECT_EQ(model.autoRebuildKind, 1);

    // A reload rebuilds the devices only.
    sim.port().version = 0x2000001;
    // Both values are turned against what the model has already read, so a second reading would
    // show.
    sim.controller().enclosureSupport = false;
    sim.Write();
    model.Reload();
    EXPECT_EQ(model.apiLevel, 1);
    EXPECT_TRUE(model.enclosureSupport);
}

// The machine does have a disk and an array, so an empty model can only come from the failed
// query.
TEST(RaidModel, FailedCapabilityQueryLeavesAnEmptyModel) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 0, 0);
    sim.AddArray(0x1000001, "Solo", 7, {0x10001});
    sim.Write();
    zemdev::InjectFailure("zem_get_driver_capabilities", -1);
    RaidSystem model;
    EXPECT_FALSE(model.capabilitiesValid);
    // The failure is still in force, and the reload must not bring in devices that the constructor
    // left out.
    EXPECT_EQ(model.Reload(), 0);
    EXPECT_EQ(model.GetDiskCount(), 0);
    EXPECT_EQ(model.GetControllerCount(), 0);
    EXPECT_EQ(model.GetArrayCount(), 0);
    EXPECT_EQ(model.FindDisk(0x10001), nullptr);
    EXPECT_EQ(model.FindArray(0x1000001), nullptr);
    EXPECT_EQ(model.GetDisk(0), nullptr);
    // Walking the empty model must be harmless and call the visitor for nothing.
    CountingVisitor visitor;
    model.VisitArrays(visitor);
    model.VisitDisks(visitor);
    EXPECT_EQ(visitor.disks + visitor.arrays, 0);
}

// The list holds 64 ids for each allowed controller. Going over it has different results: of 70
// disks the first 64 are kept, but 65 logical ids give no arrays at all.
TEST(RaidModel, EnumerationLimits) {
    struct Case {
        const char* name;
        int maxControllers;
        int controllers;
        int disks;
        int arrays;
        int expectControllers;
        int expectDisks;
        int expectArrays;
    } cases[] = {
        {"more controllers than the maximum", 2, 4, 3, 1, 2, 3, 1},
        // Arrays are still asked for; this one has no disks to find.
        {"no controller: no disks either", 1, 0, 3, 1, 0, 0, 1},
        {"more logical ids than the list holds", 1, 1, 2, 65, 1, 2, 0},
        {"as many logical ids as the list holds", 1, 1, 2, 64, 1, 2, 64},
        {"more disks than the list holds", 1, 1, 70, 0, 1, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        sim.port().caps.maxControllers = c.maxControllers;
        // A copy, because assign replaces the controllers in the list it is taken from. A count of
        // 0 leaves the machine without controllers.
        hardware::Controller controller = sim.controller();
        sim.port().controllers.assign(static_cast<size_t>(c.controllers), controller);
        // Spreads the disks over four channels so that no two share a place: disk 5 gets channel
        // 1, device 1.
        for (int i = 0; i < c.disks; ++i) sim.AddDisk(0x10001 + i, i % 4, i / 4);
        // The arrays have no members, so that only their number matters; the model lists them all
        // the same.
        for (int i = 0; i < c.arrays; ++i) sim.AddArray(0x1000001 + i, "A" + std::to_string(i), 7, {});
        sim.Write();
        RaidSystem model;
        EXPECT_EQ(model.GetControllerCount(), c.expectControllers);
        EXPECT_EQ(model.GetDiskCount(), c.expectDisks);
        EXPECT_EQ(model.GetArrayCount(), c.expectArrays);
    }
}

// The array list can hold plain disks: one used without an array gets an entry there. Code that
// goes through the list by index must ask IsArray or IsDisk first.
TEST(RaidModel, DiskUsedAloneIsListedAndSurvivesReload) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 0, 0).legacy = true;
    sim.AddDisk(0x10002, 0, 1);
    sim.AddDisk(0x10003, 1, 0);
    sim.AddArray(0x1000001, "Mirror", 2, {0x10002, 0x10003});
    sim.Write();
    RaidSystem model;
    // The reload at the end of each round rebuilds the objects, so the pointers are fetched anew
    // every time and not carried over.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(model.GetArrayCount(), 2);
        RaidDevice* first = model.GetArrayEntry(0);
        RaidDevice* second = model.GetArrayEntry(1);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(first->IsArray());
        EXPECT_TRUE(second->IsDisk());
        // The same object as in the disk list, not a second one for the same disk.
        EXPECT_EQ(second, model.FindDisk(0x10001));
        EXPECT_EQ(model.FindArray(0x10001), nullptr);
        // The walks of the array list skip the disk.
        CountingVisitor visitor;
        model.VisitArrays(visitor);
        EXPECT_EQ(visitor.arrays, 1);
        EXPECT_EQ(visitor.disks, 0);
        // Runs over a list with a disk in it; treating that entry as an array would go wrong here.
        model.SampleArrayProgress();
        model.Reload();
    }
}

// Three models are built on one machine, each under a different set of failing queries, to follow
// the fallback from the new channel query to the old one and then to none.
TEST(RaidModel, ControllersAndChannels) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    sim.controller().channels = {{true}, {false}, {true}};
    sim.AddDisk(0x10001, 0, 0);
    sim.AddDisk(0x10002, 0, 1);
    sim.AddDisk(0x10003, 0, 2);
    sim.AddDisk(0x10004, 1, 1);
    sim.AddDisk(0x10005, 1, 0);
    sim.AddDisk(0x10006, 2, 0);
    hardware::Controller second = sim.controller();
    second.product = "Vexlomir 7";
    second.vendor = "Other";
    // More channels than a controller keeps; the count is checked against 64 below.
    second.channels.assign(70, hardware::Channel{true});
    sim.port().controllers.push_back(second);
    sim.Write();
    // The disk on channel 2 cannot be read: it has no object and its channel
    // skips it.
    zemdev::InjectFailure("zem_get_device_info_v4", -1, 0x10006);
    {
        RaidSystem model;
        ASSERT_EQ(model.GetControllerCount(), 2);
        RaidController* c0 = model.GetController(0);
        EXPECT_EQ(c0->GetProduct(), "Stellarray 3520");
        EXPECT_EQ(c0->GetVendor(), "Zemtech");
        EXPECT_EQ(GetControllerSeries(c0->GetProduct().c_str()), 3);
        ASSERT_EQ(c0->GetChannelCount(), 3);
        // Six disks were added and one cannot be read.
        EXPECT_EQ(model.GetDiskCount(), 5);
        EXPECT_EQ(model.FindDisk(0x10006), nullptr);
        struct Expect {
            int channel;
            std::vector<uint32_t> ids;
        } expects[] = {{0, {0x10001, 0x10002, 0x10003}}, {1, {0x10004, 0x10005}}, {2, {}}};
        for (const Expect& e : expects) {
            RaidChannel* channel = c0->GetChannel(e.channel);
            ASSERT_TRUE(channel);
            EXPECT_TRUE(channel->IsValid());
            std::vector<uint32_t> ids;
            for (int i = 0; i < channel->GetDeviceCount(); ++i) ids.push_back(channel->GetDevice(i)->GetDeviceId());
            // The order within a channel is not part of the test, so the ids are sorted before
            // comparing.
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(ids, e.ids) << "channel " << e.channel;
            // An index one past the end gives null, also on the empty channel 2, where that index
            // is 0.
            EXPECT_EQ(channel->GetDevice(channel->GetDeviceCount()), nullptr);
        }
        // The record counts channels in a byte; a controller keeps 64.
        EXPECT_EQ(model.GetController(1)->GetChannelCount(), 64);
        EXPECT_EQ(model.GetController(1)->GetControllerIndex(), 1);
    }
    // Only the old channel query works: master and slave at most.
    zemdev::ClearFailures();
    zemdev::InjectFailure("zem_get_channel_info_v2", -1);
    {
        RaidSystem model;
        // Channel 0 has three disks, at devices 0 to 2, but the old query has room for two.
        EXPECT_EQ(model.GetController(0)->GetChannel(0)->GetDeviceCount(), 2);
        EXPECT_EQ(model.GetController(0)->GetChannel(1)->GetDeviceCount(), 2);
        // The failure for this disk was cleared above, so channel 2 has a device again.
        EXPECT_EQ(model.GetController(0)->GetChannel(2)->GetDeviceCount(), 1);
    }
    // Neither query: the channels are left out.
    zemdev::InjectFailure("zem_get_channel_info", -1);
    {
        RaidSystem model;
        // The failure of the newer query is still in force, so both are out.
        EXPECT_EQ(model.GetController(0)->GetChannelCount(), 0);
    }
}

// Compares the walks that look alike but differ in scope: over one controller's top-level entries,
// over the arrays of the whole system, over its disks, and over a single controller.
TEST(RaidModel, ControllerWalks) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    sim.port().controllers.push_back(sim.controller());
    sim.AddDisk(0x10001, 0, 0);
    sim.AddDisk(0x10002, 0, 1);
    sim.AddDisk(0x10003, 1, 0).controller = 1;
    sim.AddDisk(0x10004, 1, 1).controller = 1;
    sim.AddDisk(0x10005, 2, 0).controller = 1;
    // Makes the fifth disk one that is used alone, so it belongs in the walk of controller 1 next
    // to the array there.
    sim.disk(0x10005)->legacy = true;
    sim.AddArray(0x1000001, "Zero", 1, {0x10003, 0x10004});
    sim.AddArray(0x1000002, "Mirror", 2, {0x10001, 0x10002});
    sim.Write();
    RaidSystem model;
    // Keeps the ids in the order visited, so the comparisons below check order as well as content.
    struct Walker : DeviceVisitor {
        std::vector<uint32_t> ids;
        int controllers = 0;
        void VisitController(RaidController&) override { ++controllers; }
        void VisitDisk(PhysicalDisk& d) override { ids.push_back(d.GetDeviceId()); }
        void VisitArray(RaidArray& a) override { ids.push_back(a.GetDeviceId()); }
    };
    Walker first, second, disks;
    // An array belongs to the controller that holds its members: Mirror is found under 0 although
    // it was added last.
    model.VisitControllerArrays(first, 0);
    model.VisitControllerArrays(second, 1);
    EXPECT_EQ(first.ids, (std::vector<uint32_t>{0x1000002}));
    // The disk used alone is a top-level entry of its controller too.
    EXPECT_EQ(second.ids, (std::vector<uint32_t>{0x1000001, 0x10005}));
    // Unlike the walk by controller, this one leaves out the disk used alone.
    Walker all;
    model.VisitArrays(all);
    EXPECT_EQ(all.ids, (std::vector<uint32_t>{0x1000001, 0x1000002}));
    model.VisitDisks(disks);
    EXPECT_EQ(disks.ids, (std::vector<uint32_t>{0x10001, 0x10002, 0x10003, 0x10004, 0x10005}));
    model.VisitController(disks, 1);
    // There is no controller 2, so this call must not reach the visitor and the count stays at 1.
    model.VisitController(disks, 2);
    EXPECT_EQ(disks.controllers, 1);
    // Lookup by position and by id lead to the same object; position 5 is past the end.
    EXPECT_EQ(model.GetDisk(4), model.FindDisk(0x10005));
    EXPECT_EQ(model.GetDisk(5), nullptr);
}

// The one left moves to position 0 in the model but keeps its hardware index 1. The two numbers
// must not be used for each other.
TEST(RaidModel, ControllerWhoseQueryFailsIsNotKept) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    sim.port().controllers.push_back(sim.controller());
    sim.port().controllers[1].product = "Second";
    sim.Write();
    // Without disks the first controller query is that of controller 0.
    zemdev::InjectFailure("zem_get_controller_info_v2", -1, 0, 1);
    RaidSystem model;
    ASSERT_EQ(model.GetControllerCount(), 1);
    EXPECT_EQ(model.GetController(0)->GetControllerIndex(), 1);
    EXPECT_EQ(model.GetController(0)->GetProduct(), "Second");
}

// Writes bytes into the simulated flash (4 KB pages, erased = 0xFF).
void PutFlash(hardware::Controller& c, uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Worked out for each byte, so a text may run over the end of a page: 0x701FD is offset
        // 0x1FD in the page at 0x70000.
        uint32_t a = address + static_cast<uint32_t>(i);
        auto& page = c.flashPages[a & ~0xFFFu];
        // A page not written before is filled as erased first, so what a test does not set reads
        // 0xFF and not 0.
        if (page.size() != 4096) page.assign(4096, 0xFF);
        page[a & 0xFFFu] = bytes[i];
    }
}
// Lays out the start of an option ROM: the signature 55 AA, then the length in blocks of 512
// bytes. The text offset counts from the start of the ROM.
void PutRom(hardware::Controller& c, uint32_t address, uint8_t blocks, uint32_t textOffset, const char* text) {
    PutFlash(c, address, {0x55, 0xAA, blocks});
    // Written without a closing zero, so in fresh flash the byte after the text is 0xFF.
    if (text) PutFlash(c, address + textOffset, std::vector<uint8_t>(text, text + std::strlen(text)));
}

// Each case places ROMs in flash and asks for the version twice, then once more after a reload, to
// check both the search and how long its answer is kept.
TEST(RaidModel, BiosVersionSearch) {
    struct Rom {
        uint32_t address;
        uint8_t blocks;
        // Measured against the length: 2 blocks are 1024 bytes, so a text at 1024 is just outside.
        // At 509 the five characters run to 513 and cross the border at 512, so a search block by
        // block must carry over.
        uint32_t offset;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Rom> roms;
        bool found;
        // Four or five characters: "v1.07" is taken whole, while "v2.3b" gives "v2.3" because the
        // fifth is not a digit.
        const char* version;
    } cases[] = {
        {"five characters", {{0x70000, 4, 100, "BIOS v1.07 "}}, true, "v1.07"},
        {"fifth not a digit", {{0x70000, 4, 100, "v2.3b"}}, true, "v2.3"},
        {"0x70000 is tried before 0x20000", {{0x20000, 4, 64, "v1.11"}, {0x70000, 4, 64, "v2.22"}}, true, "v2.22"},
        {"0x10000 before both", {{0x10000, 1, 64, "v1.55"}, {0x20000, 4, 64, "v1.11"}}, true, "v1.55"},
        {"last address", {{0x100000, 2, 700, "v2.01"}}, true, "v2.01"},
        {"across a block border", {{0x70000, 2, 509, "v1.23"}}, true, "v1.23"},
        {"only versions 1 and 2", {{0x70000, 2, 16, "v3.1 v4.2 v2.9!"}}, true, "v2.9"},
        {"past the ROM's length", {{0x70000, 2, 1024, "v1.23"}}, false, ""},
        {"length 0", {{0x70000, 0, 16, "v1.23"}}, false, ""},
        {"no signature anywhere", {}, false, ""},
        // 0x55 without 0xAA at the first address, a ROM only where none is looked for.
        {"half a signature", {{0, 0, 0, nullptr}, {0x30000, 4, 16, "v1.23"}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        for (const Rom& rom : c.roms) {
            // A null text stands for the case with only half a signature, which PutRom could not
            // write.
            if (rom.text)
                PutRom(sim.controller(), rom.address, rom.blocks, rom.offset, rom.text);
            else
                PutFlash(sim.controller(), rom.address, {0x55, 0x00, 4});
        }
        sim.Write();
        RaidSystem model;
        RaidController* controller = model.GetController(0);
        ASSERT_TRUE(controller);
        std::string text;
        EXPECT_EQ(controller->GetBiosVersion(text), c.found);
        // On failure the text is not compared here; the repeated call below starts with an empty
        // string and must leave it so.
        if (c.found) {
            EXPECT_EQ(text, c.version);
        }
        // The answer is kept: no second search.
        zemdev::ClearJournal();
        std::string again;
        EXPECT_EQ(controller->GetBiosVersion(again), c.found);
        EXPECT_EQ(again, c.found ? c.version : "");
        // Not finding a version is remembered too, so a controller without one is not searched at
        // each call.
        EXPECT_EQ(sim.JournalCount("zem_flash_read_buf"), 0);
        // A rebuilt model searches again.
        model.Reload();
        // The controller is fetched again, because the reload replaced the object behind the old
        // pointer.
        model.GetController(0)->GetBiosVersion(again);
        EXPECT_GT(sim.JournalCount("zem_flash_read_buf"), 0);
    }
}

// Numbers in the texts count from 1: channel 1 and device 3 on controller 0 give "1/E2/4".
TEST(RaidModel, DiskTexts) {
    using hardware::kDiskInEnclosure;
    using hardware::kDiskNumbered;
    using hardware::kDiskThreeLevel;
    struct Case {
        int channel;
        int device;
        // Decides the form. With kDiskNumbered alone the device is left out, so channel 2, device
        // 3 reads "1/3". Without it the enclosure flag changes nothing and the device is named: 0
        // is Master, 1 is Slave, anything else Unknown.
        uint32_t location;
        const char* locationText;
        // Without kDiskNumbered the name still carries the device as a number, so channel 1,
        // device 1 ends in "_2_2" where the location says Slave.
        const char* name;
    } locations[] = {
        {1, 3, kDiskNumbered | kDiskInEnclosure, "1/E2/4", "Device_1_E2_4"},
        {1, 3, kDiskNumbered | kDiskInEnclosure | kDiskThreeLevel, "1/E2/4", "Device_1_E2_4"},
        {1, 3, kDiskNumbered | kDiskThreeLevel, "1/2/4", "Device_1_2_4"},
        {2, 3, kDiskNumbered, "1/3", "Device_1_3"},
        {1, 1, 0, "1/2 Slave", "Device_1_2_2"},
        {0, 0, 0, "1/1 Master", "Device_1_1_1"},
        {3, 2, kDiskInEnclosure, "1/4 Unknown", "Device_1_4_3"},
    };
    SimulatedMachine sim;
    uint32_t id = 0x10001;
    for (const Case& c : locations) {
        hardware::Disk& d = sim.AddDisk(id++, c.channel, c.device);
        d.locationFlags = c.location;
        d.enclosure = c.channel;  // the record's channel byte either way
    }
    sim.Write();
    RaidSystem model;
    // Starts over at the first id, so that each row meets the disk made from it.
    id = 0x10001;
    for (const Case& c : locations) {
        PhysicalDisk* disk = model.FindDisk(id++);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->GetLocationText(), c.locationText);
        EXPECT_EQ(disk->GetDisplayName(), c.name);
    }
}

// Three disks with contrasting records: one with padded texts, one with sparse or unknown values,
// and one that mostly keeps the simulated defaults.
TEST(RaidModel, DiskRecordTexts) {
    SimulatedMachine sim;
    // The size is in sectors of 512 bytes: 976773168 make 500.107 billion bytes, shown as 500.10
    // GB, so the figure is cut off and not rounded.
    hardware::Disk& a = sim.AddDisk(0x10001, 0, 0, 976773168ull);
    // The spaces at both ends are removed before the serial number is joined on with a dash.
    a.model = "  WDC WD5000AAKS  ";
    a.serial = "  WD-1 ";
    a.firmware = "01.03B01";
    a.transferMode = 6;
    a.os1 = 1;
    a.os2 = 2;
    a.legacy = true;
    a.spare = true;
    // 10000 sectors are about 5 MB, too little for two decimals of a GB, hence "0.00 GB".
    hardware::Disk& b = sim.AddDisk(0x10002, 0, 1, 10000);
    b.model = "CDR";
    // With an empty serial number the model text has no dash after it.
    b.serial = "";
    // The firmware text is not trimmed: it comes back filled with spaces to eight characters.
    b.firmware = "1.0";
    b.deviceType = 2;
    b.transferMode = 17;
    b.os1 = 3;
    b.critical = true;
    // Failed wins over critical: the text is just "Disabled" and the critical bit is not reported.
    b.failed = true;
    // Model and serial number are left at the simulated defaults, where the serial number is built
    // from the id: 0x10003 is 65539.
    hardware::Disk& c = sim.AddDisk(0x10003, 1, 0, 3907029168ull);
    c.critical = true;
    c.uninitialized = true;
    sim.Write();
    RaidSystem model;
    struct Expect {
        uint32_t id;
        const char* type;
        const char* model;
        const char* serial;
        const char* firmware;
        const char* capacity;
        const char* mode;
        const char* os;
        const char* status;
        // The bits follow the words in the text: 0x42 is uninitialized, 0x2, with critical, 0x40.
        uint32_t bits;
    } expects[] = {
        {0x10001, "Hard Disk", "WDC WD5000AAKS-WD-1", "WD-1", "01.03B01", "500.10 GB", "MW DMA Mode 1", "ZEM DISK 1_2",
         "Legacy, Spare", 0x21},
        {0x10002, "CD_ROM", "CDR", "", "1.0     ", "0.00 GB", "Unknown", "", "Disabled", 0x8},
        {0x10003, "Hard Disk", "ZD500-S65539", "S65539", "1.0     ", "2.00 TB", "SATA150", "",
         "Uninitialized, Critical", 0x42},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.id);
        PhysicalDisk* disk = model.FindDisk(e.id);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->GetDeviceTypeText(), e.type);
        EXPECT_EQ(disk->GetModelText(), e.model);
        EXPECT_EQ(disk->GetSerialText(), e.serial);
        EXPECT_EQ(disk->GetFirmwareText(), e.firmware);
        EXPECT_EQ(disk->GetCapacityText(), e.capacity);
        EXPECT_EQ(disk->GetTransferModeText(), e.mode);
        EXPECT_EQ(disk->GetOsName(), e.os);
        std::string text;
        uint32_t bits = 0;
        disk->GetStatusText(text, bits, false);
        EXPECT_EQ(text, e.status);
        EXPECT_EQ(bits, e.bits);
    }
    // Free figures too small to show are stored back as 0.
    PhysicalDisk* small = model.FindDisk(0x10002);
    uint64_t free1 = small->GetRecord().disk.freeCapacity1;  // packed fields: copied, not bound
    uint64_t free2 = small->GetRecord().disk.freeCapacity2;
    EXPECT_EQ(free1, 0u);
    EXPECT_EQ(free2, 0u);
    EXPECT_EQ(small->GetFreeCapacityText1(), "0.00 GB");

    // A marked disk asked with the mark switch reads critical.
    PhysicalDisk* plain = model.FindDisk(0x10001);
    // The mark lives on the disk object and not in its record, and it counts only for callers that
    // pass true.
    plain->SetMarked();
    std::string text;
    uint32_t bits = 0;
    plain->GetStatusText(text, bits, true);
    EXPECT_EQ(text, "Legacy, Critical, Spare");
    // The 0x21 from before plus 0x40 for critical.
    EXPECT_EQ(bits, 0x61u);
    // The same marked disk without the switch: the mark is ignored, and the text is replaced, not
    // added to.
    plain->GetStatusText(text, bits, false);
    EXPECT_EQ(text, "Legacy, Spare");
    plain->ClearMarked();
    plain->GetStatusText(text, bits, true);
    EXPECT_EQ(text, "Legacy, Spare");
}

TEST(RaidModel, DiskUnplugAndOwner) {
    // Two driver versions on either side of the API change, for which owner and unplug answers
    // must be the same.
    for (uint32_t version : {0x2000001u, 0x1010001u}) {
        SCOPED_TRACE(version);
        SimulatedMachine sim;
        sim.port().version = version;
        sim.AddDisk(0x10001, 0, 0);
        sim.AddDisk(0x10002, 0, 1);
        sim.AddDisk(0x10003, 1, 0);
        sim.AddArray(0x1000001, "Mirror", 2, {0x10001, 0x10002});
        sim.Write();
        RaidSystem model;
        std::string owner;
        model.FindDisk(0x10001)->GetOwnerArrayName(owner);
        EXPECT_EQ(owner, "Mirror");
        // The string still holds "Mirror", so a disk without an owner has to clear it and not just
        // leave it alone.
        model.FindDisk(0x10003)->GetOwnerArrayName(owner);
        EXPECT_EQ(owner, "");
        // Being a member of an array blocks the unplugging, even where the driver supports it.
        EXPECT_FALSE(model.FindDisk(0x10001)->CanUnplug());
        EXPECT_TRUE(model.FindDisk(0x10003)->CanUnplug());
    }
    SimulatedMachine sim;
    // The disk is free, like the third one above, so the refusal can only come from the missing
    // driver capability.
    sim.port().caps.safeRemoval = false;
    sim.AddDisk(0x10001, 0, 0);
    sim.Write();
    RaidSystem model;
    EXPECT_FALSE(model.FindDisk(0x10001)->CanUnplug());
}

}  // namespace
}  // namespace engine
