// The spare pool, cache switches, rescan and the settings facade of the
// model, against the simulated controller and real settings files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/events/device_event.h"
#include "engine/mail/mail_settings.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "engine/settings/server_settings.h"
#include "engine/users/management_api.h"
#include "tests/engine/raid_fixture.h"
#include "tests/engine/temp_folder.h"
#include "tests/svcconfig/private_program.h"

namespace engine {
namespace {

using testing_support::SimulatedMachine;

// Reads the state file again on each call, from the path the fixture put in ZEM_HARDWARE.
// Assertions built on it therefore check what really reached the simulated machine, not the copy
// the model keeps in memory. A failed open is reported but does not stop the test.
hardware::Machine Current() {
    hardware::StateFile f;
    EXPECT_TRUE(f.Open(std::getenv("ZEM_HARDWARE")));
    return f.machine();
}

// Features of one disk as the state file holds them now. Both lookups are dereferenced without a
// check, so the id must belong to a disk the test has added and written.
int FeaturesOf(uint32_t id) {
    hardware::Machine m = Current();
    return m.FindDisk(*m.OurPort(SimulatedMachine::kPort), id)->features;
}

// Each switch has a "supported" bit and an "enabled" bit in features, and the call flips the
// enabled one: code 8 uses 0x04 and 0x08, code 16 uses 0x01 and 0x02, code 2 uses 0x10 and 0x20.
// So 0x0C with code 8 becomes 0x04, and a second call would bring 0x0C back. Without the supported
// bit the request is refused, as 0x0F with code 2 shows.
TEST(DiskCache, SwitchesFlipTheCurrentState) {
    struct Case {
        const char* what;
        int features;
        uint32_t code;
        int result;
        const char* text;  // %s: the disk's name
        int featuresAfter;
    } cases[] = {
        {"write cache on and enabled", 0x0C, 8, 0, "%s's Write Cache has been disabled.", 0x04},
        {"write cache supported, off", 0x04, 8, 0, "%s's Write Cache has been enabled.", 0x0C},
        {"read ahead", 0x01, 16, 0, "%s's Read Ahead has been enabled.", 0x03},
        {"TCQ enabled", 0x30, 2, 0, "%s's TCQ has been disabled.", 0x10},
        {"TCQ not supported", 0x0F, 2, -1, "Parameter error.", 0x0F},
        {"NCQ not supported", 0x0F, 4, -1, "Parameter error.", 0x0F},
        {"no such switch", 0xFF, 3, -1, "Parameter error.", 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine sim;
        // AddDisk returns a reference into the port's vector, so it is used at once; adding
        // another disk may move the elements and leave it dangling.
        sim.AddDisk(0x10001, 1, 0).features = c.features;
        sim.Write();
        RaidSystem model;
        const std::string name = model.FindDisk(0x10001)->GetDisplayName();
        // Building the model already makes library calls; clearing here leaves only those of the
        // switch to be counted.
        zemdev::ClearJournal();
        EXPECT_EQ(model.SetDiskCache(0x10001, c.code), c.result);
        char text[256];
        // The refusal text has no %s; snprintf ignores the spare argument, so one call serves all
        // the cases.
        std::snprintf(text, sizeof text, c.text, name.c_str());
        EXPECT_EQ(model.GetLastMessage(), text);
        // A refused request must stop in the model, without a call to the device library.
        EXPECT_EQ(sim.JournalCount("zem_set_device_info_v2"), c.result == 0 ? 1 : 0);
        EXPECT_EQ(FeaturesOf(0x10001), c.featuresAfter);
        // The disk object shows the new state; nothing else is reloaded.
        EXPECT_EQ(model.FindDisk(0x10001)->GetRecord().disk.features, c.featuresAfter);
        EXPECT_EQ(sim.JournalCount("zem_get_logical_devices"), 0);
    }
}

TEST(DiskCache, RefusalsAndFailures) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 1, 0).features = 0x0C;
    sim.Write();
    RaidSystem model;
    const std::string name = model.FindDisk(0x10001)->GetDisplayName();
    // An id the model does not know gets the same answer as an unsupported switch.
    EXPECT_EQ(model.SetDiskCache(0x10099, 8), -1);
    EXPECT_EQ(model.GetLastMessage(), "Parameter error.");
    zemdev::InjectFailure("zem_set_device_info_v2", -7);
    // The library's error code comes back unchanged. The text says "disable" because the cache was
    // on (0x0C) when the switch was asked for, so the direction is worded even though nothing
    // changed.
    EXPECT_EQ(model.SetDiskCache(0x10001, 8), -7);
    EXPECT_EQ(model.GetLastMessage(), "FAILED to disable " + name + "'s Write Cache.");
    EXPECT_EQ(FeaturesOf(0x10001), 0x0C);
}

// A queuing switch of a disk at a three-level location goes to the other
// disks of its channel too; the neighbours' own results are not reported.
TEST(DiskCache, QueuingReachesTheChannelOfAThreeLevelDisk) {
    for (bool threeLevel : {true, false}) {
        SCOPED_TRACE(threeLevel ? "three-level" : "plain location");
        SimulatedMachine sim;
        const uint32_t location = hardware::kDiskNumbered | (threeLevel ? hardware::kDiskThreeLevel : 0u);
        for (uint32_t id : {0x10001u, 0x10002u, 0x10003u}) {
            // The reference is filled in before the next AddDisk, which could invalidate it. The
            // three disks share channel 2 and differ in device number, 0 to 2.
            hardware::Disk& d = sim.AddDisk(id, 2, int(id - 0x10001));
            d.features = 0x40;
            d.locationFlags = location;
        }
        // Another channel, and another device number than the switched disk.
        hardware::Disk& away = sim.AddDisk(0x10004, 3, 3);
        away.features = 0x40;
        away.locationFlags = location;
        sim.Write();
        RaidSystem model;
        zemdev::ClearJournal();
        EXPECT_EQ(model.SetDiskCache(0x10002, 4), 0);
        // Three calls are the switched disk and its two neighbours on channel 2; at a plain
        // location only the disk itself is set.
        EXPECT_EQ(sim.JournalCount("zem_set_device_info_v2"), threeLevel ? 3 : 1);
        // NCQ was supported but off (0x40), so enabling it adds 0x80 and gives 0xC0.
        EXPECT_EQ(FeaturesOf(0x10002), 0xC0);
        EXPECT_EQ(FeaturesOf(0x10001), threeLevel ? 0xC0 : 0x40);
        EXPECT_EQ(FeaturesOf(0x10003), threeLevel ? 0xC0 : 0x40);
        EXPECT_EQ(FeaturesOf(0x10004), 0x40);
        // The model's record of a neighbour must follow too, or it would go on showing the old
        // state after the file has changed.
        EXPECT_EQ(model.FindDisk(0x10003)->GetRecord().disk.features, threeLevel ? 0xC0 : 0x40);
    }
}

// An asked value of -1 means toggle: 2 becomes 1, and both 1 and 0 become 2. Any other value is
// passed on as the policy itself, even when it equals the current one, as the last case shows.
TEST(CachePolicy, ToggleAndExplicitPolicies) {
    struct Case {
        const char* what;
        int current;
        int asked;
        const char* sent;  // the journal's "target setting value"
        int after;
    } cases[] = {
        {"write back toggles to write through", 2, -1, "1 2 1", 1},
        {"write through toggles to write back", 1, -1, "1 2 2", 2},
        {"no policy toggles to write back", 0, -1, "1 2 2", 2},
        {"an explicit policy is sent as it is", 2, 2, "1 2 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine sim;
        // NewDisks adds the members to the machine while the arguments are evaluated, so they
        // exist before the array that lists them.
        sim.AddArray(0x1000001, "Stripe", hardware::kRaid0, sim.NewDisks(2)).cache = c.current;
        sim.Write();
        RaidSystem model;
        zemdev::ClearJournal();
        EXPECT_EQ(model.SetCachePolicy(0x1000001, c.asked), 0);
        EXPECT_EQ(model.GetLastMessage(), "Cache Policy has been changed.");
        std::vector<std::string> lines;
        for (const std::string& line : zemdev::JournalLines())
            if (line.rfind("zem_set_vdev_info", 0) == 0) lines.push_back(line);
        // Has to be an ASSERT, because the next check indexes the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("zem_set_vdev_info 0x1000001 ") + c.sent);
        EXPECT_EQ(model.FindArray(0x1000001)->GetRecord().cachePolicy, c.after);
        // The array's record is updated on its own; a policy change must not cause a full reload.
        EXPECT_EQ(sim.JournalCount("zem_get_logical_devices"), 0);
    }
    SimulatedMachine sim;
    sim.AddArray(0x1000001, "Parity", hardware::kRaid5, sim.NewDisks(3)).cache = 1;
    sim.Write();
    RaidSystem model;
    // An unknown array id is a parameter error, whereas a policy the array does not accept,
    // checked below, gives the general failure text.
    EXPECT_EQ(model.SetCachePolicy(0x1000009, -1), -1);
    EXPECT_EQ(model.GetLastMessage(), "Parameter error.");
    EXPECT_NE(model.SetCachePolicy(0x1000001, 0), 0);  // RAID 5 offers no "none" here
    EXPECT_EQ(model.GetLastMessage(), "Failed to change Cache Policy.");
}

TEST(SparePool, RemoveSpareNamesTheDiskAndReloads) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 1, 0).spare = true;
    sim.AddDisk(0x10002, 2, 0);
    sim.Write();
    RaidSystem model;
    const PhysicalDisk* disk = model.FindDisk(0x10001);
    // Both texts are copied before the removal, because RemoveSpare reloads the model and the disk
    // pointer should not be relied on after that.
    const std::string name = disk->GetDisplayName(), location = disk->GetLocationText();
    zemdev::ClearJournal();
    EXPECT_EQ(model.RemoveSpare(0x10001), 0);
    EXPECT_EQ(model.GetLastMessage(),
              "Disk '" + name + "' (Location: " + location + ") has been removed from spare pool successfully.");
    // Unlike a cache switch, a change of the spare pool reloads the devices, and the cleared flag
    // below is read from a fresh lookup.
    EXPECT_GT(sim.JournalCount("zem_get_logical_devices"), 0);
    EXPECT_FALSE(model.FindDisk(0x10001)->GetFlags() & kDiskSpare);

