// The flash table of array configuration records against the simulated
// controller's flash: reading it into memory and the record file, writing
// it back by either flash road, and the model recording its arrays. Records
// are laid out here by their byte offsets, not through the engine's struct.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/arrays/array_config.h"
#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "platform/hardware/bytes.h"
#include "tests/engine/raid_fixture.h"

namespace engine {
namespace {

using hardware::get_str;
using hardware::get_u32;
using hardware::get_u64;
using hardware::get_u8;
using hardware::put_str;
using hardware::put_u32;
using hardware::put_u64;
using hardware::put_u8;
using testing_support::SimulatedMachine;

constexpr size_t kRecord = 2048, kWindow = 0x10000;
constexpr uint32_t kMagic = 0x41525259;
using Bytes = std::vector<uint8_t>;

struct Rec {
    std::string name;
    int type = 1;
    int shift = 7;
    uint64_t capacity = 0;
    std::vector<std::string> serials;
    uint32_t idBase = 0;  // member ids idBase, idBase + 1, ...
};

Bytes RecordBytes(const Rec& r) {
    Bytes b(kRecord, 0);
    put_u32(b.data(), 0, kMagic);
    put_u32(b.data(), 4, kRecord);
    put_u8(b.data(), 20, uint32_t(r.type));
    put_u8(b.data(), 21, uint32_t(r.serials.size()));
    put_u8(b.data(), 22, uint32_t(r.shift));
    put_u8(b.data(), 23, 0x80);
    put_str(b.data(), 25, 96, r.name);
    put_u64(b.data(), 125, r.capacity);
    for (size_t i = 0; i < r.serials.size(); ++i) {
        put_u32(b.data(), 133 + 4 * i, r.idBase + uint32_t(i));
        put_str(b.data(), 389 + 24 * i, 24, r.serials[i]);
    }
    return b;
}

// A machine whose controller keeps a flash table, with the data paths
// settled in its Windows folder so that the record file is written.
class ArrayTableTest : public ::testing::Test {
protected:
    ArrayTableTest() {
        folder_ = std::getenv("ZEM_WINDOWS_DIR");
        SetDrvSvrIniFile(folder_ + "/DrvSvr.ini");
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
        std::memset(&gArrayConfigTable, 0, sizeof gArrayConfigTable);
        gArrayConfigLastIndex = -1;
    }
    ~ArrayTableTest() override { SetDrvSvrIniFile(""); }

