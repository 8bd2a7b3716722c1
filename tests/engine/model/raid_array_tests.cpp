// Arrays of the model over the simulated controller: texts, offers, members,
// member capacities, lookups through transform destinations, the progress
// history, and the model rebuilt and walked from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/locks.h"
#include "engine/model/device_visitor.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"

namespace engine {
namespace {

using testing_support::SimulatedMachine;

// One bit per offer, so a whole set of answers compares as one number: kStop | kVerAny is 16 + 128
// = 144.
constexpr uint32_t kDel = 1, kRen = 2, kReb = 4, kAdd = 8, kStop = 16, kInit = 32, kVer = 64, kVerAny = 128,
                   kTrans = 256, kUnplug = 512;

// Asks each Can method once and packs the answers. CanVerify has two bits because its argument
// changes the result: status 0x100 on a RAID 5 gives kVerAny without kVer.
uint32_t Offers(RaidArray& a) {
    return (a.CanDelete() ? kDel : 0u) | (a.CanRename() ? kRen : 0u) | (a.CanRebuild() ? kReb : 0u) |
           (a.CanAddDisk() ? kAdd : 0u) | (a.CanStop() ? kStop : 0u) | (a.CanInitialize() ? kInit : 0u) |
           (a.CanVerify(false) ? kVer : 0u) | (a.CanVerify(true) ? kVerAny : 0u) |
           (a.CanTransform() ? kTrans : 0u) | (a.CanUnplug() ? kUnplug : 0u);
}

// One two-level array (type code 1 over arrays of subType) with its subs.
void AddTwoLevel(SimulatedMachine& sim, uint32_t id, uint32_t extra, int subType, std::vector<uint32_t> subExtra) {
    std::vector<uint32_t> subs;
    // Members are numbered straight after the parent: 0x1000100 with two entries in subExtra gets
    // 0x1000101 and 0x1000102. The caller must leave those ids unused.
    for (size_t i = 0; i < subExtra.size(); ++i) subs.push_back(id + 1 + static_cast<uint32_t>(i));
    hardware::Array& top = sim.AddArray(id, "Top" + std::to_string(id & 0xFF), 1, subs);
    top.twoLevel = true;
    top.extraStatus = extra;
    for (size_t i = 0; i < subs.size(); ++i) {
        hardware::Array& sub = sim.AddArray(subs[i], "", subType, sim.NewDisks(2));
        // The link is stored on both sides: the parent lists the member ids, and each member names
        // its parent.
        sub.parent = id;
        sub.extraStatus = subExtra[i];
    }
}

// Compares the full offer set, so an offer too many fails just like a missing one. Rows that
// differ in one respect show the rule: status 0x2 offers a rebuild on type 3 but not on type 1,
// and 0x8 on type 3 brings kAdd while it takes away renaming and verifying.
TEST(RaidArrays, OffersByStatusAndLevel) {
    struct Case {
        uint32_t id;
        int type;
        uint32_t status;
        uint32_t offers;
    } plain[] = {
        {0x1000001, 3, 0, kDel | kRen | kVer | kVerAny | kTrans | kUnplug},
        {0x1000002, 3, 0x2, kDel | kRen | kReb | kTrans | kUnplug},
        {0x1000003, 3, 0x8, kDel | kAdd | kTrans | kUnplug},
        {0x1000004, 3, 0x6, kStop},
        {0x1000005, 3, 0x100, kStop | kVerAny},
        {0x1000006, 4, 0x200A, kDel | kReb | kAdd | kTrans | kUnplug},
        {0x1000007, 4, 0x2008, kDel | kAdd | kVer | kVerAny | kTrans | kUnplug},
        {0x1000008, 2, 0x1000, kDel | kRen | kInit | kTrans | kUnplug},
        {0x1000009, 1, 0x800, kDel | kRen},
        {0x100000A, 7, 0x1, kDel | kUnplug},
        {0x100000B, 3, 0x1004, kStop},
        {0x100000C, 5, 0x2, kDel | kRen | kReb | kTrans | kUnplug},
        {0x100000D, 3, 0x1200, kStop},
        {0x100000E, 2, 0x400, kVerAny},
        {0x100000F, 1, 0x2, kDel | kRen | kTrans | kUnplug},
    };
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    for (const Case& c : plain) sim.AddArray(c.id, "A", c.type, sim.NewDisks(2)).extraStatus = c.status;
    // An expanding array that is its own transform source may be stopped.
    hardware::Array& source = sim.AddArray(0x1000010, "Src", 2, sim.NewDisks(2));
    // The same status without a transform source, 0x100000E above, offers only kVerAny; naming
    // itself as source adds kStop.
    source.extraStatus = 0x400;
    source.transformSource = 0x1000010;
    // Two-level arrays and their members: the member offers follow the parent.
    AddTwoLevel(sim, 0x1000100, 0, 2, {0, 0x1004});
    // Parent status 0x400 silences the member: its 0x2 would offer a rebuild, as it does under the
    // idle parent 0x1000300, but here it offers nothing. Parent status 0x1 has the same effect in
    // 0x1000400.
    AddTwoLevel(sim, 0x1000200, 0x400, 2, {0x2});
    AddTwoLevel(sim, 0x1000300, 0, 2, {0x2});
    AddTwoLevel(sim, 0x1000400, 0x1, 2, {0x2});
    AddTwoLevel(sim, 0x1000500, 0x4, 2, {0});
    AddTwoLevel(sim, 0x1000600, 0x1004, 2, {0});
    // The simulated state is written out before a model is built on it; later changes in these
    // tests keep that order.
    sim.Write();
    RaidSystem model;
    for (const Case& c : plain) {
        RaidArray* a = model.FindArray(c.id);
        // ASSERT ends the test before a null pointer is used, while the EXPECT below lets the
        // remaining rows run. The id is printed because the rows share one failure location.
        ASSERT_TRUE(a) << std::hex << c.id;
        EXPECT_EQ(Offers(*a), c.offers) << std::hex << c.id;
    }
    EXPECT_EQ(Offers(*model.FindArray(0x1000010)), kStop | kVerAny);
    // Member 0x1000102 has status 0x1004 and offers nothing, although the plain array 0x100000B
    // offers kStop for it. Among two-level arrays kStop appears on the parent, as with 0x1000600.
    struct Nested {
        uint32_t id;
        uint32_t offers;
    } nested[] = {
        {0x1000100, kDel | kRen | kTrans | kUnplug}, {0x1000101, kVer | kVerAny}, {0x1000102, 0},
        {0x1000200, 0},                              {0x1000201, 0},
        {0x1000300, kDel | kRen | kTrans | kUnplug}, {0x1000301, kReb},
        {0x1000400, kDel | kUnplug},                 {0x1000401, 0},
        {0x1000500, 0},                              {0x1000600, kStop},
    };
    for (const Nested& n : nested) {
        RaidArray* a = model.FindArray(n.id);
        ASSERT_TRUE(a) << std::hex << n.id;
        EXPECT_EQ(Offers(*a), n.offers) << std::hex << n.id;
    }

    // Below interface level 2 arrays are neither transformed nor unplugged.
    sim.port().version = 0x1010001;
    sim.Write();
    RaidSystem legacy;
    // The first row of the table again, less kTrans and kUnplug.
    EXPECT_EQ(Offers(*legacy.FindArray(0x1000001)), kDel | kRen | kVer | kVerAny);
}

// Feeds raw codes in and compares the texts, once with valid cache policy masks and once without.
// Stripe code n reads as 2^(n-1) kilobytes, so 1 is 1k and 7 is 64k. Codes outside the known
// range, sector size 9 and cache 3, give an empty text.
TEST(RaidArrays, TypeStripeSectorAndCacheTexts) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    for (uint32_t i = 0; i < 6; ++i) sim.AddDisk(0x10001 + i, static_cast<int>(i % 4), static_cast<int>(i / 4));
    struct Case {
        uint32_t id;
        int type;
        std::vector<uint32_t> members;
        int stripe;
        int sectorSize;
        int cache;
        const char* typeText;
        int kind;
        // Empty for the plain mirror 0x1000003 even though its stripe code is 7, but "32k" for the
        // mirror over RAID 0 arrays, 0x1000030.
        const char* stripeText;
        const char* sectorText;
        const char* cacheValid;    // masks valid
        // Without masks the RAID level decides: RAID 3, 5, 6 and 5/0 still show the policy, the
        // other kinds show nothing, not even "None".
        const char* cacheInvalid;  // masks missing
    } cases[] = {
        {0x1000001, 3, {0x10001, 0x10002, 0x10003}, 7, 3, 1, "RAID 5", 3, "64k", "4K", "Write Through", "Write Through"},
        {0x1000002, 1, {0x10004, 0x10005}, 1, 0, 0, "RAID 0", 1, "1k", "512B", "None", ""},
        {0x1000003, 2, {0, 0x10006}, 7, 1, 2, "RAID 1", 2, "", "1K", "Write Back", ""},
        {0x1000004, 7, {}, 7, 2, 3, "JBOD", 7, "", "2K", "", ""},
        {0x1000005, 4, {}, 4, 9, 2, "RAID 6", 4, "8k", "", "Write Back", "Write Back"},
        {0x1000006, 5, {}, 3, 0, 2, "RAID 3", 5, "4k", "512B", "Write Back", "Write Back"},
        {0x1000007, 6, {}, 7, 0, 0, "Unknown", 6, "", "512B", "None", ""},
        {0x1000008, 0, {}, 7, 0, 0, "Unknown", 0, "", "512B", "None", ""},
        // RAID 0 over arrays: the first present member decides.
        {0x1000010, 1, {0, 0x1000011, 0x1000012}, 5, 0, 2, "RAID 5/0", 10, "16k", "512B", "Write Back", "Write Back"},
        {0x1000020, 1, {0x1000021, 0x1000022}, 6, 0, 1, "RAID 1/0", 8, "32k", "512B", "Write Through", ""},
        {0x1000030, 2, {0x1000031, 0x1000032}, 6, 0, 1, "RAID 0/1", 9, "32k", "512B", "Write Through", ""},
    };
    for (const Case& c : cases) {
        hardware::Array& a = sim.AddArray(c.id, "N" + std::to_string(c.id & 0xFF), c.type, c.members);
        a.stripe = c.stripe;
        a.sectorSize = c.sectorSize;
        a.cache = c.cache;
        // In this table the kinds from 8 up are the two-level ones, so the expected kind also
        // drives the setup.
        a.twoLevel = c.kind >= 8;
        // Kind 10 is built over RAID 5, 8 over RAID 1 and 9 over RAID 0. Plain arrays have no
        // array members, so the value is not used for them.
        int subType = c.kind == 10 ? 3 : c.kind == 8 ? 2 : 1;
        for (uint32_t m : c.members) {
            // Lower ids are disks added above, or 0 for an empty slot; only array ids need a
            // record here.
            if (m < 0x1000000) continue;
            hardware::Array& sub = sim.AddArray(m, "", subType, subType == 2 ? sim.NewDisks(2) : std::vector<uint32_t>{});
            sub.parent = c.id;
            // Set apart from the parent's policy: under 0x1000010 the parent has 2 and its member
            // 1, so the check on 0x1000011 below shows that the member's own value is read.
            sub.cache = 1;
        }
    }
    sim.Write();
    // The order matters: the second pass clears the masks in the simulator, and nothing puts them
    // back.
    for (bool masksValid : {true, false}) {
        SCOPED_TRACE(masksValid ? "masks valid" : "masks missing");
        // The entry with code 3 keeps 0x6, yet the model must report the masks as not valid, so
        // one nonzero mask is not enough.
        if (!masksValid) {
            // Types without any cache policy for the plain levels.
            for (auto& t : sim.port().caps.types) t.cachePolicies = t.code == 3 ? 0x6 : 0;
            sim.Write();
        }
        RaidSystem model;
        ASSERT_EQ(model.cachePolicyMasksValid, masksValid);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            RaidArray* a = model.FindArray(c.id);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->GetRaidTypeText(), c.typeText);
            EXPECT_EQ(a->GetArrayKind(), c.kind);
            EXPECT_EQ(a->GetStripeText(), c.stripeText);
            EXPECT_EQ(a->GetSectorSizeText(), c.sectorText);
            EXPECT_EQ(a->GetCachePolicyText(), masksValid ? c.cacheValid : c.cacheInvalid);
        }
        // A RAID 5 member of a RAID 5/0 shows a policy only from the masks.
        RaidArray* member = model.FindArray(0x1000011);
        ASSERT_TRUE(member);
        EXPECT_EQ(member->GetCachePolicyText(), masksValid ? "Write Through" : "");
    }
    // Without the sector-size capability there is no sector text.
    sim.port().caps.sectorSize = false;
    sim.Write();
    RaidSystem model;
    // The same array read "4K" in both passes above; its sector code has not changed.
    EXPECT_EQ(model.FindArray(0x1000001)->GetSectorSizeText(), "");
}