    const std::string other = model.FindDisk(0x10002)->GetDisplayName();
    const std::string otherLocation = model.FindDisk(0x10002)->GetLocationText();
    EXPECT_NE(model.RemoveSpare(0x10002), 0);  // not a spare
    EXPECT_EQ(model.GetLastMessage(),
              "Failed to remove disk '" + other + "' (Location: " + otherLocation + ") from spare pool.");
    zemdev::ClearJournal();
    // An unknown disk returns 1 here, not the -1 of the cache calls, and the library is not asked.
    EXPECT_EQ(model.RemoveSpare(0x10099), 1);
    EXPECT_EQ(sim.JournalCount("zem_remove_spare_disk"), 0);
}

TEST(SparePool, AddSpareAndInitializePassTheReleaseGateFirst) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 1, 0);
    sim.AddDisk(0x10002, 2, 0).inUseBySystem = true;
    sim.AddDisk(0x10003, 3, 0).uninitialized = true;
    sim.Write();
    RaidSystem model;
    // Returns copies of the two texts, so they stay valid across the reloads that the operations
    // below cause.
    auto names = [&](uint32_t id) {
        const PhysicalDisk* d = model.FindDisk(id);
        return std::make_pair(d->GetDisplayName(), d->GetLocationText());
    };

    const auto [name, location] = names(0x10001);
    EXPECT_EQ(model.AddSpare(0x10001), 0);
    EXPECT_EQ(model.GetLastMessage(),
              "Disk '" + name + "' (Location: " + location + ") has been put into spare pool successfully.");
    EXPECT_TRUE(model.FindDisk(0x10001)->GetFlags() & kDiskSpare);
    // Adding the same disk twice fails the second time, and the message still names the disk and
    // its location.
    EXPECT_NE(model.AddSpare(0x10001), 0);
    EXPECT_EQ(model.GetLastMessage(),
              "Failed to put disk '" + name + "' (Location: " + location + ") into spare pool.");

    // A disk the system uses is refused before anything is changed.
    const uint32_t busy = 0x10002;
    std::string refusal;
    // Lets the model compose the refusal for this disk, so the loop compares with the real text
    // instead of a second copy of its wording.
    model.SetRemovalRefusedMessage(&busy, 1, 0, refusal);
    // Both operations take a disk id and return an int, so one loop over member pointers checks
    // that they share the gate.
    for (auto op : {&RaidSystem::AddSpare, &RaidSystem::InitializeDisk}) {
        zemdev::ClearJournal();
        // Without this, the text left by the call above or by the previous pass could satisfy the
        // comparison.
        model.lastMessage.clear();
        EXPECT_EQ((model.*op)(busy), -1);
        EXPECT_EQ(model.GetLastMessage(), refusal);
        EXPECT_EQ(sim.JournalCount("zem_add_spare_disk") + sim.JournalCount("zem_init_disks"), 0);
        EXPECT_EQ(sim.JournalCount("zem_remove_devices"), 0);
    }

    const auto [fresh, freshLocation] = names(0x10003);
    EXPECT_EQ(model.InitializeDisk(0x10003), 0);
    EXPECT_EQ(model.GetLastMessage(), "Device '" + fresh + "' (" + freshLocation + ") has been initialized.");
    EXPECT_FALSE(model.FindDisk(0x10003)->GetFlags() & kDiskUninitialized);

    // A disk no longer in the model is still asked for, with empty texts.
    model.safeRemoval = false;
    zemdev::ClearJournal();
    // With safeRemoval off, the unknown id gets as far as one zem_init_disks call, which fails,
    // and the message is built with an empty name and location.
    EXPECT_NE(model.InitializeDisk(0x10099), 0);
    EXPECT_EQ(sim.JournalCount("zem_init_disks"), 1);
    EXPECT_EQ(model.GetLastMessage(), "Failed to initialize device '' ().");
    // AddSpare differs for the same unknown id: it returns -1 before any library call.
    EXPECT_EQ(model.AddSpare(0x10099), -1);
    EXPECT_EQ(sim.JournalCount("zem_add_spare_disk"), 0);
}

