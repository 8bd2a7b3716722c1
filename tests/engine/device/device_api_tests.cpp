// The management layer's added effects, against the simulated controller
// and enclosure: slot lights after changes (read from the enclosure
// library's journal) and the scheduled tasks kept in step with arrays, in
// the tasks file of the test's data folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/users/management_api.h"
#include "platform/baymon/baymon.h"
#include "tests/engine/device_api_fixture.h"
#include "tests/engine/tasks/task_test_support.h"
#include "tests/engine/temp_folder.h"

namespace {

using namespace engine;

constexpr uint32_t kMirror = 0x1000001;   // RAID 1 of 0x10003, 0x10004
constexpr uint32_t kData = 0x1000002;     // RAID 5 of 0x10006, 0x10007, 0x10008
constexpr uint32_t kFreeA = 0x10001;      // free ATA disks, channel 0 master/slave
constexpr uint32_t kFreeB = 0x10002;

using Slots = std::vector<std::pair<int, int>>;  // (controller, slot)

class DeviceApiTest : public devtest::SimulatedEnclosureTest {
protected:
    void SetUp() override {
        SimulatedEnclosureTest::SetUp();
        SetDrvSvrIniFile(dir_ + "/DrvSvr.ini");
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
    }
    void TearDown() override {
        SetDrvSvrIniFile("");
        SimulatedEnclosureTest::TearDown();
    }

    // A task stored through the management call, as the task page adds it.
    static uint32_t AddTask(const char* name, uint32_t flags, uint32_t target) {
        TaskRecord t = testing_support::MakeTask(name, flags | kTaskDaily | kTaskEnabled, target);
        if (flags & kTaskDiskHealth) testing_support::SetIdentityText(t, name);
        EXPECT_EQ(ApiManageTask(0, &t, kTaskAdd), 0) << name;
        return t.created;
    }
    static std::vector<std::string> Names() { return testing_support::StoredNames(); }
    static std::string IdentityOf(const std::string& name) {
        for (const TaskRecord& t : testing_support::StoredTasks())
            if (name == t.name) return std::string(reinterpret_cast<const char*>(t.identity), 16).c_str();
        return "(none)";
    }