// Each status is read at two interface versions. Rows one and two differ only in type: for 0xE
// type 4 adds the rebuild to "Critical" at the newer version, type 3 does not. Status 0x1202 reads
// as critical at the newer version and as initializing at the older.
TEST(RaidArrays, StatusTextThroughTheModel) {
    struct Case {
        uint32_t id;
        int type;
        uint32_t status;
        const char* level3;
        const char* level1;
    } cases[] = {
        {0x1000001, 4, 0xE, "Critical, Rebuilding 40%", "Critical"},
        {0x1000002, 3, 0xE, "Critical", "Critical"},
        {0x1000003, 3, 0x1202, "Critical", "Initializing (Foreground) 40%"},
        {0x1000004, 2, 0x100, "Verifying 40%", "Verifying 40%"},
        {0x1000005, 3, 0, "Normal", "Normal"},
    };
    SimulatedMachine sim;
    for (const Case& c : cases) {
        hardware::Array& a = sim.AddArray(c.id, "S", c.type, sim.NewDisks(2));
        a.extraStatus = c.status;
        // Active for the row with status 0 too, which must still read "Normal": the text follows
        // the status bits, not the build record alone.
        a.build.active = true;
        // Progress counts hundredths of a percent. 4057 is 40.57% and shows as 40%, cut and not
        // rounded up.
        a.build.progress = 4057;
    }
    for (uint32_t version : {0x2000001u, 0x1010001u}) {
        sim.port().version = version;
        sim.Write();
        RaidSystem model;
        for (const Case& c : cases) {
            RaidArray* a = model.FindArray(c.id);
            ASSERT_TRUE(a);
            std::string text;
            uint32_t bits = 0;
            a->GetStatusText(text, bits, false);
            EXPECT_EQ(text, version > 0x2000000 ? c.level3 : c.level1) << std::hex << c.id;
        }
        // An array marked itself reads critical when asked with the switch.
        RaidArray* normal = model.FindArray(0x1000005);
        // The qualified call skips the array's own SetMarked, which marks the members and leaves
        // the array unmarked. The mark needs no clearing, since the model ends with this pass of
        // the loop.
        normal->RaidDevice::SetMarked();
        std::string text;
        uint32_t bits = 0;
        normal->GetStatusText(text, bits, true);
        EXPECT_EQ(text, "Critical");
        EXPECT_EQ(bits, 0x40u);
        // The mark is still set; only the switch differs, so the plain text must come back.
        normal->GetStatusText(text, bits, false);
        EXPECT_EQ(text, "Normal");
    }
}