TEST(Rescan, MutesFirstThenReloadsWithoutSavedProgress) {
    SimulatedMachine sim;
    sim.AddDisk(0x10001, 1, 0);
    sim.Write();
    RaidSystem model;
    zemdev::ClearJournal();
    model.Rescan();
    EXPECT_FALSE(model.rescanPending);
    std::vector<std::string> order;
    for (const std::string& line : zemdev::JournalLines()) {
        // The mute is matched with its exact arguments, so a zem_set_device_info_v2 call for some
        // other purpose would not be mistaken for it.
        if (line == "zem_set_device_info_v2 0x0 0" || line == "zem_rescan_devices" ||
            line.rfind("zem_get_logical_devices", 0) == 0)
            order.push_back(line.substr(0, line.find(' ')));
    }
    const std::vector<std::string> expected = {"zem_set_device_info_v2", "zem_rescan_devices", "zem_get_logical_devices"};
    // Comparing the whole list checks the order and also that each of the three calls was made
    // exactly once.
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(Current().OurPort(SimulatedMachine::kPort)->controllers[0].alarmMuted);
}

// ---------------------------------------------------------------------------
// The settings facade over real files.

class SettingsFacadeTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so model_ already exists when the data file
    // paths are set. The service flags are global to the process and are cleared here and in
    // TearDown, so that no test sees another's.
    void SetUp() override {
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
        gServiceFlags = 0;
    }
    void TearDown() override { gServiceFlags = 0; }
    static MailRecipient Recipient(const char* address) {
        MailRecipient r;
        // Zeroing first gives the bytes that are not set below a defined value.
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.address, sizeof r.address, "%s", address);
        std::snprintf(r.name, sizeof r.name, "Admin");
        r.flags = kRecipientError | kRecipientInUse;
        return r;
    }
    // The model reads a machine of the test's own, before the model is built.
    struct MachineIn {
        explicit MachineIn(const std::string& folder) {
            ::setenv("ZEM_HARDWARE", (folder + "/machine.json").c_str(), 1);
        }
    };
    // Members are built in the order they are declared: the folder, then the environment variable
    // that points into it, then the model. Reordering them would build the model against another
    // test's machine path.
    testing_support::TempWindowsFolder folder_;
    MachineIn machine_{folder_.path()};
    RaidSystem model_;  // the facade needs no device
};

