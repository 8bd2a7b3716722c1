/*
 * Drives the SMART code against a simulated machine of ATA and SCSI disks. Each test changes disks
 * or makes a device call fail, calls the engine, and compares the result with the journal of
 * device calls or with the log lines. The first tests take a disk from the model and call its
 * methods; the later ones go through the functions that take a device id, up to the scan over all
 * disks. Changes, injected failures, journal and log build up within a test, so the order of its
 * steps matters and expected counts include earlier calls unless something was cleared between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/health/disk_health.h"
#include "tests/engine/health/health_fixture.h"

namespace {

using namespace testing_support;

class AtaSmartTest : public HealthTest {};

// The journal is compared as a whole, so an added, dropped or reordered command fails the test.
// Seven calls give eight frames, because the last Identify sends EC and then A1.
TEST_F(AtaSmartTest, CommandsSendTheirRegisterFrames) {
    engine::PhysicalDisk* disk = Disk(kAtaMaster);
    ASSERT_NE(disk, nullptr);
    uint8_t buffer[512];
    EXPECT_TRUE(disk->SmartDisable());
    EXPECT_TRUE(disk->SmartEnable());
    EXPECT_EQ(disk->SmartReturnStatus(), 0);
    EXPECT_EQ(disk->SmartReadData(buffer), 0);
    EXPECT_EQ(disk->SmartReadThresholds(buffer), 0);
    EXPECT_EQ(disk->Identify(buffer), 0);
    // The suffix names the command byte: only EC is made to fail, and the A1 that follows is
    // answered by the simulated disk itself.
    zemdev::InjectFailure("zem_ide_pass_through#EC", -1, kAtaMaster);
    EXPECT_EQ(disk->Identify(buffer), -1);  // a hard disk refuses the packet form too
    // features count low mid high device command protocol sectors
    EXPECT_EQ(Journal("zem_ide_pass_through"), (std::vector<std::string>{
                                                   "zem_ide_pass_through 0x10001 D9 00 00 4F C2 A0 B0 00 00",
                                                   "zem_ide_pass_through 0x10001 D8 00 00 4F C2 A0 B0 00 00",
                                                   "zem_ide_pass_through 0x10001 DA 00 00 4F C2 A0 B0 00 00",
                                                   "zem_ide_pass_through 0x10001 D0 00 00 4F C2 A0 B0 01 01",
                                                   "zem_ide_pass_through 0x10001 D1 00 00 4F C2 A0 B0 01 01",
                                                   "zem_ide_pass_through 0x10001 00 01 00 00 00 00 EC 01 01",
                                                   "zem_ide_pass_through 0x10001 00 01 00 00 00 00 EC 01 01",
                                                   "zem_ide_pass_through 0x10001 00 01 00 00 00 00 A1 01 01",
                                               }));
}

TEST_F(AtaSmartTest, ReadsCopyTheSectorOnlyOnSuccess) {
    engine::PhysicalDisk* disk = Disk(kAtaMaster);
    uint8_t data[512], thresholds[512];
    ASSERT_EQ(disk->SmartReadData(data), 0);
    ASSERT_EQ(disk->SmartReadThresholds(thresholds), 0);
    // Entry 4 of the default machine: attribute 5, current 200, threshold 140.
    EXPECT_EQ(data[2 + 12 * 3], 5);
    // Entries of 12 bytes follow a 2-byte head, so the fourth starts at 2 + 36 = 38. Its current
    // value is at byte 41 of the data sector, and its threshold at byte 39 of the threshold
    // sector.
    EXPECT_EQ(data[2 + 12 * 3 + 3], 200);
    EXPECT_EQ(thresholds[2 + 12 * 3 + 1], 140);

    // B0 is the command byte of every SMART frame, so this one failure reaches all three calls
    // below. The two that return an int hand the 9 through, while SmartEnable turns it into false.
    zemdev::InjectFailure("zem_ide_pass_through#B0", 9, kAtaMaster);
    // The pattern shows whether a failed read touched the caller's buffer.
    std::memset(data, 0x5A, sizeof data);
    EXPECT_EQ(disk->SmartReadData(data), 9);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(disk->SmartReturnStatus(), 9);
    EXPECT_FALSE(disk->SmartEnable());
}

TEST_F(AtaSmartTest, ReturnStatusReadsTheSignatureBack) {
    EXPECT_EQ(Disk(kAtaMaster)->SmartReturnStatus(), 0);
    SetSmart(kAtaMaster, 5, 100, -1, 0);  // at or below the threshold: F4/2C
    EXPECT_EQ(Disk(kAtaMaster)->SmartReturnStatus(), 1);
}

// The states are 1 for enabled, 0 for supported but not shown to be enabled, -1 for not supported
// and -2 for no identify data. Words 83 and 87 count only when their top two bits are 01: 0x7F01
// passes, 0x8001 does not. Bit 0 of word 82 means supported and bit 0 of word 85 enabled, so
// 0x4000 in word 82 gives -1. The case that changes only the model string gets -1 although its
// words are those of the enabled case.
TEST_F(AtaSmartTest, IdentifyWordsGiveTheSmartState) {
    struct Case {
        const char* what;
        std::function<void(hardware::Disk&)> change;
        std::vector<std::pair<std::string, int>> failures;
        int state;
    } cases[] = {
        {"enabled", [](hardware::Disk&) {}, {}, 1},
        {"supported, word 85 clear",
         [](hardware::Disk& d) { d.identifyWords = {{83, 0x7F01}, {87, 0x4000}, {85, 0}}; }, {}, 0},
        {"word 87 not valid", [](hardware::Disk& d) { d.identifyWords = {{87, 0x0000}}; }, {}, 0},
        {"word 83 not valid", [](hardware::Disk& d) { d.identifyWords = {{83, 0x8001}}; }, {}, -1},
        {"not supported", [](hardware::Disk& d) { d.identifyWords = {{82, 0x4000}}; }, {}, -1},
        {"WD My Book", [](hardware::Disk& d) { d.model = "WD My Book 1110"; }, {}, -1},
        {"identify fails twice", [](hardware::Disk&) {},
         {{"zem_ide_pass_through#EC", -1}, {"zem_ide_pass_through#A1", -5}}, -2},
        {"EC refused, A1 answers",
         [](hardware::Disk& d) {
             d.deviceType = 2;
             d.identifyWords = {{82, 1}, {83, 0x4000}, {85, 1}, {87, 0x4000}};
         },
         {}, 1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Change(
            [&](hardware::Disk& d) {
                // The disk keeps its changes from one case to the next, so the fields a case may
                // set are put back before its own change is applied.
                d.model = "Maxtor 6Y160P0";
                d.deviceType = 1;
                d.identifyWords.clear();
                c.change(d);
            },
            kAtaSlave));
        Model()->Reload();
        zemdev::ClearFailures();
        // Armed after the reload, so that a case's failures meet GetSmartState and not the rebuild
        // before it.
        for (auto& [call, result] : c.failures) zemdev::InjectFailure(call, result, kAtaSlave);
        EXPECT_EQ(Disk(kAtaSlave)->GetSmartState(), c.state) << c.what;
    }
    EXPECT_EQ(Disk(kScsi1)->GetSmartState(), -2);  // a SCSI disk answers no ATA command

    // The packet device's identify data comes from the second try.
    zemdev::ClearFailures();
    // The slave is still the packet device of the table's last case, so that case has to stay
    // last.
    uint8_t data[512];
    ASSERT_EQ(Disk(kAtaSlave)->Identify(data), 0);
    // Identify words are little-endian: data[1] holds bits 15 to 8 of word 0, and the shift leaves
    // bits 15 and 14, which are binary 10 for a packet device.
    EXPECT_EQ(data[1] >> 6, 2);  // word 0: ATAPI
    // With both commands refused, the caller gets the result of the second.
    zemdev::InjectFailure("zem_ide_pass_through#A1", -5, kAtaSlave);
    EXPECT_EQ(Disk(kAtaSlave)->Identify(data), -5);
}

// The result is 2 for attribute 5 below its threshold, 1 for a temperature at or above the limit,
// and 0 for neither. The first comparison is strict: 36 against 36 is healthy, 35 against 36 is
// not. Celsius becomes whole Fahrenheit with the fraction dropped: 37 * 9 / 5 + 32 = 98.6 counts
// as 98, which reaches a limit of 98 but not 99. In the low-byte case, 0x1F0025 ends in 0x25,
// which is 37 again.
TEST_F(AtaSmartTest, AttributeRulesAgainstTheLimit) {
    struct Case {
        const char* what;
        int current5, threshold5;
        uint64_t temperature;
        int limit;
        bool temperatureFirst;
        int result;
    } cases[] = {
        {"healthy", 36, 36, 37, 140, false, 0},
        {"reallocated sectors below the threshold", 35, 36, 37, 140, false, 2},
        {"unsigned comparison", 200, 140, 37, 140, false, 0},
        {"60 C is 140 F: at the limit", 200, 140, 60, 140, false, 1},
        {"59 C is 138 F", 200, 140, 59, 140, false, 0},
        {"37 C is 98 F", 200, 140, 37, 98, false, 1},
        {"37 C is below 99 F", 200, 140, 37, 99, false, 0},
        {"only the raw value's low byte counts", 200, 140, 0x1F0025, 99, false, 0},
        {"the first entry decides: attribute 5", 35, 36, 60, 140, false, 2},
        {"the first entry decides: temperature", 35, 36, 60, 140, true, 1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Change(
            [&](hardware::Disk& d) {
                for (auto& a : d.smart) {
                    if (a.id == 5) a.current = c.current5, a.threshold = c.threshold5;
                    if (a.id == 194) a.raw = c.temperature;
                }
                // Puts the temperature entry before or after all the others, whatever order the
                // previous case left, and keeps the others in their order.
                std::stable_partition(d.smart.begin(), d.smart.end(),
                                      [&](const hardware::SmartAttribute& a) {
                                          return c.temperatureFirst ? a.id == 194 : a.id != 194;
                                      });
            },
            kAtaMaster));
        EXPECT_EQ(engine::CheckSmartAttributes(kAtaMaster, c.limit), c.result) << c.what;
    }
    // An unknown id and a failed read both give -1, so neither can be taken for a healthy 0.
    EXPECT_EQ(engine::CheckSmartAttributes(0x19999, 140), -1);
    zemdev::InjectFailure("zem_ide_pass_through#B0", -1, kAtaMaster);
    EXPECT_EQ(engine::CheckSmartAttributes(kAtaMaster, 140), -1);
}

TEST_F(AtaSmartTest, RefreshSmartAsksTheLibraryForKnownDisks) {
    EXPECT_EQ(engine::RefreshSmart(kAtaMaster), 0);
    EXPECT_EQ(Journal("zem_do_smart_per_device"), std::vector<std::string>{"zem_do_smart_per_device 0x10001"});
    EXPECT_EQ(engine::RefreshSmart(0x19999), -1);
    // Still one call: the unknown id was turned away before it reached the library.
    EXPECT_EQ(Journal("zem_do_smart_per_device").size(), 1u);
    zemdev::InjectFailure("zem_do_smart_per_device", -1);
    EXPECT_EQ(engine::RefreshSmart(kAtaMaster), 0);  // its answer is not used
}

// The start of each expected log line, up to the finding. The texts follow the simulated machine's
// disks and have to change with them.
const char kMasterText[] = "Disk 'WDC WD2500JB-00GVA0-WD-WCAL72281054' (Location: Device_1_1_1)";
const char kSlaveText[] = "Disk 'Maxtor 6Y160P0-Y43B2VXE' (Location: Device_1_1_2)";
const char kScsi1Text[] = "Disk 'ST373455SS-3LQ0XF2K' (Location: Device_1_E1_3)";
const char kScsi2Text[] = "Disk 'ST373455SS-3LQ0XG7M' (Location: Device_1_E1_1)";

TEST_F(AtaSmartTest, TheScanLogsEveryDiskAtRisk) {
    // The untouched machine is the baseline: a scan without findings writes no line and does not
    // wake the mail thread.
    engine::CheckDiskHealth();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(engine::TestServiceFlags(engine::kServiceMailPending));

    SetSmart(kAtaMaster, 5, 100, -1, 0);                                      // below 140
    SetSmart(kAtaSlave, 194, -1, -1, 60);                                     // 140 F
    Change([](hardware::Disk& d) { d.smartEnabled = false; }, kAtaMirror);   // not checked
    // A value of 1 would be reported if this disk were checked, so its missing line shows that
    // disks with SMART off are skipped.
    SetSmart(kAtaMirror, 5, 1, -1, 0);
    Change([](hardware::Disk& d) { d.ieAsc = 0x5D; }, kScsi1);               // failure predicted
    Change([](hardware::Disk& d) { d.scsiTemperature = 61; }, kScsi2);       // 141 F
    // At the limit of 140 the two kinds of disk differ: 60 C is reported for the ATA slave, whose
    // check includes the limit, but not for this SCSI disk, which has to exceed it.
    Change([](hardware::Disk& d) { d.scsiTemperature = 60; }, kScsi3);       // 140 F: not above
    // The baseline scan made device calls too, and they would spoil the refresh counts below.
    zemdev::ClearJournal();
    engine::CheckDiskHealth();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              std::string("A\tE\t") + kMasterText + " is  about to fail because of bad sector critical.",
                              std::string("A\tW\t") + kSlaveText + " temperature is higher than threshold.",
                              std::string("A\tW\t") + kScsi1Text + " is  about to fail (check IE fail). ",
                              std::string("A\tW\t") + kScsi2Text + " temperature is higher than threshold.",
                          }));
    EXPECT_TRUE(engine::TestServiceFlags(engine::kServiceMailPending));
    // At start-up no supported-pages word is known: REQUEST SENSE alone.
    for (const std::string& line : Journal("zem_scsi_passthrough"))
        EXPECT_TRUE(line.find(" 1 03") != std::string::npos || line.find(" 1 4d004d") != std::string::npos) << line;
    // SMART is refreshed before the checked disks' attributes are read.
    std::vector<std::string> refreshed = Journal("zem_do_smart_per_device");
    EXPECT_EQ(refreshed.size(), 4u);  // the ATA disks with SMART enabled
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), "zem_do_smart_per_device 0x10003"), 0);

    // A higher limit clears the temperature lines.
    engine::gTempThreshold = 141;
    engine::ClearServiceFlags(engine::kServiceMailPending);
    engine::CheckDiskHealth();
    std::vector<std::string> lines = LogLines();
    // The log was not cleared: four lines from the scan before plus two new ones, since a lasting
    // fault is logged again by each scan. At 141 the slave's 140 F is below the limit and the SCSI
    // disk's 141 F does not exceed it.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], std::string("A\tE\t") + kMasterText + " is  about to fail because of bad sector critical.");
    EXPECT_EQ(lines[5], std::string("A\tW\t") + kScsi1Text + " is  about to fail (check IE fail). ");
}

TEST_F(AtaSmartTest, TheScanUsesTheInformationalExceptionsPageOnceItsSupportIsKnown) {
    Change([](hardware::Disk& d) { d.ieAsc = 0x5D; }, kScsi1);
    // Fills the shared word of supported pages, which the scan consults to choose between the log
    // page and plain REQUEST SENSE.
    engine::ReadSupportedLogPages(kScsi1);
    ASSERT_TRUE(engine::gScsiLogPages.load() & engine::kLogPageInformationalExceptions);
    zemdev::ClearJournal();
    engine::CheckDiskHealth();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{std::string("A\tW\t") + kScsi1Text +
                                                    " is  about to fail (check IE fail). "}));
    std::vector<std::string> scsi = Journal("zem_scsi_passthrough 0x10006");
    ASSERT_FALSE(scsi.empty());
    // 4d is LOG SENSE. 6f is page 2F with the page-control bits set to 01, and 00fc is the
    // allocation length, the same 252 that ends the line.
    EXPECT_EQ(scsi[0], "zem_scsi_passthrough 0x10006 1 4d006f0000000000fc00 252");
    // A failing query counts as no prediction; the temperature is still read.
    zemdev::InjectFailure("zem_scsi_passthrough#4D", -1, kScsi1);
    engine::CheckDiskHealth();
    // This is the first scan's line; the second added none, although the disk still predicts its
    // failure.
    EXPECT_EQ(LogLines().size(), 1u);
}

// Two disks at risk give exactly two lines per scan. A scan that met a half-rebuilt model could
// miss a disk or list one twice, and the total at the end would be off.
TEST_F(AtaSmartTest, TheScanAndModelRebuildsExcludeEachOther) {
    SetSmart(kAtaMaster, 5, 100, -1, 0);
    Change([](hardware::Disk& d) { d.ieAsc = 0x5D; }, kScsi1);
    std::atomic<bool> done{false};
    std::atomic<int> rebuilds{0};
    std::thread rebuilder([&] {
        while (!done.load()) {
            Model()->Reload();
            // Counted after the reload returns, so the scanner's wait ends on a finished rebuild.
            ++rebuilds;
        }
    });
    // Scan until the rebuilds had their share of the time, within a bound.
    // The lock is not fair, and a lock that spins before it sleeps hands it
    // back to the scanner more often still: until the rebuilds had their 20
    // turns, each scan waits for one more before the next. The scans stop
    // well before their lines would fill the log to its trim size (about
    // 4,700 scans), which would make the count meaningless.
    int scans = 0;
    const int kMaxScans = 2000;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((scans < 20 || rebuilds.load() < 20) && scans < kMaxScans && std::chrono::steady_clock::now() < until) {
        // Taken before the scan, so a rebuild that finishes during the scan already satisfies the
        // wait below.
        const int before = rebuilds.load();
        engine::CheckDiskHealth();
        ++scans;
        while (rebuilds.load() == before && before < 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    // The rebuilder runs until it sees this flag, so it has to be set before the join. No check
    // that could leave the test early stands between the thread's start and the join, since
    // destroying a joinable thread ends the process.
    done = true;
    rebuilder.join();
    EXPECT_GE(rebuilds.load(), 20);
    EXPECT_EQ(LogLines().size(), size_t(2 * scans));
}

}  // namespace