// With 42 members the positions run past 31, so a mask held or shifted in 32 bits would go wrong
// from member 32 on.
TEST(RaidArrays, MarkingFollowsTheMemberMask) {
    SimulatedMachine sim;
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < 42; ++i) {
        sim.AddDisk(0x10001 + i, static_cast<int>(i % 4), static_cast<int>(i / 4));
        members.push_back(0x10001 + i);
    }
    // Member 40, id 0x10029, is the one that SetMarked must leave out. It lies beyond the first
    // 32, which tests the upper half of the mask as well.
    sim.disk(0x10001 + 40)->failed = true;
    sim.AddArray(0x1000001, "Wide", 7, members);
    sim.Write();
    RaidSystem model;
    RaidArray* a = model.FindArray(0x1000001);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->GetMemberCount(), 42);
    a->SetMarked();
    // Marking an array passes the mark to its members; the array itself stays unmarked.
    EXPECT_FALSE(a->IsMarked());
    for (int i = 0; i < 42; ++i) EXPECT_EQ(a->GetMember(i)->IsMarked(), i != 40) << i;
    a->ClearMarked();
    for (int i = 0; i < 42; ++i) EXPECT_FALSE(a->GetMember(i)->IsMarked()) << i;
    // One past the last index gives null, not an error.
    EXPECT_EQ(a->GetMember(42), nullptr);
    EXPECT_EQ(a->FindMember(0x10001 + 41), a->GetMember(41));
    // Disks are the model's own objects.
    EXPECT_EQ(a->GetMember(3), model.FindDisk(0x10004));
}