TEST_F(SettingsFacadeTest, RecipientChangesMarkTheNewestLineMailed) {
    EventRecord line;
    std::memset(&line, 0, sizeof line);
    line.level = 'E';
    std::snprintf(line.text, sizeof line.text, "Disk failed.");
    ASSERT_EQ(ApiAddEvent(0, &line), 0);
    EventRecord read;
    ASSERT_EQ(ApiGetEvent(0, &read, 0), 0);
    EXPECT_NE(read.flags, '1');

    // A flag that is already set shows that adding a recipient adds its own flag and does not
    // overwrite the others.
    gServiceFlags = kServiceTasksChanged;
    model_.lastMessage = "before";
    MailRecipient r = Recipient("ops@example.com");
    EXPECT_EQ(model_.ManageRecipient(r, kRecipientAdd), 0);
    // Success leaves the last message alone; only failures write one here.
    EXPECT_EQ(model_.GetLastMessage(), "before");
    EXPECT_EQ(gServiceFlags.load(), kServiceTasksChanged | kServiceMailSettingsChanged);
    // The record has to be fetched again, since the mark is made in the stored line and not in the
    // copy read earlier.
    ASSERT_EQ(ApiGetEvent(0, &read, 0), 0);
    EXPECT_EQ(read.flags, '1');
    MailRecipient got;
    ASSERT_EQ(model_.GetRecipient(got, 0), 0);
    EXPECT_STREQ(got.address, "ops@example.com");

    gServiceFlags = 0;
    // A duplicate has its own result code and text, and raises no service flag because nothing was
    // saved. The two failures below share a generic text.
    EXPECT_EQ(model_.ManageRecipient(r, kRecipientAdd), static_cast<int>(kResultRecipientExists));
    EXPECT_EQ(model_.GetLastMessage(), "E-mail address already exists");
    EXPECT_EQ(gServiceFlags.load(), 0u);
    MailRecipient bad = Recipient("two words@example.com");
    EXPECT_NE(model_.ManageRecipient(bad, kRecipientAdd), 0);
    EXPECT_EQ(model_.GetLastMessage(), "Unknown error.");
    MailRecipient missing = Recipient("nobody@example.com");
    EXPECT_NE(model_.ManageRecipient(missing, kRecipientDelete), 0);
    EXPECT_EQ(model_.GetLastMessage(), "Unknown error.");
}

