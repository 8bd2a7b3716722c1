// The audible alarm and temperature settings: the controller's parameter
// first, DrvSvr.ini (in a private program folder) behind it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "platform/os/folders.h"
#include "tests/engine/device_api_fixture.h"
#include "tests/svcconfig/private_program.h"

namespace {

using namespace engine;

const char kPorts[] =
    "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nCurrent System Port=7402\r\nEvent Port=7403\r\n"
    "[Connection Options]\r\nRemote Access=0\r\n";

class DeviceSettingsTest : public devtest::SimulatedMachineTest {
protected:
    // Call first in every case: false in the parent process, which only
    // reports what the private copy found.
    bool Private() {
        if (!testing_support::RunInPrivateCopy()) return false;
        SetDrvSvrIniFile("");
        CreateFileMutexes();
        std::snprintf(gCommandLine.instanceName, sizeof gCommandLine.instanceName, "%s", "zemraid");
        return true;
    }
    static std::string Ini() { return testing_support::ProgramFolder() + "DrvSvr.ini"; }
    static void Write(const std::string& text) {
        std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read() {
        std::ifstream in(Ini(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int ControllerAlarm() {
        hardware::Machine m = Machine();
        return OurPort(m).controllers.at(0).FindParameter("Audible Alarm")->value;
    }
};

TEST_F(DeviceSettingsTest, AudibleAlarmAsksTheControllerThenTheStore) {
    if (!Private()) return;
    Write(std::string(kPorts) + "[Audible Alarm]\r\nValue=0\r\n");
    EXPECT_EQ(GetAudibleAlarm(), 1);  // the controller answers, and says on

    zemdev::InjectFailure("zem_get_parameter", -1);
    EXPECT_EQ(GetAudibleAlarm(), 0);  // the stored value
    Write(kPorts);
    EXPECT_EQ(GetAudibleAlarm(), 1);  // nothing stored: on
    std::remove(Ini().c_str());
    EXPECT_EQ(GetAudibleAlarm(), 1);  // no settings at all: on
}

TEST_F(DeviceSettingsTest, SetAudibleAlarmSetsTheControllerAndStores) {
    if (!Private()) return;
    Write(kPorts);
    EXPECT_EQ(SetAudibleAlarm(0), 0);
    EXPECT_EQ(ControllerAlarm(), 0);
    EXPECT_NE(Read().find("[Audible Alarm]\r\nValue=0"), std::string::npos) << Read();

    // A controller that refuses does not keep the value from the store.
    zemdev::InjectFailure("zem_set_parameter", -1);
    EXPECT_EQ(SetAudibleAlarm(1), 0);
    EXPECT_EQ(ControllerAlarm(), 0);
    EXPECT_NE(Read().find("[Audible Alarm]\r\nValue=1"), std::string::npos) << Read();
    zemdev::ClearFailures();

    // Without DrvSvr.ini the store fails; the controller still takes it.
    std::remove(Ini().c_str());
    EXPECT_EQ(SetAudibleAlarm(1), -1);
    EXPECT_EQ(ControllerAlarm(), 1);
}

TEST_F(DeviceSettingsTest, TemperatureLimitComesFromTheStore) {
    if (!Private()) return;
    Write(kPorts);
    EXPECT_EQ(GetTempThreshold(), 140);
    EXPECT_EQ(SetTempThreshold(131), 0);
    EXPECT_NE(Read().find("[Hddtempthreshold]\r\nValue=131"), std::string::npos) << Read();
    EXPECT_EQ(GetTempThreshold(), 131);

    // Connection settings that cannot be read (no "Connection Options", as
    // a file zemsvr first wrote) leave the stored limit in force.
    Write("[Hddtempthreshold]\r\nValue=98\r\n");
    EXPECT_EQ(GetTempThreshold(), 98);
    Write("[Hddtempthreshold]\r\nValue=300\r\n");
    EXPECT_EQ(GetTempThreshold(), 44);
    Write("[zemraid]\r\nSystem Port=7402\r\n");
    EXPECT_EQ(GetTempThreshold(), 140);
}

// A parameter change is the device library's call and nothing more: the
// settings store, which keeps none of these parameters, is not consulted,
// so DrvSvr.ini is neither rewritten nor rediscovered.
TEST_F(DeviceSettingsTest, ControllerParametersLeaveTheFileAlone) {
    if (!Private()) return;
    Change([](hardware::Machine&) {});  // the machine on disk, where discovery finds it
    Write(kPorts);
    const std::string before = Read();
    struct stat st = {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    struct Case {
        const char* name;
        uint8_t value;
    } cases[] = {
        {"Rebuild Priority", 75}, {"Auto Rebuild", 0}, {"Spindown Idle Disk (minutes)", 30},
        {"Continue Rebuilding on Error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerParameter p;
        std::memset(&p, 0, sizeof p);
        SetFixedText(p.name, c.name);
        p.value = c.value;
        p.kind = 1;
        zemdev::ClearJournal();
        EXPECT_EQ(ApiSetParameter(0, &p), 0);
        hardware::Machine m = Machine();
        EXPECT_EQ(OurPort(m).controllers.at(0).FindParameter(c.name)->value, c.value);
        EXPECT_EQ(Read(), before);
        ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode) << "DrvSvr.ini was written again";
        // The one call the change makes.
        EXPECT_EQ(zemdev::JournalLines().size(), 1u);
    }
}

}  // namespace