TEST(RaidArrays, MemberCapacities) {
    // Too large for 32 bits, so a narrowed intermediate result shows up in the rows that use it.
    constexpr uint64_t kBig = 0x200000000ull;  // 2^33 sectors
    // The divisor follows the level: all members for type 1, one fewer for types 3 and 5, two
    // fewer for type 4, and none for type 2. Division drops the remainder: 1000000000 / (4 - 1) =
    // 333333333. A divisor of zero leaves the capacity at 0.
    struct Case {
        uint32_t id;
        int type;
        int members;        // disks, or sub-arrays for two-level types
        int missing;        // member slots whose disk does not exist
        uint32_t status;
        uint64_t capacity;
        uint64_t expect;
        bool disabled;
    } cases[] = {
        {0x1000001, 3, 4, 0, 0, 1000000000ull, 333333333ull, false},
        {0x1000002, 3, 5, 1, 0, 1200000000ull, 300000000ull, false},   // one member gone: C / (m - 1)
        {0x1000003, 3, 5, 0, 0x8, 1200000000ull, 240000000ull, false},  // critical, none disabled: C / m
        {0x1000004, 5, 4, 0, 0, 900, 300, false},
        {0x1000005, 3, 1, 0, 0, 1000, 0, false},                        // n - 1 = 0: left unset
        {0x1000006, 4, 4, 0, 0, 1000000000ull, 500000000ull, false},
        {0x1000007, 4, 2, 0, 0, 1000, 0, false},                        // n - 2 = 0
        {0x1000008, 1, 3, 0, 0, 999, 333, false},
        {0x1000009, 1, 0, 0, 0, 999, 0, false},
        {0x100000A, 2, 2, 0, 0, 5000000000ull, 5000000000ull, false},   // past 32 bits
        {0x100000B, 3, 5, 0, 0, 4 * kBig, kBig, false},
        {0x100000C, 7, 3, 0, 0, 3000, 0, false},
        {0x100000D, 2, 2, 0, 0x1, 3000, 0, true},
    };
    SimulatedMachine sim;
    // Runs on across all arrays and moves only for real disks, so no two arrays share one.
    uint32_t disk = 0x10001;
    for (const Case& c : cases) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < c.members; ++i) {
            // Missing members take the first slots, which is why the placeholder is looked for at
            // index 0 below. No disk is ever added under 0x1FFFF.
            if (i < c.missing) {
                ids.push_back(0x1FFFF);
                continue;
            }
            sim.AddDisk(disk, static_cast<int>(disk % 4), 0, 2 * kBig);
            ids.push_back(disk++);
        }
        hardware::Array& a = sim.AddArray(c.id, "C", c.type, ids, c.capacity);
        a.extraStatus = c.status;
    }
    // RAID 5/0 of two RAID 5 arrays of three disks: C / (2 x (3 - 1)).
    sim.AddArray(0x1000100, "R50", 1, {0x1000101, 0x1000102}, 4000).twoLevel = true;
    for (uint32_t sub : {0x1000101u, 0x1000102u}) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < 3; ++i) {
            sim.AddDisk(disk, 0, 0);
            ids.push_back(disk++);
        }
        sim.AddArray(sub, "", 3, ids).parent = 0x1000100;
    }
    // RAID 0/1 of two RAID 0 arrays: C / 2.
    sim.AddArray(0x1000200, "R01", 2, {0x1000201, 0x1000202}, 4000).twoLevel = true;
    sim.AddArray(0x1000201, "", 1, {}).parent = 0x1000200;
    sim.AddArray(0x1000202, "", 1, {}).parent = 0x1000200;
    // RAID 5/0 whose first member is missing: nothing to divide by.
    sim.AddArray(0x1000300, "R50b", 1, {0, 0x1000302}, 4000).twoLevel = true;
    sim.AddArray(0x1000302, "", 3, {}).parent = 0x1000300;
    sim.port().caps.maxControllers = 2;
    sim.Write();
    RaidSystem model;
    for (const Case& c : cases) {
        RaidArray* a = model.FindArray(c.id);
        ASSERT_TRUE(a) << std::hex << c.id;
        EXPECT_EQ(a->GetMemberCapacity(), c.expect) << std::hex << c.id;
        EXPECT_EQ(a->IsMemberCapacityDisabled(), c.disabled) << std::hex << c.id;
    }
    EXPECT_EQ(model.FindArray(0x1000100)->GetArrayKind(), kKindRaid50);
    EXPECT_EQ(model.FindArray(0x1000100)->GetMemberCapacity(), 1000u);
    EXPECT_EQ(model.FindArray(0x1000200)->GetMemberCapacity(), 2000u);
    EXPECT_EQ(model.FindArray(0x1000300)->GetMemberCapacity(), 0u);
    // A disabled array takes no disk at all; the others take disks as large
    // as one member.
    RaidArray* disabled = model.FindArray(0x100000D);
    // Even the largest possible size is refused. A comparison with the capacity of 0 alone would
    // have let it through.
    EXPECT_FALSE(disabled->QualifiesForMemberCapacity(~0ull));
    RaidArray* raid5 = model.FindArray(0x1000001);
    // The limit is inclusive: an exact fit passes, one sector less does not.
    EXPECT_TRUE(raid5->QualifiesForMemberCapacity(333333333ull));
    EXPECT_FALSE(raid5->QualifiesForMemberCapacity(333333332ull));
    // The missing member is an offline placeholder owned by its array.
    RaidDevice* placeholder = model.FindArray(0x1000002)->GetMember(0);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->GetDisplayName(), "Offline Disk");
    // The placeholder can be reached through its array but is not in the model's disk list.
    EXPECT_EQ(model.FindDisk(placeholder->GetDeviceId()), nullptr);
}