TEST_F(SettingsFacadeTest, SmtpSettingsTexts) {
    MailServerSettings s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.server, sizeof s.server, "mail.example.com");
    s.port = 25;
    EXPECT_EQ(model_.SaveSmtpSettings(s), 0);
    EXPECT_EQ(model_.GetLastMessage(), "SMTP server setting has been saved.");
    EXPECT_TRUE(TestServiceFlags(kServiceMailSettingsChanged));
    MailServerSettings got;
    // Saving reports its success in the message, but a successful read must leave the previous one
    // in place.
    model_.lastMessage = "kept";
    EXPECT_EQ(model_.GetSmtpSettings(got), 0);
    EXPECT_STREQ(got.server, "mail.example.com");
    EXPECT_EQ(model_.GetLastMessage(), "kept");

    gServiceFlags = 0;
    // A server name with a line break in it is refused, and the mail settings flag stays clear.
    std::snprintf(s.server, sizeof s.server, "mail.example.com\r\nRCPT");
    EXPECT_NE(model_.SaveSmtpSettings(s), 0);
    EXPECT_EQ(model_.GetLastMessage(), "Failed to save SMTP server setting.");
    EXPECT_FALSE(TestServiceFlags(kServiceMailSettingsChanged));

    std::remove(MailSettingsFile().c_str());
    std::ofstream(MailSettingsFile()) << "";  // too short to hold a server record
    EXPECT_NE(model_.GetSmtpSettings(got), 0);
    EXPECT_EQ(model_.GetLastMessage(), "Failed to get SMTP server information.");
}

