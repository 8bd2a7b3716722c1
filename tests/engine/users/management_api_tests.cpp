// The file-backed management calls over real data files: the wake-up bits
// they raise, the event-log and the users-file calls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/events/event_log.h"
#include "engine/users/management_api.h"
#include "engine/users/password_codec.h"
#include "platform/os/folders.h"
#include "tests/engine/temp_folder.h"

namespace {

using testing_support::TempWindowsFolder;

// tmp_ is constructed before SetUp runs, so the data paths are set up against the fresh folder.
// gServiceFlags is shared by the whole process and is therefore zeroed both before and after each
// test.
class ManagementApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        engine::gServiceFlags = 0;
    }
    void TearDown() override { engine::gServiceFlags = 0; }
    TempWindowsFolder tmp_;
};

// Text too long for the record is cut by snprintf and still terminated.
engine::EventRecord TextRecord(char level, const char* text) {
    engine::EventRecord r;
    std::memset(&r, 0, sizeof r);
    r.level = level;
    std::snprintf(r.text, sizeof r.text, "%s", text);
    return r;
}

TEST_F(ManagementApiTest, AddedEventsRaiseTheMailBitOnceWritten) {
    // Another bit is set beforehand to show that adding an event joins the mail bit to it instead
    // of overwriting the flags.
    engine::gServiceFlags = engine::kServiceTasksChanged;
    engine::EventRecord r = TextRecord('W', "fan slowed down");
    EXPECT_EQ(engine::ApiAddEvent(0, &r), 0);
    EXPECT_EQ(engine::gServiceFlags.load(), engine::kServiceTasksChanged | engine::kServiceMailPending);

    engine::LongEventRecord longRecord;
    std::memset(&longRecord, 0, sizeof longRecord);
    longRecord.level = 'I';
    std::string longText(1500, 'x');
    // Copies no terminator; the zero after the 1500 characters comes from the memset above.
    std::memcpy(longRecord.text, longText.data(), longText.size());
    // Cleared so that the next check proves the long call raises the bit by itself.
    engine::ClearServiceFlags(engine::kServiceMailPending);
    EXPECT_EQ(engine::ApiAddEventLong(0, &longRecord), 0);
    EXPECT_TRUE(engine::TestServiceFlags(engine::kServiceMailPending));

    engine::EventRecord got;
    // Index 0 is the newest event: the short one, added first, is now at 1, the long one at 0, and
    // 2 is past the end.
    ASSERT_EQ(engine::ApiGetEvent(0, &got, 1), 0);
    EXPECT_EQ(got.level, 'W');
    EXPECT_STREQ(got.text, "fan slowed down");
    engine::LongEventRecord gotLong;
    ASSERT_EQ(engine::ApiGetEventLong(0, &gotLong, 0), 0);
    EXPECT_EQ(std::string(gotLong.text), longText);
    EXPECT_EQ(engine::ApiGetEvent(0, &got, 2), -1);

    EXPECT_EQ(engine::ApiClearEventLog(0), 0);
    EXPECT_EQ(engine::ApiGetEvent(0, &got, 0), -1);

    // A log that cannot be written still gives 0 and still wakes the mail
    // thread, which finds nothing new.
    std::filesystem::create_directories(engine::EventLogFile() + "/blocked");
    // The log's path is now a folder with something in it, so it cannot be opened as a file.
    // Creating it depends on the clearing above having left no file under that name.
    engine::gServiceFlags = 0;
    EXPECT_EQ(engine::ApiAddEvent(0, &r), 0);
    EXPECT_EQ(engine::gServiceFlags.load(), engine::kServiceMailPending);
    // Unlike adding, clearing does report the failure.
    EXPECT_EQ(engine::ApiClearEventLog(0), -1);
}

// Follows one user through add, duplicate, read and delete. Two failures are kept apart: -1 before
// any users file exists, kUserNoEntry when the file is there but has no entry at that index.
TEST_F(ManagementApiTest, UserCallsServeTheUsersFile) {
    engine::UserEntry e;
    EXPECT_EQ(engine::ApiGetUser(0, &e, 0), -1);
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "alice");
    std::snprintf(e.password, sizeof e.password, "pw");
    // Scrambles in place and also writes to byte 63, so the field must hold 64 bytes. The entry is
    // handed over with the password already scrambled.
    engine::ScramblePassword(e.password);
    e.rights = engine::kPrivilegeMail;
    EXPECT_EQ(engine::ApiManageUser(0, &e, engine::kUserAdd), 0);
    EXPECT_EQ(engine::ApiManageUser(0, &e, engine::kUserAdd), engine::kUserExists);
    engine::UserEntry got;
    ASSERT_EQ(engine::ApiGetUser(0, &got, 0), 0);
    EXPECT_STREQ(got.name, "alice");
    EXPECT_EQ(got.rights, engine::kPrivilegeMail);
    EXPECT_EQ(engine::ApiGetUser(0, &got, 1), engine::kUserNoEntry);
    EXPECT_EQ(engine::ApiManageUser(0, &e, engine::kUserDelete), 0);
    // The file outlives its last user, hence kUserNoEntry and not the -1 from the start.
    EXPECT_EQ(engine::ApiGetUser(0, &got, 0), engine::kUserNoEntry);
}

}  // namespace