// A transform destination exists twice in the model: as an entry in the array list and as a
// separate object hung on its source. The test pins down which of the two a lookup returns and
// that both follow the same rules.
TEST(RaidArrays, NestedArraysAndTransformDestinations) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    for (uint32_t i = 0; i < 12; ++i) sim.AddDisk(0x10001 + i, static_cast<int>(i % 4), static_cast<int>(i / 4));
    // Source expanding into a two-level destination that is listed after it.
    hardware::Array& src = sim.AddArray(0x1000001, "Src", 1, {0x10001, 0x10002});
    // The source names itself as transform source. Both records carry the same pair of ids, so
    // each end can be told from its own id.
    src.transformSource = 0x1000001;
    src.transformDest = 0x1000010;
    hardware::Array& dst = sim.AddArray(0x1000010, "Dst", 1, {0x1000011, 0x1000012});
    dst.twoLevel = true;
    dst.transformSource = 0x1000001;
    dst.transformDest = 0x1000010;
    sim.AddArray(0x1000011, "", 2, {0x10003, 0x10004}).parent = 0x1000010;
    sim.AddArray(0x1000012, "", 2, {0x10005, 0x10006}).parent = 0x1000010;
    hardware::Array& data = sim.AddArray(0x1000020, "Data", 1, {0x1000021, 0x1000022});
    data.twoLevel = true;
    sim.AddArray(0x1000021, "", 2, {0x10007, 0x10008}).parent = 0x1000020;
    sim.AddArray(0x1000022, "", 2, {0x10009, 0x1000A}).parent = 0x1000020;
    sim.Write();
    RaidSystem model;

    // Seven arrays were added; the four with a parent are not counted.
    ASSERT_EQ(model.GetArrayCount(), 3);
    RaidArray* source = model.FindArray(0x1000001);
    ASSERT_TRUE(source);
    RaidArray* target = source->GetTransformTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->GetDeviceId(), 0x1000010u);
    // Lookups go through the source's destination first, members included.
    EXPECT_EQ(model.FindArray(0x1000010), target);
    EXPECT_EQ(model.FindArray(0x1000012), target->GetMember(1));
    // Display numbers start at 1, indexes at 0.
    EXPECT_EQ(target->GetMember(1)->GetDisplayName(), "Member 2 of \"Dst\"");
    // Entry 1 is the listed object with the same id. Code that compares pointers must not mix the
    // two.
    EXPECT_NE(model.FindArray(0x1000010), model.GetArrayEntry(1));
    // The destination offers no deletion while its source can be read.
    EXPECT_FALSE(target->CanDelete());
    // The listed object refuses as well, so the rule does not depend on how the destination was
    // reached.
    EXPECT_FALSE(static_cast<RaidArray*>(model.GetArrayEntry(1))->CanDelete());
    EXPECT_TRUE(source->CanDelete());

    RaidArray* top = model.FindArray(0x1000020);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->GetRaidTypeText(), "RAID 1/0");
    RaidArray* second = model.FindArray(0x1000022);
    ASSERT_TRUE(second);
    EXPECT_EQ(second, top->GetMember(1));
    EXPECT_EQ(second->GetParent(), top);
    EXPECT_EQ(second->GetDisplayName(), "Member 2 of \"Data\"");
    // Members of a nested array are the model's shared disk objects, not copies.
    EXPECT_EQ(second->GetMember(0), model.FindDisk(0x10009));
    EXPECT_EQ(top->FindMember(0x1000021), top->GetMember(0));
    // The sub-array list holds the members of the listed two-level arrays.
    std::vector<uint32_t> subs;
    // Members come in the order of their parents in the array list, then by slot.
    for (int i = 0; i < model.GetSubArrayCount(); ++i) subs.push_back(model.GetSubArray(i)->GetDeviceId());
    EXPECT_EQ(subs, (std::vector<uint32_t>{0x1000011, 0x1000012, 0x1000021, 0x1000022}));
    EXPECT_EQ(model.FindArray(0x1000099), nullptr);
    // A disk id is not an array id: the lookup gives null and does not return the array that holds
    // the disk.
    EXPECT_EQ(model.FindArray(0x10001), nullptr);
}