// A zeroed task is refused in every mode, and the mode only selects the text. Mode 4 has none, so
// the earlier message stays; it is set again for each case so that no text carries over.
TEST_F(SettingsFacadeTest, TaskFailuresByMode) {
    struct Case {
        int mode;
        const char* text;
    } cases[] = {{1, "Failed to new a task schedule."},
                 {2, "Failed to delete the task schedule."},
                 {3, "Failed to modify the task schedule."},
                 {4, "untouched"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TaskRecord task;
        std::memset(&task, 0, sizeof task);
        model_.lastMessage = "untouched";
        EXPECT_NE(model_.EditTask(task, c.mode), 0);
        EXPECT_EQ(model_.GetLastMessage(), c.text);
    }
    TaskRecord task;
    // No task has been stored, so even index 0 is out of range.
    EXPECT_NE(model_.GetTask(task, 0), 0);
}

// Opened in binary so that line endings count in the comparison. A file that cannot be opened
// reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The connection settings live in DrvSvr.ini beside the programs, so this
// case runs in a private copy of the test program.
TEST(SystemConfigFacade, ConflictsAndFailuresLeaveTheFileAlone) {
    // Where this returns false the test ends here, without touching any file.
    if (!testing_support::RunInPrivateCopy()) return;
    SetDrvSvrIniFile("");
    CreateFileMutexes();
    // The instance name selects the [zemraid] section written below.
    std::snprintf(gCommandLine.instanceName, sizeof gCommandLine.instanceName, "zemraid");
    const std::string ini = testing_support::ProgramFolder() + "DrvSvr.ini";
    const std::string base = "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nCurrent System Port=7402\r\n"
                             "Event Port=7403\r\n[Connection Options]\r\nRemote Access=1\r\n";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the model is built.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << base;
    RaidSystem model;

    SystemConfig config;
    ASSERT_TRUE(model.GetSystemConfig(config));
    EXPECT_EQ(config.systemPort, 7402);

    SystemConfig change{};
    change.changeMask = kSettingSystemPort | kSettingEventPort;
    change.systemPort = 7420;
    change.eventPort = 7421;
    // Taken just before the refused change. Two settings are asked for at once, and the byte
    // comparison shows that neither was written.
    const std::string before = ReadFile(ini);
    EXPECT_FALSE(model.SetSystemConfig(change));
    EXPECT_EQ(model.GetLastMessage(), "Port number conflicts with another ZEM Driver's.");
    EXPECT_EQ(ReadFile(ini), before);

    // Only fields named in the mask count, so the event port left from the previous step plays no
    // part. Port 0 fails with the general text, not the one about conflicts.
    change.changeMask = kSettingSystemPort;
    change.systemPort = 0;
    EXPECT_FALSE(model.SetSystemConfig(change));
    EXPECT_EQ(model.GetLastMessage(), "Failed to set system configuration.");

    // systemPort is still 0 from the refused change, yet this one succeeds, because the mask now
    // names remote access alone.
    change.changeMask = kSettingRemoteAccess;
    change.remoteAccess = 0;
    EXPECT_TRUE(model.SetSystemConfig(change));
    EXPECT_EQ(model.GetLastMessage(),
              "System configuration changed, but it will not take effect until you restart its Diz ORUV "
              "Udoravurir Odadeve.");
}

}  // namespace
}  // namespace engine
