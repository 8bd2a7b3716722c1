// Texts and rules of the model that depend only on record values.
#include <gtest/gtest.h>

#include <string>

#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_system.h"

namespace engine {
namespace {

// Checks the model's value rules, where a number, flag word or name goes in and a level, text or
// status bits come out, without opening a device. The tests walk tables of inputs and expected
// results, and out parameters are filled beforehand where it matters that a function overwrites
// them or leaves them alone. For the remaining time, Ring builds a progress record by hand and
// hands it to an array constructed on a null pointer. The last test uses the same kind of
// placeholder to fix what is shown and allowed when nothing stands behind the object.
TEST(RaidTexts, InterfaceLevelBoundaries) {
    struct Case {
        uint32_t version;
        int level;
    } cases[] = {
        {0, 0},          {0x1010000, 0}, {0x1010001, 1}, {0x1FFFFFF, 1},
        {0x2000000, 2},  {0x2000001, 3}, {0xFFFFFFFF, 3}, {0x80000000, 3},
    };
    // The rows sit on both sides of each step: 0x1010000 is still level 0 and 0x1010001 is level
    // 1, while 0x2000000 alone gives level 2. The values with the top bit set must give 3, which a
    // signed comparison would turn into 0.
    for (const Case& c : cases) EXPECT_EQ(ApiLevelFromVersion(c.version), c.level) << std::hex << c.version;
}

TEST(RaidTexts, Capacity) {
    struct Case {
        uint64_t sectors;
        const char* text;
    } cases[] = {
        {976773168ull, "500.10 GB"},
        {3907029168ull, "2.00 TB"},
        {10000, "0.00 GB"},
        {0, "0.00 GB"},
        // 1000.00 GB exactly is not above 1000 GB.
        {1953125000ull, "1000.00 GB"},
        {1953144532ull, "1.00 TB"},
        // Members past 2^32 sectors.
        {0x200000000ull, "4.40 TB"},
    };
    // A sector is 512 bytes and units are decimal. 976773168 sectors are 500.107 GB and show as
    // 500.10, so GB hundredths are cut, while 4.398 TB shows as 4.40, so TB are rounded. The
    // switch to TB looks at the cut value: 1953144532 sectors is the first count that reaches
    // 1000.01 GB.
    for (const Case& c : cases) {
        std::string text;
        FormatCapacity(c.sectors, text);
        EXPECT_EQ(text, c.text) << c.sectors;
    }
    // The limit is 0.01 GB, the smallest amount the text can show: 19531 sectors are 9999872
    // bytes, just under 10000000, and 19532 are 10000384.
    EXPECT_TRUE(IsBelowCapacityResolution(19531));
    EXPECT_FALSE(IsBelowCapacityResolution(19532));
}

TEST(RaidTexts, TransferModeAndDeviceType) {
    struct Case {
        int mode;
        const char* text;
    } cases[] = {{0, "PIO 0"},       {4, "PIO 4"},      {5, "MW DMA Mode 0"}, {6, "MW DMA Mode 1"},
                 {7, "MW DMA Mode 2"}, {8, "ATA/16"},     {12, "ATA/66"},       {14, "ATA/133"},
                 {15, "SATA150"},    {16, "SATA300"},   {17, "Unknown"},      {255, "Unknown"}};
    // One number covers four consecutive ranges: PIO from 0, multiword DMA from 5, ATA from 8 and
    // SATA at 15 and 16. The rows take the edges of the ranges, and 255 is the largest value the
    // byte can hold.
    for (const Case& c : cases) {
        std::string text;
        FormatTransferMode(static_cast<uint8_t>(c.mode), text);
        EXPECT_EQ(text, c.text) << c.mode;
    }
    EXPECT_STREQ(FormatDeviceType(1), "Hard Disk");
    EXPECT_STREQ(FormatDeviceType(2), "CD_ROM");
    EXPECT_STREQ(FormatDeviceType(3), "Tape");
    EXPECT_STREQ(FormatDeviceType(0), "Unknown");
    EXPECT_STREQ(FormatDeviceType(4), "Unknown");
}

TEST(RaidTexts, OsDiskNameAndTrim) {
    // The preset text shows that 255 in either position makes the call leave its output alone, so
    // a caller keeps whatever name it had before.
    std::string text = "kept";
    FormatOsDiskName(255, 3, text);
    EXPECT_EQ(text, "kept");
    FormatOsDiskName(3, 255, text);
    EXPECT_EQ(text, "kept");
    FormatOsDiskName(1, 2, text);
    EXPECT_EQ(text, "ZEM DISK 1_2");

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  WD-1 \r\n", "WD-1"}, {"\n\r  ", ""}, {"a b", "a b"}, {"", ""}, {"\tx\t", "\tx\t"}};
    // Spaces, carriage returns and line feeds go from both ends, inner blanks stay, and a tab is
    // not trimmed. A string of nothing but blanks has to end up empty without running past its
    // ends.
    for (const Case& c : cases) {
        std::string s = c.in;
        TrimBlanks(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(RaidTexts, DiskStatus) {
    struct Case {
        uint32_t flags;
        const char* text;
        uint32_t bits;
    } cases[] = {
        {0, "Normal", 0},
        {kDiskLegacy | kDiskSpare, "Legacy, Spare", 0x21},
        {kDiskLegacy | kDiskUninitialized, "Legacy", 0x1},
        {kDiskUninitialized, "Uninitialized", 0x2},
        {kDiskDisabled | kDiskCritical | kDiskSpare, "Disabled", 0x8},
        {kDiskLegacy | kDiskDisabled, "Legacy, Disabled", 0x9},
        {kDiskStatusBit4, "Normal", 0x4},
        {kDiskStatusBit4 | kDiskCritical, "Critical", 0x44},
        {kDiskCritical | kDiskSpare, "Critical, Spare", 0x60},
        {kDiskUninitialized | kDiskSpare | kDiskStatusBit4, "Uninitialized, Spare", 0x26},
    };
    // Legacy is put first and hides Uninitialized, but Disabled can still follow it. Disabled ends
    // the list, so Critical and Spare vanish from both text and bits. kDiskStatusBit4 adds 0x4 to
    // the bits without a word of its own, which is why "Normal" can come with nonzero bits.
    for (const Case& c : cases) {
        std::string text;
        // A nonzero start value catches a formatter that only ORs into the bits instead of setting
        // them.
        uint32_t bits = 0xdead;
        FormatDiskStatus(c.flags, text, bits);
        EXPECT_EQ(text, c.text) << std::hex << c.flags;
        EXPECT_EQ(bits, c.bits) << std::hex << c.flags;
    }
}

// Both rule sets over the same status words: the level-1 rules try
// initialization before the degraded state, the level-2 rules after it, and
// only level 2 lets a critical RAID 6 go on.
TEST(RaidTexts, ArrayStatusByLevel) {
    // The input status and the output bits are different numberings: input 0x8 comes out as 0x10
    // and input 0x2 as 0x40. Texts joined by a comma have their bits joined too, so the RAID 6 row
    // with 0x8, 0x2 and 0x4 gives 0x10 + 0x80 = 0x90.
    struct Case {
        uint32_t status;
        int kind;
        const char* level2;
        uint32_t bits2;
        const char* level1;
        uint32_t bits1;
    } cases[] = {
        {0, kKindRaid5, "Normal", 0, "Normal", 0},
        {0x1 | 0x8 | 0x400, kKindRaid5, "Disabled", 0x8, "Disabled", 0x8},
        {0x8 | 0x2 | 0x4, kKindRaid6, "Critical, Rebuilding 40%", 0x90, "Critical", 0x10},
        {0x8 | 0x2 | 0x4, kKindRaid5, "Critical", 0x10, "Critical", 0x10},
        {0x2, kKindRaid5, "Critical", 0x40, "Critical", 0x40},
        {0x2 | 0x4, kKindRaid1, "Rebuilding 40%", 0x80, "Rebuilding 40%", 0x80},
        // Degraded and initialising at once: the order of the steps decides.
        {0x2 | 0x1000 | 0x200, kKindRaid5, "Critical", 0x40, "Initializing (Foreground) 40%", 0x200},
        {0x2 | 0x200, kKindRaid5, "Critical", 0x40, "Initializing 40%", 0x200},
        {0x1000 | 0x4, kKindRaid5, "Initializing (Background) 40%", 0x200, "Initializing (Background) 40%",
         0x200},
        {0x1000, kKindRaid5, "Uninitialized", 0x2, "Uninitialized", 0x2},
        {0x1000 | 0x100, kKindRaid5, "Uninitialized", 0x2, "Uninitialized", 0x2},
        {0x100, kKindRaid1, "Verifying 40%", 0x100, "Verifying 40%", 0x100},
        {0x400, kKindRaid5, "Expanding/Migrating 7%", 0x400, "Expanding/Migrating 7%", 0x400},
        {0x400 | 0x800, kKindRaid5, "Expanding/Migrating 7%", 0x400, "Expanding/Migrating 7%", 0x400},
        {0x800 | 0x100, kKindRaid0, "Expanding/Need Migrating, Verifying 40%", 0x900,
         "Expanding/Need Migrating, Verifying 40%", 0x900},
        {0x400 | 0x8, kKindRaid6, "Expanding/Migrating 7%, Critical", 0x410, "Expanding/Migrating 7%, Critical",
         0x410},
        {0x8 | 0x100, kKindRaid6, "Critical, Verifying 40%", 0x110, "Critical", 0x10},
        {0x8, kKindRaid6, "Critical", 0x10, "Critical", 0x10},
    };
    for (const Case& c : cases) {
        std::string text;
        uint32_t bits = 0xdead;
        // "40%" is the progress of a rebuild, initialization or verify, and "7%" that of an
        // expansion. Distinct values show at once if a formatter picks the wrong one.
        FormatArrayStatus(c.status, c.kind, "40%", "7%", text, bits);
        EXPECT_EQ(text, c.level2) << std::hex << c.status;
        EXPECT_EQ(bits, c.bits2) << std::hex << c.status;
        // The level-1 rules take no array kind. The call reuses text and bits that still hold the
        // level-2 result, so it must replace both and not append.
        FormatArrayStatusLegacy(c.status, "40%", "7%", text, bits);
        EXPECT_EQ(text, c.level1) << std::hex << c.status;
        EXPECT_EQ(bits, c.bits1) << std::hex << c.status;
    }
}

TEST(RaidTexts, ControllerSeries) {
    struct Case {
        const char* name;
        int series;
    } cases[] = {
        {"Stellarray 3520", 3}, {"Stellarray X", 0},     {"Stellarray a1", 10}, {"Stellarray F", 15},
        {"Zem Stellarray 4x", 4}, {"Stellarray", 0},     {"Stellarray3", 0},    {"Vexlomir 9", 2},
        {"Vexlomir Stellarray 3", 2}, {"Other 3", 0},     {"", 0},
    };
    // The series is the one hexadecimal digit after "Stellarray" and a space, so "3520" gives 3
    // and "a1" gives 10. X is no such digit and gives 0, as does a digit without the space.
    // Vexlomir gives 2 whatever follows, even if Stellarray is in the name as well.
    for (const Case& c : cases) EXPECT_EQ(GetControllerSeries(c.name), c.series) << c.name;
    EXPECT_EQ(GetControllerSeries(nullptr), 0);
}

// The ring of an offline placeholder needs no device library.
ProgressRecord Ring(std::initializer_list<std::pair<uint32_t, uint32_t>> samples, int newest) {
    ProgressRecord r{};
    int slot = newest - static_cast<int>(samples.size()) + 1;
    for (auto [t, v] : samples) {
        // The start slot can be negative: two samples with newest 0 begin at -1, and adding the
        // ring size before the remainder turns that into the last slot. Without it the index would
        // be negative.
        int s = (slot + kProgressRingSize) % kProgressRingSize;
        r.times[s] = t;
        r.values[s] = v;
        ++slot;
    }
    r.ringIndex = newest;
    return r;
}

TEST(RaidTexts, RemainingSeconds) {
    struct Case {
        ProgressRecord ring;
        int64_t seconds;
    } cases[] = {
        {Ring({{10000, 2500}, {70000, 3000}}, 1), 840},
        // Slot 19 comes before slot 0.
        {Ring({{10000, 2500}, {70000, 3000}}, 0), 840},
        {Ring({{70000, 3000}}, 0), -1},            // previous time 0
        {Ring({{10000, 3000}, {10000, 3100}}, 1), -1},  // equal times
        {Ring({{10000, 3000}, {70000, 3000}}, 1), -1},  // equal values
        {Ring({{10000, 5000}, {70000, 3000}}, 1), -1},  // the value fell
        {Ring({{10000, 9000}, {70000, 10000}}, 1), 0},
        // Long intervals that overflow 32-bit arithmetic.
        {Ring({{1, 0}, {4000000001u, 1}}, 1), 39996000000ll},
    };
    // The estimate extends the last two samples to 10000, the value of a finished job. From 2500
    // to 3000 in 60000 ms leaves 7000, so 7000 * 60000 / 500 = 840000 ms, or 840 seconds. The long
    // row needs 9999 * 4000000000, far beyond 32 bits. No progress between the samples gives -1,
    // never a division by zero.
    for (const Case& c : cases) {
        RaidArray array(nullptr, 0);
        array.SetProgressRing(c.ring);
        EXPECT_EQ(array.GetRemainingSeconds(), c.seconds);
    }
    // An array that was never given a ring must answer unknown as well, not 0, which would mean
    // finished.
    RaidArray empty(nullptr, 0);
    EXPECT_EQ(empty.GetRemainingSeconds(), -1);
}

TEST(RaidTexts, OfflinePlaceholders) {
    RaidArray array(nullptr, 0);
    PhysicalDisk disk(nullptr, 0);
    std::string text;
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    uint32_t bits = 1;
    EXPECT_EQ(array.GetDisplayName(), "Offline Array");
    // A placeholder counts as refreshed although it is not valid, so the two answers must not be
    // used for one another.
    EXPECT_TRUE(array.IsRefreshed());
    EXPECT_FALSE(array.IsValid());
    array.GetStatusText(text, bits, true);
    EXPECT_EQ(text, "Offline");
    EXPECT_EQ(bits, 0u);
    // One permission that comes back true fails the whole expression, and the message does not say
    // which one. A new Can method has to be added here by hand.
    EXPECT_FALSE(array.CanDelete() || array.CanRename() || array.CanRebuild() || array.CanAddDisk() ||
                 array.CanStop() || array.CanInitialize() || array.CanVerify(true) || array.CanTransform() ||
                 array.CanUnplug());
    EXPECT_EQ(disk.GetDisplayName(), "Offline Disk");
    // The placeholder disk reports itself disabled through its flags, so code that looks only at
    // flags also leaves it out.
    EXPECT_TRUE(disk.GetFlags() & kDiskDisabled);
    disk.GetStatusText(text, bits, false);
    EXPECT_EQ(text, "Offline");
    EXPECT_FALSE(disk.CanUnplug());
}

}  // namespace
}  // namespace engine