// Both loops would make a builder that simply follows the ids recurse until the stack runs out.
// That the constructor returns at all is the main check; the lookups show that the arrays are
// still there.
TEST(RaidArrays, ArraysNamingEachOtherDoNotRecurse) {
    SimulatedMachine sim;
    // Records that loop: a member that is its parent, destinations that
    // point back at each other.
    hardware::Array& a = sim.AddArray(0x1000001, "Loop", 1, {0x1000002});
    a.twoLevel = true;
    hardware::Array& b = sim.AddArray(0x1000002, "", 2, {0x1000001});
    b.parent = 0x1000001;
    hardware::Array& c = sim.AddArray(0x1000003, "C", 3, {});
    c.transformSource = 0x1000003;
    c.transformDest = 0x1000004;
    hardware::Array& d = sim.AddArray(0x1000004, "D", 3, {});
    d.transformSource = 0x1000004;
    d.transformDest = 0x1000003;
    sim.Write();
    RaidSystem model;
    EXPECT_TRUE(model.FindArray(0x1000001));
    EXPECT_TRUE(model.FindArray(0x1000003));
    // Builds again over a filled model, where links from the previous round already exist.
    model.Reload();
    EXPECT_TRUE(model.FindArray(0x1000004));
}

// Progress of one rebuilding RAID 5 as the machine reports it.
void SetProgress(SimulatedMachine& sim, uint32_t id, double progress, uint32_t status) {
    hardware::Array* a = sim.array(id);
    a->build.active = status != 0;
    // Keeps the simulated build from advancing by itself, so samples see exactly the value given.
    a->build.running = false;
    a->build.progress = progress;
    a->extraStatus = status;
    sim.Write();
}

