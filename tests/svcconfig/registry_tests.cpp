// The registry stand-in: the SCSI device map from the simulated machine,
// other keys kept in the Windows folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"
#include "platform/os/registry.h"

namespace {

// Tests the os::Reg calls against a fresh temporary folder for each test. SetUp creates the folder
// and points ZEM_WINDOWS_DIR and ZEM_HARDWARE into it before the first registry call, so one
// test's machine and stored keys stay out of the next. SetUp names machine.json but does not write
// it; a test that needs a certain machine writes the file first. TearDown deletes the folder.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zemreg-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable string, and dir_ is taken
        // from that string afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
        ::setenv("ZEM_HARDWARE", (dir_ + "/machine.json").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

// Folds the three outcomes into one text, so a table can tell a missing key from a key without a
// Driver value. The key is closed before either result is returned.
std::string Driver(const std::string& path) {
    os::RegistryKey* key = os::RegOpenKey(path);
    if (!key) return "(no key)";
    std::string value;
    bool found = os::RegQueryValue(key, "Driver", &value);
    os::RegCloseKey(key);
    return found ? value : "(no value)";
}

TEST_F(RegistryTest, DeviceMapFollowsTheMachine) {
    hardware::Machine m = hardware::Machine::Default();
    // Port 1 stays in the machine without a driver: its key must open but give "(no value)", while
    // the absent port 3 gives "(no key)".
    m.ports[1].driver.clear();
    std::ofstream(dir_ + "/machine.json") << hardware::MachineToJson(m);
    const std::pair<const char*, const char*> cases[] = {
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "atapi"},
        {"hardware\\devicemap\\scsi\\scsi port 2", "zemraid"},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1", "(no value)"},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3", "(no key)"},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2x", "(no key)"},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ", "(no key)"},
    };
    for (const auto& [path, driver] : cases) EXPECT_EQ(Driver(path), driver) << path;
    // Creating a device map key that exists opens it, yet writing through it fails and the driver
    // still reads "zemraid". Port 9 is not in the machine, so it cannot be created.
    os::RegistryKey* key = os::RegCreateKey("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2");
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(os::RegSetValue(key, "Driver", "other")) << "the device map is read-only";
    os::RegCloseKey(key);
    EXPECT_EQ(Driver("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2"), "zemraid");
    EXPECT_EQ(os::RegCreateKey("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 9"), nullptr);
}

TEST_F(RegistryTest, StoredKeysKeepTextValues) {
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    EXPECT_EQ(os::RegOpenKey(run), nullptr);
    os::RegistryKey* key = os::RegCreateKey(run);
    ASSERT_NE(key, nullptr);
    std::string value;
    EXPECT_FALSE(os::RegQueryValue(key, "zemsvr", &value));
    EXPECT_TRUE(os::RegSetValue(key, "zemsvr", "C:\\Program Files\\zem\\zemsvr98.exe"));
    os::RegCloseKey(key);

    // Reopening with other letter case checks that the value outlived the closed handle and that
    // key and value names ignore case.
    key = os::RegOpenKey("SOFTWARE\\microsoft\\windows\\currentversion\\run");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(os::RegQueryValue(key, "ZEMSVR", &value));
    EXPECT_EQ(value, "C:\\Program Files\\zem\\zemsvr98.exe");
    // Texts that would change the store's lines are refused, not stored.
    EXPECT_FALSE(os::RegSetValue(key, "a=b", "x"));
    EXPECT_FALSE(os::RegSetValue(key, "name", "line\nbreak"));
    // Quotes and outer blanks are the value's own and read back whole, as a
    // Run value's quoted command line must.
    for (const std::string text : {"\"C:\\Program Files\\zem\\zemsvr98.exe\"", " padded ", "'single'", "\""}) {
        EXPECT_TRUE(os::RegSetValue(key, "name", text)) << text;
        EXPECT_TRUE(os::RegQueryValue(key, "name", &value));
        EXPECT_EQ(value, text);
    }
    // An empty value differs from an absent one: the query succeeds and must overwrite the quote
    // left in value by the loop.
    EXPECT_TRUE(os::RegSetValue(key, "empty", ""));
    EXPECT_TRUE(os::RegQueryValue(key, "empty", &value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(os::RegDeleteValue(key, "zemsvr"));
    EXPECT_FALSE(os::RegQueryValue(key, "zemsvr", &value));
    // Deleting a value that is already gone still reports success.
    EXPECT_TRUE(os::RegDeleteValue(key, "zemsvr"));
    os::RegCloseKey(key);
    EXPECT_EQ(os::RegCreateKey("bad]key"), nullptr);
    EXPECT_NE(os::RegOpenKey(run), nullptr);
}

}  // namespace