    // The slots lit since the journal was last cleared, in order; with
    // bits given, only the lights set to exactly those bits.
    static Slots Lit(long bits = -1) {
        Slots out;
        for (const std::string& line : Calls("zem_baymon_set_status")) {
            int c = 0, slot = 0;
            unsigned b = 0;
            if (std::sscanf(line.c_str(), "zem_baymon_set_status %d %d 0x%x", &c, &slot, &b) != 3) continue;
            if (bits < 0 || b == static_cast<unsigned>(bits)) out.push_back({c, slot});
        }
        return out;
    }
    // The slots of a device: a disk's own, or those of an array's member disks.
    Slots SlotsOf(uint32_t id) {
        hardware::Machine m = Machine();
        hardware::Port& p = OurPort(m);
        Slots out;
        if (const hardware::Disk* d = m.FindDisk(p, id)) out.push_back({d->controller, d->Slot()});
        if (const hardware::Array* a = m.FindArray(p, id)) {
            for (uint32_t member : a->members)
                if (const hardware::Disk* d = m.FindDisk(p, member))
                    out.push_back({d->controller, d->Slot()});
        }
        return out;
    }

};

CreateArrayParams Params(const char* name) {
    CreateArrayParams p;
    std::memset(&p, 0, sizeof p);
    p.raidType = 1;
    p.memberCount = 2;
    p.blockByte = 7;
    SetFixedText(p.name, name);
    p.memberIds[0] = kFreeA;
    p.memberIds[1] = kFreeB;
    return p;
}

CreateArrayParamsV3 ParamsV3(const char* name) {
    CreateArrayParamsV3 p;
    std::memset(&p, 0, sizeof p);
    p.size = kCreateArrayParamsV3Size;
    p.raidType = 1;
    p.memberCount = 2;
    p.blockByte = 7;
    SetFixedText(p.name, name);
    p.memberIds[0] = kFreeA;
    p.memberIds[1] = kFreeB;
    return p;
}

struct CreateCase {
    const char* call;
    std::function<uint32_t()> create;
};

std::vector<CreateCase> CreateCases() {
    return {
        {"zem_create_array", [] {
             CreateArrayParams p = Params("One");
             CreateArrayParamsV1 v1;
             std::memset(&v1, 0, sizeof v1);
             v1.raidType = p.raidType;
             v1.memberCount = p.memberCount;
             v1.blockByte = p.blockByte;
             std::memcpy(v1.name, p.name, sizeof v1.name);
             v1.memberIds[0] = kFreeA;
             v1.memberIds[1] = kFreeB;
             return ApiCreateArray(0, &v1);
         }},
        {"zem_create_array_v2", [] {
             CreateArrayParams p = Params("Two");
             return ApiCreateArrayV2(0, &p);
         }},
        {"zem_create_array_v3", [] {
             CreateArrayParamsV3 p = ParamsV3("Three");
             return ApiCreateArrayV3(0, &p);
         }},
        {"zem_create_transform", [] {
             CreateArrayParams p = Params("Four");
             p.raidType = 3;
             p.options = 0x04;  // write through: RAID 5 offers no uncached policy
             p.memberCount = 4;
             p.memberIds[0] = 0x10006;
             p.memberIds[1] = 0x10007;
             p.memberIds[2] = 0x10008;
             p.memberIds[3] = kFreeA;
             return ApiCreateTransform(0, kData, &p);
         }},
        {"zem_create_transform_v2", [] {
             CreateArrayParamsV3 p = ParamsV3("Five");
             p.raidType = 3;
             p.options = 0x04;
             p.memberCount = 4;
             p.memberIds[0] = 0x10006;
             p.memberIds[1] = 0x10007;
             p.memberIds[2] = 0x10008;
             p.memberIds[3] = kFreeA;
             return ApiCreateTransformV2(0, kData, &p);
         }},
    };
}

TEST_F(DeviceApiTest, CreateCallsRefreshOnlyTheArrayTheyMade) {
    for (const CreateCase& c : CreateCases()) {
        SCOPED_TRACE(c.call);
        for (int failure : {0, -1}) {
            zemdev::ClearFailures();
            zemdev::InjectFailure(c.call, failure);
            zemdev::ClearJournal();
            EXPECT_EQ(c.create(), static_cast<uint32_t>(failure));
            EXPECT_TRUE(Lit().empty()) << "refresh after result " << failure;
        }
        zemdev::ClearFailures();
    }
    // Made for real, each lights the slots of its new array's disks (the
    // disks are taken by the first, so each success runs on a fresh machine).
    for (const CreateCase& c : CreateCases()) {
        SCOPED_TRACE(c.call);
        TearDown();
        SetUp();
        uint32_t id = c.create();
        ASSERT_TRUE(IsDeviceId(id));
        const Slots expected = SlotsOf(id);
        ASSERT_GE(expected.size(), 2u);
        EXPECT_EQ(Lit(), expected);
    }
}

TEST_F(DeviceApiTest, DeleteRemovesOnlyTheTasksOfTheArrayAndItsMembers) {
    AddTask("verify data", kTaskVerify, kData);
    AddTask("disk health", kTaskDiskHealth, 0);  // no target id: never an array's
    AddTask("smart member", kTaskDisk, 0x10007);
    AddTask("verify mirror", kTaskVerify, kMirror);
    AddTask("smart all", kTaskDisk, kNoDeviceId);
    AddTask("smart free disk", kTaskDisk, 0x10001);
    ASSERT_EQ(ApiDeleteArray(0, kData, 0), 0);

    EXPECT_EQ(Names(), (std::vector<std::string>{"disk health", "verify mirror", "smart all", "smart free disk"}));
    EXPECT_EQ(Lit(), (Slots{{0, 2}, {0, 0}, {0, 1}}));  // the former members, each in its own enclosure slot
    hardware::Machine m = Machine();
    EXPECT_EQ(m.FindArray(OurPort(m), kData), nullptr);
    testing_support::FileView file = testing_support::ReadTasksFileIndependently(TasksFile());
    EXPECT_TRUE(file.whole);
    EXPECT_EQ(file.size, 6 * 253);
}

TEST_F(DeviceApiTest, DeleteTakesAtMostTenTasks) {
    for (int i = 0; i < 12; ++i) AddTask(("verify " + std::to_string(i)).c_str(), kTaskVerify, kData);
    ASSERT_EQ(ApiDeleteArray(0, kData, 0), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"verify 10", "verify 11"}));
}