// Times are passed in as milliseconds, which makes the estimates exact. The array is looked up
// again for each step, because a reload rebuilds the objects and a kept pointer could be stale.
TEST(RaidArrays, ProgressHistorySurvivesReloadsAndGoesWithRescan) {
    SimulatedMachine sim;
    for (uint32_t i = 0; i < 3; ++i) sim.AddDisk(0x10001 + i, static_cast<int>(i), 0);
    sim.AddArray(0x1000001, "R5", 3, {0x10001, 0x10002, 0x10003});
    SetProgress(sim, 0x1000001, 2500, 0x6);
    RaidSystem model;
    model.FindArray(0x1000001)->SampleProgressAt(10000);
    // One sample gives no speed, and -1 stands for no estimate.
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), -1);
    SetProgress(sim, 0x1000001, 3000, 0x6);
    model.FindArray(0x1000001)->SampleProgressAt(70000);
    EXPECT_EQ(model.FindArray(0x1000001)->GetProgress(), 3000);
    // From 2500 to 3000 is 500 in 60000 ms. The remaining 7000 take 7000 x 60000 / 500 = 840000
    // ms, or 840 s.
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), 840);
    // An unchanged value adds no sample.
    model.FindArray(0x1000001)->SampleProgressAt(90000);
    // Had the sample at 90000 counted, 500 in 80000 ms would have given 1120 s.
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), 840);

    model.Reload();
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), 840);
    // The second reload shows that the history is handed on again, not used up by the first.
    model.Reload();
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), 840);

    // While this is set, a reload drops the history. It is cleared right after, so the later
    // reloads keep theirs.
    model.rescanPending = true;
    model.Reload();
    model.rescanPending = false;
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), -1);
    EXPECT_TRUE(model.FindArray(0x1000001)->IsProgressRingEmpty());

    // A counter that wrapped starts the ring again.
    model.FindArray(0x1000001)->SampleProgressAt(50000);
    SetProgress(sim, 0x1000001, 3500, 0x6);
    // The time is earlier than the last sample at 50000, so the ring keeps only this one and has
    // no estimate yet.
    model.FindArray(0x1000001)->SampleProgressAt(40000);
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), -1);
    SetProgress(sim, 0x1000001, 4000, 0x6);
    model.FindArray(0x1000001)->SampleProgressAt(100000);
    // Gives 720 s, counted from the sample at 40000. Had 3000 at 50000 survived, 1000 in 50000 ms
    // would have given 300 s.
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), (10000 - 4000) * 60000ll / (500 * 1000));

    // A task that started over (a lower value) gives no estimate.
    SetProgress(sim, 0x1000001, 100, 0x6);
    model.FindArray(0x1000001)->SampleProgressAt(110000);
    EXPECT_EQ(model.FindArray(0x1000001)->GetRemainingSeconds(), -1);

    // An array no longer busy empties its ring, and the history with it.
    SetProgress(sim, 0x1000001, 0, 0);
    model.Reload();
    // The reload alone still brings the old samples back; the next sampling sees the idle array
    // and empties the ring.
    EXPECT_FALSE(model.FindArray(0x1000001)->IsProgressRingEmpty());
    model.FindArray(0x1000001)->SampleProgressAt(120000);
    EXPECT_TRUE(model.FindArray(0x1000001)->IsProgressRingEmpty());
    EXPECT_EQ(model.FindArray(0x1000001)->GetProgress(), -1);
    model.Reload();
    EXPECT_TRUE(model.FindArray(0x1000001)->IsProgressRingEmpty());
    // The history is a single instance shared by the process, so samples left here could turn up
    // in a later test that uses the same array id.
    EXPECT_TRUE(ProgressHistory::Instance().IsEmpty());
}

// Shows that sampling goes down to the members of a two-level array and that each ring belongs to
// one array: only the rebuilding member gets samples, not its parent or its idle sibling.
TEST(RaidArrays, TwoLevelArraysSampleTheirMembers) {
    SimulatedMachine sim;
    hardware::Array& top = sim.AddArray(0x1000001, "R10", 1, {0x1000002, 0x1000003});
    top.twoLevel = true;
    top.extraStatus = 0x4;
    sim.AddArray(0x1000002, "", 2, sim.NewDisks(2)).parent = 0x1000001;
    sim.AddArray(0x1000003, "", 2, sim.NewDisks(2)).parent = 0x1000001;
    sim.Write();
    SetProgress(sim, 0x1000002, 1000, 0x6);
    RaidSystem model;
    // Takes the time itself, so the test cannot know the stamp and checks only whether rings are
    // empty, not an estimate.
    model.SampleArrayProgress();
    SetProgress(sim, 0x1000002, 2000, 0x6);
    RaidArray* member = model.FindArray(0x1000002);
    // Close to the top of the 32-bit range. Whether it counts as later or as wrapped against the
    // first stamp, the ring ends up with at least one sample.
    member->SampleProgressAt(0xFFFFFFF0u);
    EXPECT_FALSE(member->IsProgressRingEmpty());
    EXPECT_TRUE(model.FindArray(0x1000001)->IsProgressRingEmpty());
    EXPECT_TRUE(model.FindArray(0x1000003)->IsProgressRingEmpty());
    model.Reload();
    // The member's history must survive a reload just as that of a top-level array does.
    EXPECT_FALSE(model.FindArray(0x1000002)->IsProgressRingEmpty());
    // No text of its own for the two-level array's build.
    EXPECT_EQ(model.FindArray(0x1000001)->GetBuildProgressText(), "");
    EXPECT_EQ(model.FindArray(0x1000002)->GetBuildProgressText(), "20%");
}

