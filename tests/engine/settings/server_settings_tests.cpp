// ctlagent's settings in DrvSvr.ini, on real files in a private program
// folder, over the configuration library and the default simulated machine
// (one controller, driver "zemraid").
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/settings/server_settings.h"
#include "platform/os/folders.h"
#include "tests/svcconfig/private_program.h"

namespace {

// Runs the settings functions against a real DrvSvr.ini that each case writes first, then looks at
// the returned record or at the file. Instance picks the ini file, creates the mutexes and names
// the section that holds the ports, so it comes before any settings call. Write replaces the whole
// file, which keeps table rows independent, but the command-line values are process-wide and have
// to be reset separately. The last test runs a second process against the same file to check that
// reads and writes from both do not lose values.
std::string Ini() { return testing_support::ProgramFolder() + "DrvSvr.ini"; }

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next settings call reads it. Binary mode keeps the \r\n pairs as written.
void Write(const std::string& text) { std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << text; }

// Returns the raw bytes, so a test can check line ends and section layout that the settings
// functions would hide.
std::string Read() {
    std::ifstream in(Ini(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The section name equals the instance name used by the tests; that is how the ports are found.
// Remote Access is left out on purpose to the caller, because a file with kPorts alone is the
// unreadable case.
const std::string kPorts = "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nCurrent System Port=7402\r\n"
                           "Event Port=7403\r\n";

// The name is cut to the size of the fixed buffer and always terminated. A name without a section
// in the file, such as "other", makes GetServerSettings fail.
void Instance(const char* name) {
    engine::SetDrvSvrIniFile("");
    engine::CreateFileMutexes();
    std::snprintf(engine::gCommandLine.instanceName, sizeof engine::gCommandLine.instanceName, "%s", name);
}

TEST(ServerSettings, GetFillsTheRecord) {
    // On failure the port and option columns are not used, since the whole record is then expected
    // to be zero.
    struct Case {
        const char* what;
        const char* instance;
        std::string file;
        int result;
        uint16_t systemPort, eventPort;
        uint8_t remote, alarm, limit;
    };
    const Case cases[] = {
        {"defaults", "zemraid", kPorts + "[Connection Options]\r\nRemote Access=1\r\n", 0, 7402, 7403, 1, 1, 140},
        {"stored values", "zemraid",
         kPorts + "[Connection Options]\r\nRemote Access=0\r\n[Audible Alarm]\r\nValue=0\r\n"
                  "[Hddtempthreshold]\r\nValue=131\r\n",
         0, 7402, 7403, 0, 0, 131},
        {"limit kept in 8 bits, alarm text without digits", "zemraid",
         kPorts + "[Connection Options]\r\nRemote Access=1\r\n[Audible Alarm]\r\nValue=no\r\n"
                  "[Hddtempthreshold]\r\nValue=300\r\n",
         0, 7402, 7403, 1, 0, 44},
        {"a stored -1 reads as missing", "zemraid",
         kPorts + "[Connection Options]\r\nRemote Access=1\r\n[Audible Alarm]\r\nValue=-1\r\n"
                  "[Hddtempthreshold]\r\nValue=-1\r\n",
         0, 7402, 7403, 1, 1, 140},
        {"no remote-access key", "zemraid", kPorts, -1, 0, 0, 0, 0, 0},
        {"instance without a section", "other", kPorts + "[Connection Options]\r\nRemote Access=1\r\n", -1, 0, 0,
         0, 0, 0},
    };
    // The body goes on only when this returns true. Anything that touches the ini file or the
    // engine's global state has to stay below it.
    if (!testing_support::RunInPrivateCopy()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance(c.instance);
        Write(c.file);
        engine::ServerSettings s;
        // The filler shows any byte the call fails to write. It matters for the -1 rows too, where
        // the record must come back cleared and not half filled.
        std::memset(&s, 0x77, sizeof s);
        EXPECT_EQ(engine::GetServerSettings(&s), c.result);
        engine::ServerSettings expected;
        // memset also clears any padding, so the memcmp below can compare the whole record,
        // including the parameter fields no column names.
        std::memset(&expected, 0, sizeof expected);
        if (c.result == 0) {
            // 0x3B is 0x01 system port, 0x02 event port, 0x08 remote access, 0x10 alarm and 0x20
            // temperature limit. A successful read marks these five as present, even those filled
            // from defaults, such as alarm 1 and limit 140.
            expected.changeMask = 0x3B;
            expected.systemPort = c.systemPort;
            expected.eventPort = c.eventPort;
            expected.remoteAccess = c.remote;
            expected.audibleAlarm = c.alarm;
            expected.temperatureLimit = c.limit;
        }
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    }
}

TEST(ServerSettings, SetStoresWhatTheMaskNames) {
    const std::string base = kPorts + "[Connection Options]\r\nRemote Access=1\r\n";
    // The mask decides which fields count, and its bits are not all handled together. Mask 0x11
    // names the system port too, but the alarm is stored first and ends the request, so the port
    // stays 7402. Mask 0x03 works when one of the two ports equals the stored one; with 7420 and
    // 7421 both new, neither is stored.
    struct Case {
        const char* what;
        uint32_t mask;
        uint16_t systemPort, eventPort;
        uint8_t remote, alarm, limit;
        int result;
        // Afterwards, through GetServerSettings.
        uint16_t gotSystem, gotEvent;
        uint8_t gotRemote, gotAlarm, gotLimit;
    };
    const Case cases[] = {
        {"alarm first, nothing else", 0x11, 9000, 0, 0, 0, 0, 0, 7402, 7403, 1, 0, 140},
        {"temperature limit", 0x20, 0, 0, 0, 0, 120, 0, 7402, 7403, 1, 1, 120},
        {"both ports in one request", 0x03, 7410, 7403, 0, 0, 0, 0, 7410, 7403, 1, 1, 140},
        {"one port", 0x02, 0, 7411, 0, 0, 0, 0, 7402, 7411, 1, 1, 140},
        {"two new ports conflict", 0x03, 7420, 7421, 0, 0, 0, static_cast<int>(engine::kPortConflict), 7402, 7403,
         1, 1, 140},
        {"port 0 is a failure, not a conflict", 0x01, 0, 0, 0, 0, 0, -1, 7402, 7403, 1, 1, 140},
        {"remote access off", 0x08, 0, 0, 0, 0, 0, 0, 7402, 7403, 0, 1, 140},
        {"nothing named: parameters are not stored", 0x00, 1, 2, 0, 0, 0, 0, 7402, 7403, 1, 1, 140},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    Instance("zemraid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(base);
        // The remote-access row leaves this global at 0. Without the reset the next row would
        // start from that value and fail the last check of the loop.
        engine::gCommandLine.remoteAccess = 1;
        engine::ServerSettings s;
        std::memset(&s, 0, sizeof s);
        s.changeMask = c.mask;
        s.systemPort = c.systemPort;
        s.eventPort = c.eventPort;
        s.remoteAccess = c.remote;
        s.audibleAlarm = c.alarm;
        s.temperatureLimit = c.limit;
        // Parameters are filled in for every row, so the results also show that they neither cause
        // a failure nor change the settings read back.
        s.parameterMask = 0xF;
        s.parameterValues[0] = 1;
        EXPECT_EQ(engine::SetServerSettings(&s), c.result);
        engine::ServerSettings got;
        // ASSERT leaves the whole test, not just this row, because comparing fields after a failed
        // read would say nothing.
        ASSERT_EQ(engine::GetServerSettings(&got), 0);
        EXPECT_EQ(got.systemPort, c.gotSystem);
        EXPECT_EQ(got.eventPort, c.gotEvent);
        EXPECT_EQ(got.remoteAccess, c.gotRemote);
        EXPECT_EQ(got.audibleAlarm, c.gotAlarm);
        EXPECT_EQ(got.temperatureLimit, c.gotLimit);
        // The running process keeps its own copy of the remote-access flag, and it must agree with
        // the file after the request, not only after a restart.
        EXPECT_EQ(engine::gCommandLine.remoteAccess.load(), c.gotRemote);
    }
    // The ports keep their section's other keys; ctlagent's sections hold one Value each.
    Write(base);
    engine::ServerSettings alarm{};
    // The alarm value stays 0 from the initializer. The base file has no alarm section, so this
    // request has to create both the section and its key.
    alarm.changeMask = 0x10;
    ASSERT_EQ(engine::SetServerSettings(&alarm), 0);
    EXPECT_NE(Read().find("[Audible Alarm]\r\nValue=0\r\n"), std::string::npos);
}

TEST(ServerSettings, WithoutTheFileNothingIsWrittenOrCreated) {
    if (!testing_support::RunInPrivateCopy()) return;
    Instance("zemraid");
    // Removed after Instance, so the calls below find the path set but no file behind it.
    std::remove(Ini().c_str());
    EXPECT_EQ(engine::WriteIniInt("Audible Alarm", 0), -1);
    EXPECT_EQ(engine::ReadIniInt("Audible Alarm"), -1);
    std::string text;
    EXPECT_EQ(engine::ReadIniValue("Hddtempthreshold", &text), -1);
    EXPECT_FALSE(os::FileExists(Ini()));
    // The same rule one level up: the request fails as a whole and must not bring the file into
    // being as a side effect.
    engine::ServerSettings s{};
    s.changeMask = 0x20;
    s.temperatureLimit = 100;
    EXPECT_EQ(engine::SetServerSettings(&s), -1);
    EXPECT_FALSE(os::FileExists(Ini()));

    // The two values take different routes: the empty one cannot be told from a missing key, while
    // "12abc" is read up to the first character that is no digit.
    Write("[Hddtempthreshold]\r\nValue=\r\n[Audible Alarm]\r\nValue=12abc\r\n");
    EXPECT_EQ(engine::ReadIniValue("Hddtempthreshold", &text), -1) << "an empty value counts as missing";
    EXPECT_EQ(engine::ReadIniInt("Audible Alarm"), 12);
    // The section and key exist here with an empty value, so the write has to replace that line
    // for the read below to return 99.
    EXPECT_EQ(engine::WriteIniValue("Hddtempthreshold", "99"), 0);
    EXPECT_EQ(engine::ReadIniInt("Hddtempthreshold"), 99);
}

}  // namespace

namespace {

TEST(ServerSettings, ConnectionOptionCalls) {
    if (!testing_support::RunInPrivateCopy()) return;
    Instance("zemraid");
    // These differ from the 7402 and 7403 in the file, so the results show which source was used.
    engine::gCommandLine.systemPort = 8100;
    engine::gCommandLine.eventPort = 8101;
    engine::gCommandLine.remoteAccess = 1;

    // Not readable: the command-line values, the other bytes untouched.
    Write(kPorts);
    engine::SystemConfig config;
    // The first call may change only the two ports and the remote-access flag; the mask and alarm
    // must still hold 0x5A. It also returns 0 although the file could not be used, so the return
    // value does not tell a caller where the values came from.
    std::memset(&config, 0x5A, sizeof config);
    EXPECT_EQ(engine::ApiGetConnectionOptions(0, &config), 0);
    EXPECT_EQ(config.changeMask, 0x5A5A5A5Au);
    EXPECT_EQ(config.systemPort, 8100);
    EXPECT_EQ(config.eventPort, 8101);
    EXPECT_EQ(config.remoteAccess, 1);
    EXPECT_EQ(config.audibleAlarm, 0x5A);

    Write(kPorts + "[Connection Options]\r\nRemote Access=0\r\n[Hddtempthreshold]\r\nValue=125\r\n");
    EXPECT_EQ(engine::ApiGetConnectionOptions(0, &config), 0);
    // The record is packed and little-endian: the mask 0x3B takes four bytes, then 7402 is 0x1CEA,
    // stored as EA 1C, and 7403 is EB 1C. Near the end come alarm 1, the default, and limit 125. A
    // change in field order or padding breaks this comparison.
    const uint8_t expected[13] = {0x3B, 0, 0, 0, 0xEA, 0x1C, 0xEB, 0x1C, 0, 0, 1, 125, 0};
    EXPECT_EQ(std::memcmp(&config, expected, sizeof expected), 0);

    // The 13 bytes go to SetServerSettings; a conflict comes back as such.
    engine::SystemConfig change{};
    // The event port is 0 in this record but not named by the mask, so it is ignored and not
    // rejected as port 0.
    change.changeMask = 0x01;
    change.systemPort = 7500;
    EXPECT_EQ(engine::ApiSetConnectionOptions(0, &change), 0);
    EXPECT_EQ(engine::ApiGetConnectionOptions(0, &config), 0);
    EXPECT_EQ(config.systemPort, 7500);
    // The file now holds 7500 and 7403, so both ports are new, and that combination is refused.
    change.changeMask = 0x03;
    change.systemPort = 7600;
    change.eventPort = 7601;
    EXPECT_EQ(engine::ApiSetConnectionOptions(0, &change), static_cast<int>(engine::kPortConflict));
    // The refused ports are still in the record; the mask alone keeps them out of this request.
    // The stored flag is 0, so reading 1 afterwards proves the write.
    change.changeMask = 0x08;
    change.remoteAccess = 1;
    EXPECT_EQ(engine::ApiSetConnectionOptions(0, &change), 0);
    EXPECT_EQ(engine::ApiGetConnectionOptions(0, &config), 0);
    EXPECT_EQ(config.remoteAccess, 1);
    EXPECT_EQ(engine::ApiGetConnectionOptions(0, nullptr), -1);
}

}  // namespace

namespace {

// Another instance's settings query rewrites the controller sections while
// this one stores its own values: no value may be lost.
TEST(ServerSettings, ConcurrentQueriesLoseNoWrite) {
    if (!testing_support::RunInPrivateCopy()) return;
    Instance("zemraid");
    const int kWrites = 40;
    // The writer is this case again in a process of its own (a forked copy
    // would share this process's hold of the named mutex).
    if (std::getenv("ZEM_SETTINGS_WRITER")) {
        // Each value gets a section of its own, so a later write cannot cover up a lost one. A
        // failed ASSERT makes this process exit with a nonzero status, which is how the parent
        // learns of it.
        for (int i = 0; i < kWrites; ++i) ASSERT_EQ(engine::WriteIniInt(("Written " + std::to_string(i)).c_str(), i), 0);
        return;
    }
    // Has to come before the fork: writing the file later would wipe out sections the writer had
    // already stored.
    Write(kPorts + "[Connection Options]\r\nRemote Access=1\r\n");
    const std::string self = testing_support::SelfPath();
    pid_t writer = ::fork();
    if (writer == 0) {
        ::setenv("ZEM_SETTINGS_WRITER", "1", 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=ServerSettings.ConcurrentQueriesLoseNoWrite",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the writer is alive, so the queries run for exactly as
    // long as there are writes to collide with. The call that ends the loop also fills in status.
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        engine::ServerSettings s;
        EXPECT_EQ(engine::GetServerSettings(&s), 0);
    }
    // Catches a writer that crashed, failed an assertion or was never started, since a failed
    // execl exits with 127. Without it, missing values below could be blamed on the locking.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A section lost to a query's rewrite reads as -1, which matches no i, and the message gives
    // the number of the lost write.
    for (int i = 0; i < kWrites; ++i)
        EXPECT_EQ(engine::ReadIniInt(("Written " + std::to_string(i)).c_str()), i) << i;
}

}  // namespace