TEST_F(DeviceApiTest, FailedOrRefusedDeleteLeavesEverything) {
    AddTask("verify data", kTaskVerify, kData);
    AddTask("smart", kTaskDisk, 0x10006);
    AddTask("health", kTaskDiskHealth, 0);
    const std::string before = testing_support::TempWindowsFolder::Read(TasksFile());

    zemdev::InjectFailure("zem_delete_array", 7);
    EXPECT_EQ(ApiDeleteArray(0, kData, 0), 7);
    zemdev::ClearFailures();

    // An id whose record cannot be read never reaches the delete call.
    EXPECT_EQ(ApiDeleteArray(0, 0x7777777, 0), -1);
    EXPECT_TRUE(Calls("zem_delete_array 0x7777777").empty());

    EXPECT_EQ(testing_support::TempWindowsFolder::Read(TasksFile()), before);
    EXPECT_TRUE(Lit().empty());
    hardware::Machine m = Machine();
    EXPECT_NE(m.FindArray(OurPort(m), kData), nullptr);
}

TEST_F(DeviceApiTest, RenameReKeysOnlyThatArraysTasks) {
    // Two tasks of the array added in one second, and tasks of others.
    const uint32_t first = AddTask("verify data", kTaskVerify, kData);
    const uint32_t second = AddTask("rebuild data", kTaskRebuild, kData);
    AddTask("disk health", kTaskDiskHealth, 0);
    AddTask("verify mirror", kTaskVerify, kMirror);
    AddTask("smart member", kTaskDisk, 0x10008);
    EXPECT_NE(first, second);
    ArrayInfoUpdate update;
    std::memset(&update, 0, sizeof update);
    update.flags = kArrayInfoNewName;
    SetFixedText(update.name, "Archive");
    ASSERT_EQ(ApiSetArrayInfo(0, kData, &update), 0);

    // Each of the array's tasks, the member disk's too, is stored again in
    // its own slot; both of the array's tasks survive under the new name.
    EXPECT_EQ(Names(), (std::vector<std::string>{"verify data", "rebuild data", "disk health", "verify mirror",
                                                 "smart member"}));
    EXPECT_EQ(IdentityOf("verify data"), "Archive");
    EXPECT_EQ(IdentityOf("rebuild data"), "Archive");
    EXPECT_EQ(IdentityOf("verify mirror"), "Mirror");
    EXPECT_EQ(IdentityOf("disk health"), "disk health");
    TaskRecord found;
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(ApiGetTask(0, &found, n), 0);
        const std::string name = found.name;
        if (name == "verify data" || name == "rebuild data") {
            EXPECT_EQ(devtest::V(found.targetId), kData) << name;
        } else if (name == "smart member") {
            EXPECT_EQ(devtest::V(found.targetId), 0x10008u);
        }
    }
    hardware::Machine m = Machine();
    EXPECT_EQ(m.FindArray(OurPort(m), kData)->name, "Archive");
}

TEST_F(DeviceApiTest, OtherArrayChangesAndFailedRenamesLeaveTasksAlone) {
    AddTask("verify data", kTaskVerify, kData);
    const std::string before = testing_support::TempWindowsFolder::Read(TasksFile());
    ArrayInfoUpdate update;
    std::memset(&update, 0, sizeof update);
    SetFixedText(update.name, "Ignored");
    EXPECT_EQ(ApiSetArrayInfo(0, kData, &update), 0);  // no rename bit

    update.flags = kArrayInfoNewName;
    zemdev::InjectFailure("zem_set_array_info", -1);
    EXPECT_EQ(ApiSetArrayInfo(0, kData, &update), -1);

    EXPECT_EQ(testing_support::TempWindowsFolder::Read(TasksFile()), before);
    hardware::Machine m = Machine();
    EXPECT_EQ(m.FindArray(OurPort(m), kData)->name, "Data");
}

TEST_F(DeviceApiTest, InitDisksRefreshesWhateverTheLibrarySaid) {
    const uint32_t ids[] = {kFreeA, kFreeB};
    for (int failure : {0, -1}) {
        SCOPED_TRACE(failure);
        zemdev::ClearFailures();
        if (failure) zemdev::InjectFailure("zem_init_disks", failure);
        zemdev::ClearJournal();
        EXPECT_EQ(ApiInitDisks(0, 2, ids), failure);
        EXPECT_EQ(Lit(), (Slots{{0, 0}, {0, 0}}));  // both on channel 0
    }
}