// Reads everything a page would read of every device.
struct ReadingVisitor : DeviceVisitor {
    size_t seen = 0;
    void VisitDisk(PhysicalDisk& d) override {
        std::string text;
        uint32_t bits = 0;
        d.GetStatusText(text, bits, true);
        seen += text.size() + d.GetModelText().size() + d.GetLocationText().size();
    }
    void VisitArray(RaidArray& a) override {
        std::string text;
        uint32_t bits = 0;
        // Walking changes the model: the members are marked, read with the switch on and cleared
        // again. Two walks at once would disturb each other's marks, so the caller must hold the
        // lock.
        a.SetMarked();
        for (int i = 0; i < a.GetMemberCount(); ++i) {
            RaidDevice* m = a.GetMember(i);
            // A slot can be empty, so the pointer is checked first.
            if (m) m->GetStatusText(text, bits, true);
        }
        a.ClearMarked();
        a.GetStatusText(text, bits, true);
        // Adding 1 turns the -1 for no estimate into 0 before the cast, which would otherwise give
        // a huge number.
        seen += text.size() + a.GetRaidTypeText().size() + static_cast<size_t>(a.GetRemainingSeconds() + 1) +
                (a.CanRebuild() ? 1 : 0) + (a.GetTransformTarget() ? 1 : 0);
    }
};

// Looks for crashes, deadlocks and stale pointers while reloads, sampling and walks overlap. The
// arrays cover the harder shapes: a missing disk, nested members, and a source with a destination
// that share disks.
TEST(RaidArrays, ReloadsSamplingAndWalksFromSeveralThreads) {
    SimulatedMachine sim;
    sim.port().caps.maxControllers = 2;
    for (uint32_t i = 0; i < 12; ++i) sim.AddDisk(0x10001 + i, static_cast<int>(i % 4), static_cast<int>(i / 4));
    sim.AddArray(0x1000001, "R5", 3, {0x10001, 0x10002, 0x10003, 0x1FFFF});
    hardware::Array& top = sim.AddArray(0x1000010, "R10", 1, {0x1000011, 0x1000012});
    top.twoLevel = true;
    sim.AddArray(0x1000011, "", 2, {0x10004, 0x10005}).parent = 0x1000010;
    sim.AddArray(0x1000012, "", 2, {0x10006, 0x10007}).parent = 0x1000010;
    hardware::Array& src = sim.AddArray(0x1000020, "Src", 1, {0x10008, 0x10009});
    src.transformSource = 0x1000020;
    src.transformDest = 0x1000021;
    src.extraStatus = 0x400;
    hardware::Array& dst = sim.AddArray(0x1000021, "Dst", 3, {0x10008, 0x10009, 0x1000A});
    dst.transformSource = 0x1000020;
    dst.transformDest = 0x1000021;
    dst.extraStatus = 0x400;
    sim.disk(0x1000B)->legacy = true;
    sim.machine.rate = 50;
    sim.Write();
    SetProgress(sim, 0x1000001, 100, 0x6);
    // Switched on after SetProgress, which turns it off, and then written once more. Progress now
    // moves while the threads run, so samples can differ.
    sim.array(0x1000001)->build.running = true;
    sim.Write();

    RaidSystem model;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    // Two threads reload against each other, and they and the sampler take no lock here; the model
    // has to do its own locking.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                model.Reload();
                ++rounds;
            }
        });
    threads.emplace_back([&] {
        while (!stop) model.SampleArrayProgress();
    });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                // Walks outside a request hold the web lock around the walk.
                ScopedLock lock(&gWebLock);
                ReadingVisitor visitor;
                model.VisitArrays(visitor);
                model.VisitDisks(visitor);
                // The array is looked up and used under the same lock. Kept beyond it, the pointer
                // could outlive its array at the next reload.
                if (RaidArray* a = model.FindArray(0x1000012)) visitor.VisitArray(*a);
                if (RaidController* c = model.GetController(0)) {
                    std::string version;
                    c->GetBiosVersion(version);
                }
            }
        });
    while (rounds < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sixty reloads over both threads have passed by now. The joins must come before the end of
    // the scope, since the lambdas hold the model and the counters by reference.
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(model.GetArrayCount(), 5);
}

}  // namespace
}  // namespace engine
