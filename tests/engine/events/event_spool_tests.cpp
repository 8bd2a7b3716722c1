// The spool of the device event in flight, left behind at each moment a
// process could die at, and what the next start makes of it: every event
// taken from the device library reaches the log once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/events/event_log.h"
#include "engine/events/event_spool.h"
#include "platform/hardware/machine.h"
#include "tests/engine/device_api_fixture.h"
#include "tests/engine/temp_folder.h"

namespace {

using testing_support::TempWindowsFolder;
namespace fs = std::filesystem;

std::string gSpoolAtHook;

void CopySpool() { gSpoolAtHook = TempWindowsFolder::Read(engine::EventSpoolFile()); }

class EventSpoolTest : public devtest::SimulatedMachineTest {
protected:
    void SetUp() override {
        SimulatedMachineTest::SetUp();
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        engine::SetEventSpoolHook(&CopySpool);
        gSpoolAtHook.clear();
    }
    void TearDown() override {
        engine::SetEventSpoolHook(nullptr);
        SimulatedMachineTest::TearDown();
    }
    static engine::DeviceEvent Event(int type) {
        engine::DeviceEvent e;
        std::memset(&e, 0, sizeof e);
        e.deviceId = 0x10003;
        e.type = static_cast<uint8_t>(type);
        return e;
    }
    static std::string Log() {
        return fs::exists(engine::EventLogFile()) ? TempWindowsFolder::Read(engine::EventLogFile()) : "";
    }
    static size_t Lines() {
        std::string log = Log();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }
};

TEST_F(EventSpoolTest, TheNextStartLogsWhatADeadProcessLeftOnce) {
    const size_t kEntry = 580;
    struct Case {
        const char* moment;
        bool lineWritten;     // the dead process's line is in the log
        size_t spoolCut;      // bytes cut off the end of the spool it left
        size_t linesAfter;
    } cases[] = {
        {"taken, not yet described", false, kEntry, 1},
        {"stamped, line not yet written", false, 0, 1},
        {"stamping torn by the death", false, 10, 1},
        {"line written, spool not yet emptied", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        engine::ClearEventLog();
        engine::DeviceEvent raw = Event(23);
        engine::SpoolTakenEvent(raw);
        engine::EventRecord record;
        ASSERT_EQ(engine::LogSpooledEvent(raw, &record), 0);
        EXPECT_FALSE(fs::exists(engine::EventSpoolFile()));
        const std::string written = Log();
        ASSERT_EQ(Lines(), 1u);
        ASSERT_EQ(gSpoolAtHook.size(), 2 * kEntry);

        // What the process leaves when it dies at that moment.
        TempWindowsFolder::Write(engine::EventSpoolFile(), gSpoolAtHook.substr(0, gSpoolAtHook.size() - c.spoolCut));
        if (!c.lineWritten) engine::ClearEventLog();
        else engine::MarkEventMailed(0, '1');  // the mail thread may have been at it since
        const size_t before = Lines();

        EXPECT_EQ(engine::ReplayEventSpool(), before == 0 ? 1 : 0);
        EXPECT_EQ(Lines(), c.linesAfter);
        EXPECT_NE(Log().find("SMART test result: PASSED!"), std::string::npos) << Log();
        if (c.spoolCut == 0 && !c.lineWritten) {
            EXPECT_EQ(Log(), written);  // the same line, the same time
        }
        EXPECT_FALSE(fs::exists(engine::EventSpoolFile()));
        // Once only.
        EXPECT_EQ(engine::ReplayEventSpool(), 0);
        EXPECT_EQ(Lines(), c.linesAfter);
    }
}

TEST_F(EventSpoolTest, AnEventTheFormatterDropsLeavesNothing) {
    engine::DeviceEvent raw = Event(29);
    engine::SpoolTakenEvent(raw);
    EXPECT_EQ(engine::ReplayEventSpool(), 0);
    EXPECT_EQ(Lines(), 0u);
    EXPECT_FALSE(fs::exists(engine::EventSpoolFile()));
    // A spool of nothing but garbage is dropped too.
    TempWindowsFolder::Write(engine::EventSpoolFile(), std::string(700, 'x'));
    EXPECT_EQ(engine::ReplayEventSpool(), 0);
    EXPECT_EQ(Lines(), 0u);
    EXPECT_FALSE(fs::exists(engine::EventSpoolFile()));
    // The mail thread hears of a logged line as it does through ApiAddEvent.
    engine::ClearServiceFlags(engine::kServiceMailPending);
    engine::EventRecord record;
    raw = Event(23);
    engine::SpoolTakenEvent(raw);
    ASSERT_EQ(engine::LogSpooledEvent(raw, &record), 0);
    EXPECT_TRUE(engine::TestServiceFlags(engine::kServiceMailPending));
}

}  // namespace
