/*
 * Drives the event formatter, the disk and array text helpers and the configuration record writer
 * against a simulated RAID machine, and compares texts and record bytes exactly. The fixture
 * writes that machine to a JSON state file, points ZEM_HARDWARE at it, opens the simulated device
 * and fixes the clock, so ids, names and times are known in advance. Tests then build a raw event,
 * pass it to FormatDeviceEvent and inspect the resulting record; for a completed build they also
 * read back the bytes it left on the member disks. Some tests swap in another machine after the
 * device is open, and the library has to see the change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/packed_time.h"
#include "engine/events/device_event.h"
#include "engine/events/device_texts.h"
#include "engine/events/event_format.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"
#include "platform/zemdev/zemdev.h"
#include "tests/engine/fake_clock.h"
#include "tests/engine/temp_folder.h"

namespace {

using testing_support::FakeClock;
using testing_support::gFakeNow;
using testing_support::TempWindowsFolder;

// All but kShort must equal the ids that the default machine gives its own disks, because SetUp
// never assigns them. kShort is the disk SetUp adds.
constexpr uint32_t kAtaMaster = 0x10001, kAtaSlave = 0x10002, kAta2 = 0x10003, kSata = 0x10004,
                   kSpare = 0x10005, kScsi1 = 0x10006, kScsi2 = 0x10007, kScsi3 = 0x10008, kShort = 0x10009;
// SetUp gives these ids to the arrays it builds, except kGone, which belongs to no device and
// stands for an array that has disappeared.
constexpr uint32_t kParity = 0x1000002, kData = 0x1000010, kSub1 = 0x1000011, kSub2 = 0x1000012,
                   kGone = 0x1000099;

// The default simulated machine, rearranged: a RAID 5 "Parity" with a
// configuration record on the enclosure disks, a RAID 1/0 "Data" over two
// mirrors of the ATA and SATA disks (the second with a configuration
// record), and a disk with short texts at a three-level location.
class EventFormatTest : public ::testing::Test {
protected:
    // The order matters: the environment variable and the state file must both be in place before
    // zem_dev_init opens the device. UTC keeps the expected packed times independent of the host's
    // time zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::string state = tmp_.path() + "/machine.json";
        ::setenv("ZEM_HARDWARE", state.c_str(), 1);
        hardware::Machine m = hardware::Machine::Default();
        hardware::Port* p = m.OurPort(2);
        ASSERT_NE(p, nullptr);
        // A copy of an existing disk, so any field not overridden below keeps a plausible value.
        hardware::Disk shortDisk = p->disks[2];
        shortDisk.id = kShort;
        // Channel and device count from zero here but from one in texts: channel 1, device 3 reads
        // "Enclosure2-Device4".
        shortDisk.channel = 1;
        shortDisk.device = 3;
        // The padding in the model and the serial is deliberate: the expected text 'ST3500-5QM0'
        // appears only if both are trimmed.
        shortDisk.model = "ST3500  ";
        shortDisk.serial = " 5QM0";
        shortDisk.locationFlags = hardware::kDiskThreeLevel;
        p->disks.push_back(shortDisk);
        // Keeps the id counter ahead of the disk added by hand, so its id is not handed out again.
        m.nextDiskId = kShort + 1;

        p->arrays.clear();
        hardware::Array parity;
        parity.id = kParity;
        parity.name = "Parity";
        parity.type = hardware::kRaid5;
        parity.stripe = 7;
        parity.members = {kScsi1, kScsi2, kScsi3};
        parity.memberSectors = 143372288;
        // RAID 5 gives one member's worth of space to parity, so three members hold the data of
        // two: 2 * 143372288 = 286744576 sectors.
        parity.sectors = parity.memberSectors * 2;
        parity.cache = 1;
        parity.configRecord = true;

        hardware::Array data;
        data.id = kData;
        data.name = "Data";
        data.type = hardware::kRaid0;
        data.stripe = 6;
        data.twoLevel = true;
        // The members of a two-level array are array ids, not disk ids. Their order gives the
        // number in "Member 1 of Data"; the sub-arrays' own names do not appear in the texts.
        data.members = {kSub1, kSub2};
        data.memberSectors = 320172032;
        data.sectors = data.memberSectors * 2;
        hardware::Array sub1;
        sub1.id = kSub1;
        sub1.name = "Data-1";
        sub1.type = hardware::kRaid1;
        sub1.members = {kAtaMaster, kAtaSlave};
        sub1.parent = kData;
        sub1.memberSectors = sub1.sectors = 320172032;
        // Copied from sub1 to share its type, parent and size. Only this mirror asks for a
        // configuration record, which lets the tests compare a build that writes one with a build
        // that does not.
        hardware::Array sub2 = sub1;
        sub2.id = kSub2;
        sub2.name = "Data-2";
        sub2.members = {kAta2, kSata};
        sub2.cache = 2;
        sub2.configRecord = true;
        p->arrays = {parity, data, sub1, sub2};
        m.nextArrayId = kSub2 + 1;
        TempWindowsFolder::Write(state, hardware::MachineToJson(m));
        ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 1), 0);

        gFakeNow = 1772694489;  // 2026-03-05 07:08:09 UTC
        // The clock is set through a free function and outlives the fixture object, so TearDown
        // has to take it out again.
        engine::SetPackedTimeClock(&FakeClock);
    }
    void TearDown() override { engine::SetPackedTimeClock(nullptr); }

    // Zeroes the whole event, padding included. Types 14 and 15 look for an array name inside the
    // event, so leftover bytes there would be taken for one, and the byte comparison of events
    // needs defined contents.
    static engine::DeviceEvent Event(int type, uint32_t id) {
        engine::DeviceEvent e;
        std::memset(&e, 0, sizeof e);
        e.deviceId = id;
        e.type = static_cast<uint8_t>(type);
        return e;
    }

    // Replaces the machine in one rename, as zemsim does.
    void SaveMachine(const hardware::Machine& m) {
        std::string state = tmp_.path() + "/machine.json";
        // The new file is written beside the old one, so the rename stays within one file system
        // and a reader finds either the old machine or the new one, never half a file.
        TempWindowsFolder::Write(state + ".new", hardware::MachineToJson(m));
        std::filesystem::rename(state + ".new", state);
    }

    // Reads a disk's 2048-byte configuration area through the driver call and copies it out before
    // the request is freed. The check is an EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value.
    static std::vector<uint8_t> ConfigArea(uint32_t disk) {
        auto* request = new engine::ConfigRegRequest;
        std::memset(request, 0, sizeof *request);
        request->deviceId = disk;
        request->sizeCode = 4;
        request->operation = engine::kConfigRegRead;
        EXPECT_EQ(zem_access_config_reg(request), 0);
        std::vector<uint8_t> area(request->ReadData(), request->ReadData() + 2048);
        delete request;
        return area;
    }

    // gtest builds a new fixture object for each test, so each test gets its own folder and state
    // file.
    TempWindowsFolder tmp_;
};

TEST_F(EventFormatTest, EveryEventType) {
    const std::string scsi1 = "'ST373455SS-3LQ0XF2K' at Controller1-Enclosure1-Device3";
    const std::string sata = "'ST3500630AS-9QG0KY1B' at Controller1-Channel3";
    const std::string spare = "'HDS722580VLSA80-VN6R3BC3C0TJ1D' at Controller1-Channel4";
    struct Case {
        int type;
        uint32_t id;
        uint8_t flag;       // byte 12 (initialization flag)
        // With -1 the event must be refused, and level and text are then not compared.
        int rc;
        char level;
        std::string text;
    } cases[] = {
        {1, kShort, 0, 0, 'E', "Disk 'ST3500-5QM0' at Controller1-Enclosure2-Device4 failed."},
        {1, kScsi1, 0, 0, 'E', "Disk " + scsi1 + " failed."},
        {2, kSata, 0, 0, 'W', "Plugging device detected.(" + sata + ")"},
        {3, kScsi1, 0, 0, 'E', "An error occured on the disk at " + scsi1 + "."},
        {4, kSub2, 0, 0, 'I', "Array 'Member 2 of Data' rebuilding started."},
        {4, kParity, 1, 0, 'I', "Array 'Parity' initializing (background) started."},
        {4, kScsi1, 0, -1, 0, ""},  // not an array
        {4, kGone, 0, -1, 0, ""},
        {5, kParity, 0, 0, 'W', "Array 'Parity' rebuilding aborted."},
        {5, kParity, 1, 0, 'W', "Array 'Parity' initializing (background) aborted."},
        {6, kData, 0, 0, 'I', "Array 'Data' rebuilding completed."},
        {6, kSub1, 1, 0, 'I', "Array 'Member 1 of Data' initializing (background) completed."},
        {8, kParity, 0, 0, 'W', "Array 'Parity' rebuilding failed."},
        {8, kParity, 1, 0, 'W', "Array 'Parity' initializing (background) failed."},
        {9, kParity, 0, 0, 'I', "Array 'Parity' verifying started."},
        {9, kSata, 0, -1, 0, ""},
        {10, kParity, 0, 0, 'W', "Array 'Parity' verifying aborted."},
        {11, kParity, 0, 0, 'W', "Array 'Parity' verifying failed."},
        {12, kParity, 0, 0, 'I', "Array 'Parity' verifying completed."},
        {13, kParity, 0, 0, 'I', "Array 'Parity' initializing (foreground) started."},
        {14, kParity, 0, 0, 'W', "Array 'Parity' initializing (foreground) aborted."},
        {14, kGone, 0, -1, 0, ""},  // gone, and no name in the event
        {15, kData, 0, 0, 'W', "Array 'Data' initializing (foreground) failed."},
        {16, kParity, 0, 0, 'I', "Array 'Parity' initializing (foreground) completed."},
        {17, kParity, 0, 0, 'W', "Array 'Parity' data is not consistent."},
        {18, kParity, 0, 0, 'I', "Array 'Parity' expanding/migrating started."},
        {19, kParity, 0, 0, 'I', "Array 'Parity' expanding/migrating paused."},
        {20, kParity, 0, 0, 'E', "Array 'Parity' expanding/migrating failed."},
        {21, kParity, 0, 0, 'I', "Array 'Parity' expanding/migrating completed."},
        {21, kGone, 0, -1, 0, ""},
        {21, kSata, 0, -1, 0, ""},
        {22, kScsi1, 0, 0, 'E', "Device " + scsi1 + " SMART test result: FAILED!"},
        {23, kSata, 0, 0, 'I', "Device " + sata + " SMART test result: PASSED!"},
        {26, kSata, 0, 0, 'E', "Failed to erase device '" + sata + "'."},
        {27, kSata, 0, 0, 'I', "Device '" + sata + "' erased successfully."},
        {0, kSata, 0, -1, 0, ""},
        {29, kSata, 0, -1, 0, ""},
        {255, kParity, 0, -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " device " + std::to_string(c.id));
        engine::DeviceEvent e = Event(c.type, c.id);
        // For types 4, 5, 6 and 8 this flag picks the wording: 0 gives "rebuilding", 1 gives
        // "initializing (background)".
        e.data.initFlag = c.flag;
        // A recognisable time, so the byte comparison below shows that the formatter copies the
        // event unchanged and does not stamp it with the clock.
        e.time = 0xDEADBEEF;
        engine::EventRecord r;
        // Filled with junk so that a field the formatter forgets to set fails its check instead of
        // passing as zero.
        std::memset(&r, 0x77, sizeof r);
        ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(std::string(r.text), c.text);
        EXPECT_EQ(r.flags, 0x3);
        // The record counts controllers from one, while GetDeviceController returns 0 for the same
        // array.
        EXPECT_EQ(r.controller, 1);
        EXPECT_EQ(std::memcmp(&r.event, &e, sizeof e), 0);
    }

    // Type 7 names the spare disk and the array it joined.
    engine::DeviceEvent e = Event(7, kSpare);
    e.data.arrayId = kParity;
    engine::EventRecord r;
    ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), 0);
    EXPECT_EQ(r.level, 'W');
    EXPECT_EQ(std::string(r.text), "Spare disk " + spare + " took over.(Array: Parity)");
    // The spare disk still exists, but without the array's name there is no text to build, so the
    // whole event is refused.
    e.data.arrayId = kGone;
    EXPECT_EQ(engine::FormatDeviceEvent(&e, &r), -1);

    // Sector events print 64-bit LBAs and the count in hex.
    struct Sector {
        int type;
        // The values include one wider than 32 bits and one with every bit set, so a truncated or
        // signed conversion would show in the text.
        uint64_t lba;
        uint32_t count;
        char level;
        std::string text;
    } sectors[] = {
        {24, 0x1234, 8, 'E', "Failed to repaired bad sector on disk " + sata + ": LBA 0x1234 sectors 0x8 ."},
        {25, 0x123456789abULL, 0x80, 'I',
         "Successfully repaired bad sector on disk " + sata + ": LBA 0x123456789ab sectors 0x80 ."},
        {28, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF, 'E',
         "An error occurred in rebuilding progress on disk " + sata +
             ": LBA 0xffffffffffffffff sectors 0xffffffff. continued"},
    };
    for (const auto& s : sectors) {
        e = Event(s.type, kSata);
        e.data.sector.lba = s.lba;
        e.data.sector.sectorCount = s.count;
        ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), 0) << s.type;
        EXPECT_EQ(r.level, s.level);
        EXPECT_EQ(std::string(r.text), s.text);
    }

    // Types 14 and 15 take the name from the event when it carries one,
    // all 32 bytes of it and never more.
    e = Event(15, kGone);
    // The 26 letters and 6 digits fill the 32 bytes exactly and leave no terminator, so the
    // formatter has to stop by length.
    std::memcpy(e.data.arrayName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
    engine::EventRecord* guarded = new engine::EventRecord;
    ASSERT_EQ(engine::FormatDeviceEvent(&e, guarded), 0);
    EXPECT_EQ(std::string(guarded->text), "Array 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345' initializing (foreground) failed.");
    delete guarded;

    EXPECT_EQ(engine::FormatDeviceEvent(nullptr, &r), -1);
    EXPECT_EQ(engine::FormatDeviceEvent(&e, nullptr), -1);
}

// Copies the bytes because record fields sit at unaligned offsets such as 121, where a cast
// pointer would not be valid. The value is read in host byte order, and the caller must keep off +
// 4 within the buffer.
uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
uint64_t U64(const std::vector<uint8_t>& b, size_t off) {
    uint64_t v;
    std::memcpy(&v, b.data() + off, 8);
    return v;
}
// Reads a fixed-width text field: it ends at the first zero byte, or after n bytes if the text
// fills the field.
std::string Str(const std::vector<uint8_t>& b, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + off), strnlen(reinterpret_cast<const char*>(b.data() + off), n));
}

TEST_F(EventFormatTest, CompletedBuildWritesTheConfigurationRecordToTheMembers) {
    engine::EventRecord r;
    // An array without a configuration record leaves its disks alone.
    engine::DeviceEvent e = Event(6, kSub1);
    ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), 0);
    // This has to come before the table below, whose kSub2 case writes a record to these same two
    // disks.
    for (uint32_t disk : {kAtaMaster, kAtaSlave}) EXPECT_EQ(ConfigArea(disk), std::vector<uint8_t>(2048, 0));

    struct Case {
        uint32_t array;
        // For kSub2 the counts describe the parent: two mirrors with disksPerMember 2 give
        // memberCount 4. The flat RAID 5 has memberCount 3 and disksPerMember 0.
        uint8_t type, memberCount, stripe, cache, disksPerMember;
        std::string name;
        uint64_t capacity;
        std::vector<uint32_t> disks;
        std::vector<std::string> serials;
    } cases[] = {
        {kParity, 3, 3, 7, 0x84, 0, "Parity", 143372288ULL * 2, {kScsi1, kScsi2, kScsi3},
         {"3LQ0XF2K", "3LQ0XG7M", "DQ04P6A00HBW"}},
        // A mirror inside a RAID 0 describes the whole RAID 1/0.
        {kSub2, 8, 4, 6, 0x88, 2, "Data", 320172032ULL * 2, {kAtaMaster, kAtaSlave, kAta2, kSata},
         {"WD-WCAL72281054", "Y43B2VXE", "9QG0KX4T", "9QG0KY1B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e = Event(6, c.array);
        ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), 0);
        // Each disk of the set must hold the same full record, including the disks of the mirror
        // that the event did not name.
        for (uint32_t disk : c.disks) {
            auto area = ConfigArea(disk);
            EXPECT_EQ(U32(area, 0), 0x41525259u);
            EXPECT_EQ(U32(area, 4), 2048u);
            EXPECT_EQ(area[20], c.type);
            EXPECT_EQ(area[21], c.memberCount);
            EXPECT_EQ(area[22], c.stripe);
            EXPECT_EQ(area[23], c.cache);
            EXPECT_EQ(area[24], c.disksPerMember);
            EXPECT_EQ(Str(area, 25, 96), c.name);
            // Matches only because the fixture holds the clock at 07:08:09 on 5 March 2026 in UTC.
            EXPECT_EQ(U32(area, 121), engine::MakePackedTime(2026, 3, 5, 7, 8, 9));
            EXPECT_EQ(U64(area, 125), c.capacity);
            for (size_t i = 0; i < c.disks.size(); ++i) {
                // Two parallel tables with 64 places: ids of 4 bytes from offset 133 and serials
                // of 24 bytes from 389, which is 133 + 4 * 64. Entry i of one belongs to entry i
                // of the other.
                EXPECT_EQ(U32(area, 133 + 4 * i), c.disks[i]);
                EXPECT_EQ(Str(area, 389 + 24 * i, 24), c.serials[i]);
            }
            // The place after the last disk must be empty; for three disks that is offset 145.
            EXPECT_EQ(U32(area, 133 + 4 * c.disks.size()), 0u);
            // The serial table ends at 389 + 24 * 64 = 1925, and the remaining 123 bytes must be
            // zero. ASSERT stops at the first bad byte instead of reporting each one.
            for (size_t i = 389 + 24 * 64; i < 2048; ++i) ASSERT_EQ(area[i], 0) << i;
        }
    }
}

TEST_F(EventFormatTest, DeviceTexts) {
    struct Case {
        uint32_t id;
        int controller;
        // An empty text also means that the matching call must return false.
        std::string prefix, location, serial;
    } cases[] = {
        {kShort, 0, "", "'ST3500-5QM0' at Controller1-Enclosure2-Device4", "5QM0"},
        {kAtaSlave, 0, "", "'Maxtor 6Y160P0-Y43B2VXE' at Controller1-Channel1", "Y43B2VXE"},
        {kParity, 0, "Parity", "", ""},
        {kData, 0, "Data", "", ""},
        {kSub1, 0, "Member 1 of Data", "", ""},
        {kGone, -1, "", "", ""},
        {0, -1, "", "", ""},
        {0xFFFFFFFF, -1, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(engine::GetDeviceController(c.id), c.controller);
        char text[200];
        // Leaves no terminator in the buffer, so even a failing call must write an empty string.
        // The later calls reuse the buffer and must likewise clear what the previous one left.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(engine::FormatMemberPrefix(c.id, text), !c.prefix.empty());
        EXPECT_EQ(std::string(text), c.prefix);
        EXPECT_EQ(engine::DescribeDiskLocation(c.id, text, sizeof text), !c.location.empty());
        EXPECT_EQ(std::string(text), c.location);
        EXPECT_EQ(engine::FormatDiskSerial(c.id, text, sizeof text), !c.location.empty());
        EXPECT_EQ(std::string(text), c.serial);
    }

    struct Trim {
        std::string in, out;
        // The length of the trimmed text plus one, or 0 when nothing is left: "ab c" gives 5. Tabs
        // are not trimmed, so "\tab\t" keeps its four characters and also gives 5.
        int result;
    } trims[] = {
        {"  ab c \r\n", "ab c", 5}, {"x", "x", 2}, {" \r\n ", "", 0}, {"", "", 0}, {"\tab\t", "\tab\t", 5},
    };
    for (const auto& t : trims) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", t.in.c_str());
        EXPECT_EQ(engine::TrimInPlace(buf), t.result) << t.in;
        EXPECT_EQ(std::string(buf), t.out);
    }
    // With length 7, the bytes 0x01, 0 and 0x7f are dropped, the rest close up to "abcd" and the
    // three freed places become zero. The inner zero does not end the scan, and 'Z' lies past the
    // length and must survive.
    char printable[8] = {'a', '\x01', 'b', '\0', 'c', '\x7f', 'd', 'Z'};
    engine::KeepPrintable(printable, 7);
    EXPECT_EQ(std::string(printable, 8), std::string("abcd\0\0\0Z", 8));
}

}  // namespace

namespace {

// More member disks than the record has places for, under a RAID 0 of
// mirrors and in one flat RAID 0: the record lists the first 64 and counts
// the disks it lists.
TEST_F(EventFormatTest, ConfigurationRecordListsAtMost64Disks) {
    struct Case {
        const char* what;
        int mirrors;  // 0: one flat array of the disks
        int disksEach;
        const char* text;
    } cases[] = {
        {"three mirrors of 30 disks", 3, 30, "Array 'Member 2 of Wide' rebuilding completed."},
        {"one array of 70 disks", 0, 70, "Array 'Wide' rebuilding completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hardware::Machine m = hardware::Machine::Default();
        hardware::Port* p = m.OurPort(2);
        ASSERT_NE(p, nullptr);
        // Taken by value, since the disk list it comes from is cleared on the next line.
        hardware::Disk model = p->disks[3];
        p->disks.clear();
        p->arrays.clear();
        hardware::Array top;
        top.id = 0x1000100;
        top.name = "Wide";
        top.type = hardware::kRaid0;
        top.twoLevel = c.mirrors > 0;
        top.sectors = 1000;
        // The record is asked for on the array that the event will name: the flat array itself, or
        // the mirrors in the other case.
        top.configRecord = c.mirrors == 0;
        std::vector<uint32_t> disks;
        auto addDisks = [&](hardware::Array& array, int s) {
            for (int d = 0; d < c.disksEach; ++d) {
                hardware::Disk disk = model;
                // Steps of 100 per mirror keep the ids apart, as no array here has more than 70
                // disks. Disk 29 of mirror 2 gets 0x20000 + 229.
                disk.id = 0x20000 + s * 100 + d;
                disk.serial = "S" + std::to_string(disk.id);
                disk.channel = d % 6;
                p->disks.push_back(disk);
                array.members.push_back(disk.id);
                // Collected mirror by mirror, the order in which the record is expected to list
                // the disks.
                disks.push_back(disk.id);
            }
        };
        for (int s = 0; s < c.mirrors; ++s) {
            hardware::Array sub;
            sub.id = 0x1000101 + s;
            sub.name = "Wide-" + std::to_string(s);
            sub.type = hardware::kRaid1;
            sub.parent = top.id;
            sub.configRecord = true;
            addDisks(sub, s);
            top.members.push_back(sub.id);
            p->arrays.push_back(sub);
        }
        if (c.mirrors == 0) addDisks(top, 0);
        // Added last because push_back stores a copy, so the member list has to be complete by
        // now.
        p->arrays.push_back(top);
        SaveMachine(m);

        // 0x1000102 is the second mirror. The text calls it "Member 2 of Wide" although its own
        // name is "Wide-1".
        engine::DeviceEvent e = Event(6, c.mirrors ? 0x1000102 : top.id);
        engine::EventRecord r;
        ASSERT_EQ(engine::FormatDeviceEvent(&e, &r), 0);
        EXPECT_EQ(std::string(r.text), c.text);
        for (size_t i = 0; i < disks.size(); ++i) {
            auto area = ConfigArea(disks[i]);
            // Disks without a place in the record are not written at all: 26 of the 90 in the
            // first case and 6 of the 70 in the second. The cut falls inside the third mirror,
            // which gets 4 of its 30 disks listed.
            if (i >= 64) {
                ASSERT_EQ(area, std::vector<uint8_t>(2048, 0)) << i;
                continue;
            }
            ASSERT_EQ(area[21], 64) << i;
            // Still the mirror's real size of 30, although the 64 listed disks are no multiple of
            // it.
            EXPECT_EQ(area[24], c.mirrors ? c.disksEach : 0);
            EXPECT_EQ(U32(area, 133 + 4 * 63), disks[63]);
            EXPECT_EQ(Str(area, 389 + 24 * 63, 24), "S" + std::to_string(disks[63]));
            EXPECT_EQ(Str(area, 389 + 24 * 64, 24), "");  // the reserved tail stays clear
        }
    }
}

// The pages and the event texts name a disk by one serial text, whatever
// bytes its serial field holds.
TEST_F(EventFormatTest, PagesAndEventsShowTheSameSerial) {
    struct Case {
        // Unprintable bytes must go before the blanks are trimmed. In "\x01 X\tY \r\n" the space
        // after 0x01 becomes a leading blank only once that byte is gone; trimming first would
        // leave " XY".
        std::string stored, shown;
    } cases[] = {
        {std::string("AB\0CD", 5), "ABCD"},
        {std::string("\0\0WD-1", 6), "WD-1"},
        {std::string("\x01 X\tY \r\n", 8), "XY"},
        {"  5QM0  ", "5QM0"},
        {std::string(20, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        hardware::Machine m = hardware::Machine::Default();
        m.OurPort(2)->disks[0].serial = c.stored;
        SaveMachine(m);
        const uint32_t id = m.OurPort(2)->disks[0].id;
        char text[64];
        ASSERT_TRUE(engine::FormatDiskSerial(id, text, sizeof text));
        EXPECT_EQ(std::string(text), c.shown);
        // Built anew for each row, after the machine is saved, so it cannot still hold the serial
        // of the row before.
        engine::RaidSystem model;
        engine::PhysicalDisk* disk = model.FindDisk(id);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->GetSerialText(), c.shown);
    }
}

}  // namespace
