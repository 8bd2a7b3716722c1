// The device filters over one asymmetric machine: two controllers that may
// not share arrays, a JBOD and a RAID 5 on the first, a RAID 1/0 on the
// second, and loose disks of telling sizes and states around them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/events/device_texts.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/device_filter.h"
#include "tests/engine/raid_fixture.h"

namespace {

using engine::RaidArray;
using engine::RaidDevice;
using engine::RaidSystem;
using pages::DeviceFilter;
using testing_support::SimulatedMachine;

// Checks which disks and arrays the device filters collect from one simulated machine.
// BuildMachine lays out the disks and arrays, a case may alter them, Write hands them on, and a
// RaidSystem built afterwards walks its devices through a filter. The table test keeps small
// factories instead of finished filters, because a filter may need an array that can only be
// looked up once the model exists. Results are compared as id lists in walk order, so a wrong
// order or a device listed twice fails just as a missing one does.
constexpr uint32_t D(int n) { return 0x10000u + static_cast<uint32_t>(n); }

constexpr uint32_t kJbod = 0x1000001;   // D1 (full) and D2
constexpr uint32_t kRaid5 = 0x1000002;  // D3, D4, D5 (full); one member takes 2,000,000 sectors
constexpr uint32_t kRaid10 = 0x1000003;  // over kMirror1 (D6, D7) and kMirror2 (D8, D9)
constexpr uint32_t kMirror1 = 0x1000004;
constexpr uint32_t kMirror2 = 0x1000005;
// The first of four consecutive ids, 0x1000011 to 0x1000014, which the loop at the end of
// BuildMachine hands out.
constexpr uint32_t kSmallJbods = 0x1000011;  // four JBODs over D22 and D23

void BuildMachine(SimulatedMachine& sim) {
    sim.port().caps.maxControllers = 2;
    // Cases that set this to true, or maxControllers to 1, expect the disks of the other
    // controller to be offered as well.
    sim.port().caps.crossController = false;
    sim.controller().channels.resize(16);
    // The channels are resized first so that the copy starts with 16 too. controller(1) can be
    // used only after this line.
    sim.port().controllers.push_back(sim.controller());
    sim.controller(1).product = "Stellarray 3520 second";

    sim.AddDisk(D(1), 0, 0, 1000000);
    // The JBOD takes 1,000,000 sectors of D2 and leaves 2,000,000, exactly one RAID 5 member, so
    // D2 still counts as a replacement.
    sim.AddDisk(D(2), 1, 0, 3000000);
    sim.AddDisk(D(3), 2, 0, 4000000);
    sim.AddDisk(D(4), 3, 0, 4000000);
    sim.AddDisk(D(5), 4, 0, 2000000);
    sim.AddDisk(D(10), 5, 0, 2000000);  // exactly one RAID 5 member
    sim.AddDisk(D(11), 6, 0, 1999999);  // one sector less
    sim.AddDisk(D(12), 7, 0, 1954138);  // too small for the spare pool
    sim.AddDisk(D(13), 8, 0, 1954139);  // just large enough
    // A spare is offered for arrays and as a replacement, but it is missing from the free disks.
    sim.AddDisk(D(14), 9, 0, 4000000).spare = true;
    // D15 has ample room, yet it appears in no expected list because it has failed.
    sim.AddDisk(D(15), 10, 0, 4000000).failed = true;
    sim.AddDisk(D(22), 11, 0, 4000000).uninitialized = true;
    sim.AddDisk(D(23), 12, 0, 4000000);
    sim.AddDisk(D(24), 13, 0, 4000000).locationFlags |= hardware::kDiskNoSparePool;
    // Channels start again on the second controller: D6 to D9 get 0 to 3 (n - 6), D20 and D21 get
    // 4 and 5 (n - 16).
    for (int n : {6, 7, 8, 9, 20, 21}) sim.AddDisk(D(n), n == 20 || n == 21 ? n - 16 : n - 6, 0, 3000000).controller = 1;
    // Legacy is the one difference that matters between D20 and D21: D21 is offered even for
    // arrays on controller 0, while D20 is held back by its controller.
    sim.disk(D(21))->legacy = true;

    sim.AddArray(kJbod, "Jbod", hardware::kJbod, {D(1), D(2)}, 2000000).memberSectors = 1000000;
    sim.AddArray(kRaid5, "Five", hardware::kRaid5, {D(3), D(4), D(5)}, 4000000).memberSectors = 2000000;
    // The top array names its mirrors by id before they are added; the parent links back to it can
    // be set only once both mirrors exist.
    auto& top = sim.AddArray(kRaid10, "Ten", hardware::kRaid0, {kMirror1, kMirror2}, 2000000);
    top.twoLevel = true;
    // Each mirror disk keeps 3,000,000 - 1,000,000 = 2,000,000 sectors free, just enough for a
    // RAID 5 member once arrays may span controllers.
    sim.AddArray(kMirror1, "Ten-1", hardware::kRaid1, {D(6), D(7)}, 1000000).memberSectors = 1000000;
    sim.AddArray(kMirror2, "Ten-2", hardware::kRaid1, {D(8), D(9)}, 1000000).memberSectors = 1000000;
    sim.array(kMirror1)->parent = kRaid10;
    sim.array(kMirror2)->parent = kRaid10;
    // Four arrays use up the array slots of D22 and D23 but only 400,000 of their 4,000,000
    // sectors. So D23 is refused for a further array yet accepted as a replacement, and D22 is
    // offered to new arrays only because it is uninitialised.
    for (uint32_t i = 0; i < 4; ++i)
        sim.AddArray(kSmallJbods + i, "Small", hardware::kJbod, {D(22), D(23)}, 200000).memberSectors = 100000;
}

// Keeps the order and any repeats of the filter's list; sorting or removing doubles here would
// hide errors the tests are meant to catch.
std::vector<uint32_t> Ids(const DeviceFilter& filter) {
    std::vector<uint32_t> ids;
    for (const RaidDevice* device : filter.GetDevices()) ids.push_back(device->GetDeviceId());
    return ids;
}

std::vector<uint32_t> DiskIds(std::initializer_list<int> numbers) {
    std::vector<uint32_t> ids;
    for (int n : numbers) ids.push_back(D(n));
    return ids;
}

using Factory = std::function<std::unique_ptr<DeviceFilter>(RaidSystem&)>;

// For filters built from a target array. A single of -1 leaves both controllers in play, while 0
// is a real controller index, hence the test for >= 0.
template <typename Filter>
Factory WithTarget(uint32_t target, int single = -1) {
    // Captures by value, since the factory is stored in the case table and runs long after this
    // function has returned.
    return [=](RaidSystem& model) {
        auto filter = std::make_unique<Filter>(model.FindArray(target));
        if (single >= 0) {
            filter->SetControllerIndex(single);
            filter->SetSingleController(true);
        }
        return filter;
    };
}

// A target of 0 becomes a null array, which asks for disks for a new array; destination is the
// RAID level they are wanted for.
Factory Addable(uint32_t target, int destination, int single = -1) {
    return [=](RaidSystem& model) {
        auto filter = std::make_unique<pages::AddableDiskFilter>(target ? model.FindArray(target) : nullptr,
                                                                 destination);
        if (single >= 0) {
            filter->SetControllerIndex(single);
            filter->SetSingleController(true);
        }
        return filter;
    };
}

Factory Free(int single = -1) {
    return [=](RaidSystem&) {
        auto filter = std::make_unique<pages::FreeDiskFilter>();
        if (single >= 0) {
            filter->SetControllerIndex(single);
            filter->SetSingleController(true);
        }
        return filter;
    };
}

// For filters built from flag masks alone, so the model passed in is not needed.
template <typename Filter>
Factory Masked(uint32_t include, uint32_t exclude) {
    return [=](RaidSystem&) { return std::make_unique<Filter>(include, exclude); };
}

// The mask rows are easy to misread. MaskedDiskFilter drops D12 as too small but keeps D24, while
// MaskedFreeDiskFilter does the reverse. MaskedDiskFilter also lists D22 and D21 whatever the
// include mask says, whereas MaskedDeviceFilter goes by the flags alone and returns just D22 for
// 0x10000.
TEST(DeviceFilters, DisksOfferedForEachPurpose) {
    using Change = std::function<void(SimulatedMachine&)>;
    const Change same = [](SimulatedMachine&) {};
    struct Case {
        const char* name;
        Change change;
        Factory make;
        std::vector<uint32_t> expected;
    } cases[] = {
        // Free disks: no spares, no members; uninitialised and legacy ones in any case.
        {"free disks", same, Free(), DiskIds({10, 11, 12, 13, 22, 24, 20, 21})},
        {"free disks of controller 0", same, Free(0), DiskIds({10, 11, 12, 13, 22, 24})},
        {"free disks of controller 1", same, Free(1), DiskIds({20, 21})},
        {"a legacy member is free", [](SimulatedMachine& s) { s.disk(D(9))->legacy = true; }, Free(1),
         DiskIds({9, 20, 21})},
        {"a legacy member of another controller is not", [](SimulatedMachine& s) { s.disk(D(9))->legacy = true; },
         Free(0), DiskIds({10, 11, 12, 13, 22, 24})},

        // Disks for a new array: room on the disk and a free fourth array slot.
        {"addable to a new array", same, Addable(0, hardware::kRaid5),
         DiskIds({2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 6, 7, 8, 9, 20, 21})},
        // A JBOD of two into RAID 5: its full member is of no use, and the
        // second controller is out of reach.
        {"JBOD into RAID 5", same, Addable(kJbod, hardware::kRaid5),
         DiskIds({2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 21})},
        {"JBOD into JBOD", same, Addable(kJbod, hardware::kJbod),
         DiskIds({1, 2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 21})},
        {"RAID 5 into JBOD", same, Addable(kRaid5, hardware::kJbod),
         DiskIds({2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 21})},
        {"RAID 5 into RAID 5", same, Addable(kRaid5, hardware::kRaid5),
         DiskIds({2, 3, 4, 5, 10, 11, 12, 13, 14, 22, 24, 21})},
        // A member array as target stands for its RAID 1/0 on controller 1.
        {"RAID 1/0 by its member", same, Addable(kMirror1, hardware::kRaid0), DiskIds({22, 6, 7, 8, 9, 20, 21})},
        {"RAID 1/0 on controller 1 only", same, Addable(kMirror1, hardware::kRaid0, 1),
         DiskIds({6, 7, 8, 9, 20, 21})},
        {"RAID 1/0 when arrays may span", [](SimulatedMachine& s) { s.port().caps.crossController = true; },
         Addable(kMirror1, hardware::kRaid0), DiskIds({2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 6, 7, 8, 9, 20, 21})},
        {"RAID 1/0 with one controller", [](SimulatedMachine& s) { s.port().caps.maxControllers = 1; },
         Addable(kMirror1, hardware::kRaid0), DiskIds({2, 3, 4, 10, 11, 12, 13, 14, 22, 24, 6, 7, 8, 9, 20, 21})},

        // Replacements need room for one member of the top-level array.
        {"replacements for the RAID 5", same, WithTarget<pages::ReplacementDiskFilter>(kRaid5),
         DiskIds({2, 10, 14, 22, 23, 24, 21})},
        {"replacements when arrays may span", [](SimulatedMachine& s) { s.port().caps.crossController = true; },
         WithTarget<pages::ReplacementDiskFilter>(kRaid5), DiskIds({2, 10, 14, 22, 23, 24, 6, 7, 8, 9, 20, 21})},
        {"no replacement for a disabled array",
         [](SimulatedMachine& s) {
             // One failed member would only make the RAID 5 critical; the second disables it, and
             // then just the uninitialised D22 and the legacy D21 remain.
             s.disk(D(3))->failed = true;
             s.disk(D(4))->failed = true;
         },
         WithTarget<pages::ReplacementDiskFilter>(kRaid5), DiskIds({22, 21})},
        {"large enough for a RAID 5 member", same, WithTarget<pages::MinCapacityDiskFilter>(kRaid5),
         DiskIds({10, 22, 24, 20, 21})},
        {"large enough on controller 0", same, WithTarget<pages::MinCapacityDiskFilter>(kRaid5, 0),
         DiskIds({10, 22, 24})},

        // Spare-pool candidates.
        {"spare candidates", same, Masked<pages::MaskedDiskFilter>(0, 0x80000001u),
         DiskIds({2, 3, 4, 10, 11, 13, 22, 24, 6, 7, 8, 9, 20, 21})},
        {"spares to take back", same, Masked<pages::MaskedDiskFilter>(0x80000000u, 0), DiskIds({14, 22, 21})},
        {"free spare candidates", same, Masked<pages::MaskedFreeDiskFilter>(0, 0x80000001u),
         DiskIds({10, 11, 12, 13, 20, 21})},
        {"disks by their flags", same, Masked<pages::MaskedDeviceFilter>(0x10000, 0), DiskIds({22})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        BuildMachine(sim);
        // The change has to come before Write, and the model after it, because the model is built
        // from what Write has stored. The factory comes last, as it looks up its target in the
        // model.
        c.change(sim);
        sim.Write();
        RaidSystem model;
        std::unique_ptr<DeviceFilter> filter = c.make(model);
        model.VisitDisks(*filter);
        EXPECT_EQ(Ids(*filter), c.expected);
    }
}

// A disk that passes the masks and is uninitialised too, or a walk made
// twice, still lists each disk once.
TEST(DeviceFilters, SpareCandidatesAreListedOnce) {
    SimulatedMachine sim;
    BuildMachine(sim);
    // D10 passes the masks already, so the flag gives it a second reason to be listed. The
    // expected list is the one of the "spare candidates" case, unchanged.
    sim.disk(D(10))->uninitialized = true;
    sim.Write();
    RaidSystem model;
    pages::MaskedDiskFilter filter(0, 0x80000001u);
    model.VisitDisks(filter);
    model.VisitDisks(filter);
    EXPECT_EQ(Ids(filter), DiskIds({2, 3, 4, 10, 11, 13, 22, 24, 6, 7, 8, 9, 20, 21}));
}

TEST(DeviceFilters, ArraysByTheirStatus) {
    SimulatedMachine sim;
    BuildMachine(sim);
    sim.disk(D(3))->failed = true;  // the RAID 5 turns critical
    sim.Write();
    RaidSystem model;
    pages::MaskedDeviceFilter critical(engine::kArrayCritical, 0);
    model.VisitArrays(critical);
    EXPECT_EQ(Ids(critical), (std::vector<uint32_t>{kRaid5}));
    // An include mask of 0 demands nothing, so the exclude mask alone decides. The two mirrors are
    // missing from the result because the walk yields their RAID 1/0 in their place.
    pages::MaskedDeviceFilter healthy(0, engine::kArrayCritical | engine::kArrayDisabled);
    model.VisitArrays(healthy);
    EXPECT_EQ(Ids(healthy),
              (std::vector<uint32_t>{kJbod, kRaid10, kSmallJbods, kSmallJbods + 1, kSmallJbods + 2, kSmallJbods + 3}));
}

// The model's answer agrees with the one read from the records, for every
// device the model holds, members and sub-arrays included.
TEST(DeviceFilters, ControllerIndexOfEveryDevice) {
    SimulatedMachine sim;
    BuildMachine(sim);
    // A member id of 0 marks a missing member, for which the model supplies a placeholder.
    sim.AddArray(0x1000020, "Holes", hardware::kRaid5, {0, D(10), D(11)});
    sim.Write();
    RaidSystem model;
    std::vector<const RaidDevice*> devices;
    for (int i = 0; i < model.GetDiskCount(); ++i) devices.push_back(model.GetDisk(i));
    for (int i = 0; i < model.GetArrayCount(); ++i) devices.push_back(model.GetArrayEntry(i));
    for (int i = 0; i < model.GetSubArrayCount(); ++i) devices.push_back(model.GetSubArray(i));
    for (const RaidDevice* device : devices) {
        SCOPED_TRACE(device->GetDeviceId());
        EXPECT_EQ(pages::GetDeviceControllerIndex(device), engine::GetDeviceController(device->GetDeviceId()));
    }
    EXPECT_EQ(pages::GetDeviceControllerIndex(model.FindArray(kRaid10)), 1);
    EXPECT_EQ(pages::GetDeviceControllerIndex(model.FindArray(kJbod)), 0);
    // The offline placeholder of the missing member has none.
    const RaidArray* holes = model.FindArray(0x1000020);
    // Stops the test here on a null pointer, since the next lines dereference it.
    ASSERT_NE(holes, nullptr);
    EXPECT_EQ(pages::GetDeviceControllerIndex(holes->GetMember(0)), -1);
    // The array still belongs to controller 0, so the answer cannot simply be taken from its first
    // member, which has none.
    EXPECT_EQ(pages::GetDeviceControllerIndex(holes), 0);
}

// The task filters offer the member arrays of a RAID 1/0, never the RAID
// 1/0 itself (its record says RAID 0; the model's kind says RAID 1/0); a
// running verify is no obstacle to a scheduled one.
TEST(DeviceFilters, ArraysATaskMayVerifyOrRebuild) {
    SimulatedMachine sim;
    BuildMachine(sim);
    sim.array(kRaid5)->verify.active = sim.array(kRaid5)->verify.running = true;
    sim.array(kMirror2)->extraStatus = engine::kArrayDegraded;  // waits for its rebuild
    sim.Write();
    RaidSystem model;
    ASSERT_EQ(model.FindArray(kRaid10)->GetArrayKind(), engine::kKindRaid10);
    pages::VerifiableArrayFilter verifiable;
    model.VisitArrays(verifiable);
    EXPECT_EQ(Ids(verifiable), (std::vector<uint32_t>{kRaid5, kMirror1}));
    pages::RebuildableArrayFilter rebuildable;
    model.VisitArrays(rebuildable);
    EXPECT_EQ(Ids(rebuildable), (std::vector<uint32_t>{kMirror2}));
}

}  // namespace