TEST_F(DeviceApiTest, ChangesRefreshSlotsOnlyOnSuccess) {
    // A failed member, with no spare to take over, leaves the RAID 5
    // waiting for a disk.
    Change([](hardware::Machine& m) {
        m.FindDisk(*m.OurPort(2), 0x10005)->spare = false;
        m.FailDisk(0x10007, hardware::NowMs());
    });
    struct Case {
        const char* call;
        std::function<int()> run;
        uint32_t refreshed;  // the device whose slots light up
    };
    const std::vector<Case> cases = {
        // First, while the RAID 5 still waits for a disk (a spare added
        // before would take the place at once).
        {"zem_add_disk_to_array", [] { return ApiAddDiskToArray(0, kData, kFreeA); }, kData},
        {"zem_add_spare_disk", [] { return ApiAddSpareDisk(0, kFreeB); }, kFreeB},
        {"zem_remove_spare_disk", [] { return ApiRemoveSpareDisk(0, kFreeB); }, kFreeB},
        {"zem_set_array_state", [] { return ApiSetArrayState(0, kMirror, 4); }, kMirror},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        zemdev::InjectFailure(c.call, -1);
        zemdev::ClearJournal();
        EXPECT_EQ(c.run(), -1);
        EXPECT_TRUE(Lit().empty());
        zemdev::ClearFailures();
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(Lit(), SlotsOf(c.refreshed));
        zemdev::ClearJournal();
    }
}

TEST_F(DeviceApiTest, RemovalMarksTheSlotsOfEveryDiskItStoodFor) {
    const Slots expected = SlotsOf(kData);
    const uint32_t ids[] = {kData};
    ASSERT_EQ(ApiRemoveDevices(0, 1, ids), 0);
    EXPECT_EQ(Lit(0x2000000), expected);
    EXPECT_EQ(Lit().size(), expected.size());
    EXPECT_EQ(Calls("zem_remove_devices").size(), 1u);
}

TEST_F(DeviceApiTest, RemovalWithFlagBitsOrFailureMarksNothing) {
    const uint32_t ids[] = {kData, kFreeA};
    // Any of bits 8-15 hands the whole request over unchanged.
    EXPECT_EQ(ApiRemoveDevices(0, 0x102, ids), 0);
    EXPECT_EQ(Calls("zem_remove_devices").size(), 1u);
    EXPECT_TRUE(Lit().empty());

    TearDown();
    SetUp();
    zemdev::InjectFailure("zem_remove_devices", 3);
    EXPECT_EQ(ApiRemoveDevices(0, 2, ids), 3);  // the last device's result
    EXPECT_EQ(Calls("zem_remove_devices").size(), 2u);  // one call per device
    EXPECT_TRUE(Lit(0x2000000).empty());

    EXPECT_EQ(ApiRemoveDevices(0, 0, ids), 1);  // empty list
}

TEST_F(DeviceApiTest, RescanRefreshesSlotsFirst) {
    EXPECT_EQ(ApiRescanDevices(0), 0);
    std::vector<std::string> lines = zemdev::JournalLines();
    auto rescan = std::find(lines.begin(), lines.end(), "zem_rescan_devices");
    ASSERT_NE(rescan, lines.end());
    // Every disk's slot first, then the rescan.
    hardware::Machine m = Machine();
    EXPECT_EQ(Lit().size(), OurPort(m).disks.size());
    EXPECT_EQ(std::count_if(rescan, lines.end(),
                            [](const std::string& l) { return l.rfind("zem_baymon_set_status", 0) == 0; }),
              0);
}

TEST_F(DeviceApiTest, DeviceRecordIsAskedWithItsSizeWord) {
    DeviceInfoV4 info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(ApiGetDeviceInfoV4(0, kFreeA, &info), 0);
    EXPECT_EQ(devtest::V(info.size), kDeviceInfoV4Size);
    EXPECT_EQ(info.kind, kDeviceKindDisk);
    EXPECT_EQ(ApiGetDeviceInfoV4(0, kFreeA, nullptr), -1);
}

TEST_F(DeviceApiTest, AudibleAlarmFollowsTheControllerParameter) {
    EXPECT_EQ(GetAudibleAlarm(), 1);
    SetAudibleAlarm(0);
    hardware::Machine m = Machine();
    EXPECT_EQ(OurPort(m).controllers[0].FindParameter("Audible Alarm")->value, 0);
    EXPECT_EQ(GetAudibleAlarm(), 0);
    SetAudibleAlarm(1);
    EXPECT_EQ(GetAudibleAlarm(), 1);
}

}  // namespace