    uint32_t WindowStart() { return sim.controller().FlashWindowStart(); }
    void SeedWindow(const Bytes& window) {
        sim.controller().FlashWrite(WindowStart(), window.data(), uint32_t(window.size()));
    }
    static Bytes Window(const std::vector<Bytes>& records, size_t garbageAfter = 0) {
        Bytes w(kWindow, 0);
        size_t off = 0;
        for (const Bytes& r : records) {
            std::copy(r.begin(), r.end(), w.begin() + long(off));
            off += kRecord;
        }
        for (size_t i = 0; i < garbageAfter; ++i) w[off + i] = uint8_t(0xA5 ^ i);
        return w;
    }
    // The controller's window as the state file holds it now.
    Bytes FlashWindow() {
        hardware::StateFile f;
        EXPECT_TRUE(f.Open(std::getenv("ZEM_HARDWARE")));
        const hardware::Controller& k = f.machine().OurPort(SimulatedMachine::kPort)->controllers[0];
        Bytes w(kWindow);
        k.FlashRead(k.FlashWindowStart(), w.data(), uint32_t(w.size()));
        return w;
    }
    int FlashMarker() {
        hardware::StateFile f;
        EXPECT_TRUE(f.Open(std::getenv("ZEM_HARDWARE")));
        return f.machine().OurPort(SimulatedMachine::kPort)->controllers[0].flashMarker;
    }
    static Bytes Slot(const Bytes& window, int slot) {
        return Bytes(window.begin() + long(kRecord * size_t(slot)), window.begin() + long(kRecord * size_t(slot + 1)));
    }
    Bytes RecordFileBytes() {
        std::ifstream in(RecordFile(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    int FlashWrites() { return sim.JournalCount("zem_flash_write_buf") + sim.JournalCount("zem_flash_write_buf_v2"); }
    std::vector<std::string> Leftovers() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) {
            std::string name = e.path().filename().string();
            if (name.rfind("zemrec.bin", 0) == 0 && name != "zemrec.bin") out.push_back(name);
        }
        return out;
    }

    SimulatedMachine sim;
    std::string folder_;
};

TEST_F(ArrayTableTest, BackupTakesTheRecordsUpToTheFirstGap) {
    const Bytes a = RecordBytes({"A", 1, 7, 100, {"SA"}}), b = RecordBytes({"B", 2, 7, 200, {"SB1", "SB2"}}),
                c = RecordBytes({"C", 3, 6, 300, {"SC"}});
    // After the three records a non-record, then a record that must not count.
    Bytes window = Window({a, b, c}, 64);
    Bytes late = RecordBytes({"Late", 1, 7, 1, {"SL"}});
    std::copy(late.begin(), late.end(), window.begin() + long(5 * kRecord));
    SeedWindow(window);
    sim.Write();

    ASSERT_EQ(BackupArrayTable(0), 0);
    EXPECT_EQ(gArrayConfigLastIndex, 2);
    Bytes file = RecordFileBytes();
    ASSERT_EQ(file.size(), 32768u);
    Bytes expected(32768, 0);
    for (int s = 0; s < 3; ++s) std::copy(window.begin() + long(kRecord * s), window.begin() + long(kRecord * (s + 1)),
                                          expected.begin() + long(kRecord * s));
    EXPECT_EQ(file, expected);
    EXPECT_EQ(std::memcmp(&gArrayConfigTable, expected.data(), expected.size()), 0);
    EXPECT_TRUE(Leftovers().empty());

    // A window without the magic at its start is an empty table.
    sim.controller().flashPages.clear();
    sim.Write();
    ASSERT_EQ(BackupArrayTable(0), 0);
    EXPECT_EQ(gArrayConfigLastIndex, -1);
    EXPECT_EQ(RecordFileBytes(), Bytes(32768, 0));
}

// A read that fails anywhere leaves the table, its last index and the
// file as they were, and nothing is written to flash: neither by the
// backup itself nor by the model recording an array over it.
TEST_F(ArrayTableTest, AFailedReadChangesNothing) {
    std::vector<uint32_t> disks = sim.NewDisks(2);
    sim.AddArray(0x1000001, "Fresh", hardware::kRaid1, disks).configRecord = true;
    SeedWindow(Window({RecordBytes({"A", 1, 7, 100, {"SA"}}), RecordBytes({"B", 1, 7, 100, {"SB"}})}));
    sim.Write();
    ASSERT_EQ(BackupArrayTable(0), 0);
    std::memset(&gArrayConfigTable.slots[1], 0, kRecord);  // a table newer than flash
    const Bytes file = RecordFileBytes(), flash = FlashWindow();
    const Bytes table(reinterpret_cast<const uint8_t*>(&gArrayConfigTable),
                      reinterpret_cast<const uint8_t*>(&gArrayConfigTable) + sizeof gArrayConfigTable);

    struct Case {
        const char* name;
        uint32_t windowSize;  // 0: every flash read fails
    } cases[] = {{"every read", 0}, {"the last chunk", 0x10000 - 1024}, {"the second half", 0x8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A window that runs past the end of flash fails its later chunks.
        sim.controller().flashWindowSize = c.windowSize ? c.windowSize : 0x10000;
        sim.Write();
        if (!c.windowSize) zemdev::InjectFailure("zem_flash_read_buf", -1);
        EXPECT_EQ(BackupArrayTable(0), -1);
        EXPECT_EQ(gArrayConfigLastIndex, 1);
        EXPECT_EQ(std::memcmp(&gArrayConfigTable, table.data(), table.size()), 0);
        { RaidSystem model; }
        EXPECT_EQ(FlashWrites(), 0);
        EXPECT_EQ(RecordFileBytes(), file);
        zemdev::ClearFailures();
    }
    sim.controller().flashWindowSize = 0x10000;
    sim.Write();
    EXPECT_EQ(FlashWindow(), flash);
}

TEST_F(ArrayTableTest, RestoreWritesOnlyWholeRecords) {
    sim.Write();
    Bytes good = RecordBytes({"Good", 1, 7, 100, {"SG"}});
    Bytes huge = RecordBytes({"Huge", 1, 7, 100, {"SH"}});
    put_u32(huge.data(), 4, 0xFFFFFFFFu);
    Bytes shortOne = RecordBytes({"Short", 1, 7, 100, {"SS"}});
    put_u32(shortOne.data(), 4, 1024);
    Bytes noMagic = RecordBytes({"NoMagic", 1, 7, 100, {"SN"}});
    put_u32(noMagic.data(), 0, 0);
    const Bytes* slots[] = {&huge, &good, &shortOne, &noMagic, &good};
    for (int s = 0; s < 16; ++s) std::memset(&gArrayConfigTable.slots[s], 0xEE, kRecord);
    for (int s = 0; s < 5; ++s) std::memcpy(&gArrayConfigTable.slots[s], slots[s]->data(), kRecord);

    ASSERT_EQ(RestoreArrayTable(0), 0);
    EXPECT_EQ(FlashWindow(), Window({good, good}));

    // A controller whose window cannot be read gets nothing.
    EXPECT_EQ(RestoreArrayTable(3), -1);
    EXPECT_EQ(EraseArrayTable(3), -1);
    EXPECT_EQ(FlashWrites(), 64);

    ASSERT_EQ(EraseArrayTable(0), 0);
    EXPECT_EQ(FlashWindow(), Bytes(kWindow, 0));
    EXPECT_EQ(std::memcmp(&gArrayConfigTable.slots[1], good.data(), kRecord), 0);  // memory untouched
}

// Series 3 and 4 take the newer flash call and leave the marker alone;
// the others bracket the chunks with the marker 15 and 0.
TEST_F(ArrayTableTest, FlashRoadsBySeries) {
    struct Case {
        const char* product;
        bool newer;
    } cases[] = {{"Stellarray 3520", true}, {"Stellarray 4110", true}, {"Vexlomir 210", false},
                 {"Stellarray 1210", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        sim.controller().product = c.product;
        sim.controller().flashMarker = -1;
        sim.Write();
        gArrayConfigLastIndex = -1;
        std::memset(&gArrayConfigTable, 0, sizeof gArrayConfigTable);
        Bytes r = RecordBytes({"R", 1, 7, 5, {"S1"}});
        std::memcpy(&gArrayConfigTable.slots[0], r.data(), kRecord);
        ASSERT_EQ(RestoreArrayTable(0), 0);
        EXPECT_EQ(FlashWindow(), Window({r}));

        std::vector<std::string> writes;
        for (const std::string& line : zemdev::JournalLines())
            if (line.rfind("zem_flash_write", 0) == 0) writes.push_back(line);
        char first[64];
        std::snprintf(first, sizeof first, "0x%x", WindowStart());
        if (c.newer) {
            ASSERT_EQ(writes.size(), 64u);
            for (const std::string& w : writes) EXPECT_EQ(w.rfind("zem_flash_write_buf_v2 0 ", 0), 0u) << w;
            EXPECT_EQ(writes[0], std::string("zem_flash_write_buf_v2 0 ") + first + " 1024");
            EXPECT_EQ(FlashMarker(), -1);
        } else {
            ASSERT_EQ(writes.size(), 66u);
            EXPECT_EQ(writes.front(), "zem_flash_write_buf 0 0xffffffff 1");
            EXPECT_EQ(writes[1], std::string("zem_flash_write_buf 0 ") + first + " 1024");
            EXPECT_EQ(writes.back(), "zem_flash_write_buf 0 0xffffffff 1");
            EXPECT_EQ(FlashMarker(), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The model records the arrays that carry the record bit.

TEST_F(ArrayTableTest, ANewArrayIsRecordedOnceAndThenLeftAlone) {
    std::vector<uint32_t> disks = sim.NewDisks(3);
    struct Case {
        uint32_t id;
        const char* name;
        int cache;
        int options;
    } cases[] = {{0x1000001, "WriteBack", 2, 136}, {0x1000002, "WriteThrough", 1, 132}, {0x1000003, "NoCache", 0, 128}};
    for (const Case& c : cases) {
        hardware::Array& a = sim.AddArray(c.id, c.name, hardware::kRaid0, disks, 3000000);
        a.cache = c.cache;
        a.configRecord = true;
    }
    // A name of 99 characters is kept to 95 and its NUL.
    hardware::Array& longName = sim.AddArray(0x1000004, std::string(99, 'n'), hardware::kRaid0, disks, 3000000);
    longName.configRecord = true;
    sim.AddArray(0x1000005, "Unrecorded", hardware::kRaid0, disks, 3000000);
    sim.Write();

    RaidSystem model;
    Bytes window = FlashWindow();
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(cases[s].name);
        Bytes slot = Slot(window, s);
        EXPECT_EQ(get_u32(slot.data(), 0), kMagic);
        EXPECT_EQ(get_u32(slot.data(), 4), kRecord);
        EXPECT_EQ(get_str(slot.data(), 25, 96), cases[s].name);
        EXPECT_EQ(get_u8(slot.data(), 20), 1u);
        EXPECT_EQ(get_u8(slot.data(), 21), 3u);
        EXPECT_EQ(get_u8(slot.data(), 22), 7u);
        EXPECT_EQ(get_u8(slot.data(), 23), uint32_t(cases[s].options));
        EXPECT_EQ(get_u8(slot.data(), 24), 0u);
        EXPECT_NE(get_u32(slot.data(), 121), 0u);
        EXPECT_EQ(get_u64(slot.data(), 125), 3000000u);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(get_str(slot.data(), 389 + 24 * size_t(m), 24), "S" + std::to_string(disks[size_t(m)]));
            EXPECT_EQ(get_u32(slot.data(), 133 + 4 * size_t(m)), 0u);  // ids stay as the slot had them
        }
    }
    Bytes cut = Slot(window, 3);
    EXPECT_EQ(get_str(cut.data(), 25, 96), std::string(95, 'n'));
    EXPECT_EQ(get_u8(cut.data(), 25 + 95), 0u);
    EXPECT_EQ(get_u32(Slot(window, 4).data(), 0), 0u);
    EXPECT_EQ(RecordFileBytes(), Bytes(window.begin(), window.begin() + 32768));

    // The next reloads find every record in place and write nothing.
    zemdev::ClearJournal();
    model.Reload();
    EXPECT_GT(sim.JournalCount("zem_flash_read_buf"), 0);
    EXPECT_EQ(FlashWrites(), 0);
    EXPECT_EQ(FlashWindow(), window);
}

TEST_F(ArrayTableTest, TwoLevelArraysListTheirDisksInSubArrayOrder) {
    std::vector<uint32_t> first = sim.NewDisks(2), second = sim.NewDisks(2);
    sim.AddArray(0x1000011, "M1", hardware::kRaid1, first).parent = 0x1000010;
    sim.AddArray(0x1000012, "M2", hardware::kRaid1, second).parent = 0x1000010;
    hardware::Array& top = sim.AddArray(0x1000010, "Nested", hardware::kRaid0, {0x1000011, 0x1000012}, 4000000);
    top.twoLevel = true;
    top.configRecord = true;
    top.cache = 2;
    sim.Write();

    RaidSystem model;
    Bytes slot = Slot(FlashWindow(), 0);
    EXPECT_EQ(get_str(slot.data(), 25, 96), "Nested");
    EXPECT_EQ(get_u8(slot.data(), 20), 8u);  // RAID 1/0
    EXPECT_EQ(get_u8(slot.data(), 21), 4u);
    EXPECT_EQ(get_u8(slot.data(), 24), 2u);
    EXPECT_EQ(get_u8(slot.data(), 23), 136u);
    const uint32_t order[] = {first[0], first[1], second[0], second[1]};
    for (size_t m = 0; m < 4; ++m)
        EXPECT_EQ(get_str(slot.data(), 389 + 24 * m, 24), "S" + std::to_string(order[m])) << m;
    EXPECT_EQ(get_u32(Slot(FlashWindow(), 1).data(), 0), 0u);
}

// The table lives in the flash of the controller that holds the array's
// last member disk.
TEST_F(ArrayTableTest, TheLastMembersControllerKeepsTheTable) {
    sim.port().caps.maxControllers = 2;
    sim.port().controllers.push_back(sim.controller());
    hardware::Disk& first = sim.AddDisk(0x10001, 1, 0);
    first.controller = 0;
    hardware::Disk& last = sim.AddDisk(0x10002, 1, 0);
    last.controller = 1;
    sim.AddArray(0x1000001, "Across", hardware::kRaid0, {0x10001, 0x10002}).configRecord = true;
    sim.Write();

    RaidSystem model;
    hardware::StateFile f;
    ASSERT_TRUE(f.Open(std::getenv("ZEM_HARDWARE")));
    const auto& controllers = f.machine().OurPort(SimulatedMachine::kPort)->controllers;
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[0].FlashRecordNames(), std::vector<std::string>{});
    EXPECT_EQ(controllers[1].FlashRecordNames(), std::vector<std::string>{"Across"});
    for (const std::string& line : zemdev::JournalLines()) {
        if (line.rfind("zem_flash_write_buf_v2 ", 0) == 0) {
            EXPECT_EQ(line.rfind("zem_flash_write_buf_v2 1 ", 0), 0u);
        }
    }
}

// With all 16 slots used, the first slot that no longer describes an array
// of the model goes, the later ones move down and the new record is last;
// with every slot still live, the last one is replaced.
class FullTableTest : public ArrayTableTest {
protected:
    void Run(bool staleFour) {
        std::vector<Bytes> records;
        for (int s = 0; s < 16; ++s) {
            std::vector<uint32_t> disks = sim.NewDisks(1);
            std::string name = "A" + std::to_string(s);
            if (!(staleFour && s == 4)) sim.AddArray(0x1000100 + uint32_t(s), name, hardware::kRaid0, disks, 700000);
            records.push_back(RecordBytes({name, 1, 7, 700000, {"S" + std::to_string(disks[0])}, 0xD000 + uint32_t(s) * 0x10}));
        }
        std::vector<uint32_t> fresh = sim.NewDisks(2);
        sim.AddArray(0x1000200, "Newest", hardware::kRaid1, fresh, 900000).configRecord = true;
        SeedWindow(Window(records));
        sim.Write();

        RaidSystem model;
        Bytes window = FlashWindow();
        for (int s = 0; s < 15; ++s) {
            const int origin = staleFour && s >= 4 ? s + 1 : s;
            EXPECT_EQ(Slot(window, s), records[size_t(origin)]) << "slot " << s;
        }
        Bytes last = Slot(window, 15);
        EXPECT_EQ(get_str(last.data(), 25, 96), "Newest");
        EXPECT_EQ(get_u8(last.data(), 21), 2u);
        EXPECT_EQ(get_str(last.data(), 389 + 24, 24), "S" + std::to_string(fresh[1]));
        // The slot keeps the bytes the record does not set: the member ids
        // of the record it held before.
        EXPECT_EQ(get_u32(last.data(), 133), 0xD0F0u);
        EXPECT_EQ(RecordFileBytes(), Bytes(window.begin(), window.begin() + 32768));
    }
};

TEST_F(FullTableTest, AStaleSlotMakesRoom) { Run(true); }
TEST_F(FullTableTest, EveryLiveSlotLosesTheLastOne) { Run(false); }

TEST_F(ArrayTableTest, DisksUsedAloneAndMissingListsAreNotRecorded) {
    sim.NewDisks(1);
    sim.Write();
    RaidSystem model;
    ASSERT_GT(model.GetDiskCount(), 0);
    zemdev::ClearJournal();
    RaidDevice* disk = model.GetDisk(0);
    RaidDevice* list[] = {disk};
    EXPECT_EQ(model.RecordArrayConfig(disk, list, 1), 0);
    EXPECT_EQ(model.RecordArrayConfig(nullptr, list, 1), 0);
    EXPECT_EQ(model.RecordArrayConfig(disk, nullptr, 0), 0);
    EXPECT_EQ(sim.JournalCount("zem_flash_read_buf"), 0);
}

}  // namespace
}  // namespace engine
