/*
 * Checks where the engine keeps its data files and how access to them is serialised. The folder
 * comes from the EventLogPath entry of DrvSvr.ini if that folder exists, and otherwise from the
 * Windows folder, which each test replaces with a temporary one. InitDataFilePaths makes the
 * choice and may write it back; GetEventLogPath and SetEventLogPath work on the entry directly.
 * The last test drives the numbered file mutexes from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/base/data_paths.h"
#include "engine/base/event_log_path.h"
#include "engine/base/file_mutex.h"
#include "platform/os/folders.h"
#include "platform/os/profile.h"
#include "tests/engine/temp_folder.h"

namespace {

using testing_support::TempWindowsFolder;

// Reads the entry straight from the file, past the engine's own getter, so the write-back is
// checked independently. A missing entry reads as an empty string.
std::string StoredPath(const std::string& ini) { return os::ReadProfileString(ini, "EventLogPath", "Value"); }

TEST(DataPaths, FolderChoiceAndWriteBack) {
    struct Case {
        const char* name;
        bool iniExists;
        const char* stored;  // nullptr: no entry; "@data": an existing folder; else as given
        bool expectData;     // the stored folder is used
        const char* expectStored;  // after start-up; "@win": the Windows folder, "@data" kept
    } cases[] = {
        {"no entry", true, nullptr, false, ""},
        {"empty entry", true, "", false, ""},
        {"existing folder", true, "@data", true, "@data"},
        {"removed folder", true, "@gone", false, "@win"},
        {"no settings file", false, nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWindowsFolder tmp;
        std::string ini = tmp.path() + "/DrvSvr.ini";
        std::string data = tmp.path() + "/data";
        // Created in every case, so that only the stored entry decides whether it is used. The
        // "gone" folder is never created.
        std::filesystem::create_directories(data);
        if (c.iniExists) {
            // The unrelated entry is there to show that a write-back leaves other sections alone.
            TempWindowsFolder::Write(ini, "[zemraid]\nSystemPort=7402\n");
            if (c.stored) {
                // The marks become real paths only here, because the temporary folder differs from
                // case to case.
                std::string v = c.stored;
                if (v == "@data") v = data;
                if (v == "@gone") v = tmp.path() + "/gone";
                ASSERT_TRUE(os::WritePrivateProfileString("EventLogPath", "Value", v.c_str(), ini.c_str()));
            }
        }
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("Ctl1");
        std::string folder = c.expectData ? data : tmp.path();
        EXPECT_EQ(engine::DataFolder(), folder);
        EXPECT_EQ(engine::EventLogFile(), folder + "/zem_Ctl1.log");
        EXPECT_EQ(engine::RecordFile(), folder + "/zemrec.bin");
        EXPECT_EQ(engine::UsersFile(), folder + "/zemuser.dat");
        EXPECT_EQ(engine::MailSettingsFile(), folder + "/zemmailset.dat");
        EXPECT_EQ(engine::TasksFile(), folder + "/zemtask.dat");
        EXPECT_EQ(engine::BiosImageFile(), folder + "/zembios.bin");
        // The one path that does not follow the chosen folder: it stays beside the program. The
        // name is appended without a slash, so GetProgramFolder has to end in one.
        EXPECT_EQ(engine::EnclosureConfigFile(), os::GetProgramFolder() + "baymon.conf");
        if (c.expectStored) {
            std::string want = c.expectStored;
            if (want == "@win") want = tmp.path();
            if (want == "@data") want = data;
            EXPECT_EQ(StoredPath(ini), want);
            // The rest of the file is kept.
            EXPECT_EQ(os::ReadProfileString(ini, "zemraid", "SystemPort"), "7402");
        } else {
            EXPECT_FALSE(std::filesystem::exists(ini));  // never created by ctlagent
        }
    }
}

TEST(DataPaths, EventLogPathFunctions) {
    TempWindowsFolder tmp;
    std::string ini = tmp.path() + "/DrvSvr.ini";
    // One character more than the longest path, for the terminating null.
    char out[engine::kMaxPathChars + 1];
    EXPECT_EQ(engine::GetEventLogPath(nullptr), -1);
    EXPECT_EQ(engine::SetEventLogPath(nullptr), -1);
    // Without the settings file a set fails, but a get still succeeds and gives the Windows
    // folder.
    EXPECT_EQ(engine::SetEventLogPath("/somewhere"), -1);  // no DrvSvr.ini
    ASSERT_EQ(engine::GetEventLogPath(out), 0);
    EXPECT_EQ(std::string(out), tmp.path());

    // An empty file is enough for the set to work; section and key are added to it.
    TempWindowsFolder::Write(ini, "");
    EXPECT_EQ(engine::SetEventLogPath("/somewhere/else"), 0);
    ASSERT_EQ(engine::GetEventLogPath(out), 0);
    EXPECT_EQ(std::string(out), "/somewhere/else");
    // Read back without regard to the key's case, as profile keys are.
    TempWindowsFolder::Write(ini, "[eventlogpath]\nvalue=/x/y\n");
    ASSERT_EQ(engine::GetEventLogPath(out), 0);
    EXPECT_EQ(std::string(out), "/x/y");
    // A stored value longer than a path is cut, not overrun.
    std::string huge(400, 'a');
    // The set accepts all 400 characters and reports success; it is the get that cuts the value to
    // kMaxPathChars.
    EXPECT_EQ(engine::SetEventLogPath(huge.c_str()), 0);
    ASSERT_EQ(engine::GetEventLogPath(out), 0);
    EXPECT_EQ(std::string(out).size(), static_cast<size_t>(engine::kMaxPathChars));
}

TEST(FileMutex, ExcludesThreadsAndIsRecursive) {
    TempWindowsFolder tmp;
    engine::CreateFileMutexes();
    engine::CreateFileMutexes();  // a second call keeps the same mutexes
    // Kinds outside 1 to 6 do nothing, and do not block.
    engine::LockFileMutex(0);
    engine::LockFileMutex(7);
    engine::UnlockFileMutex(7);

    for (int kind = engine::kUserFileMutex; kind <= engine::kTaskFileMutex; ++kind) {
        std::atomic<int> inside{0}, worst{0};
        auto work = [&] {
            for (int i = 0; i < 200; ++i) {
                engine::FileMutexLock outer(kind);
                engine::FileMutexLock again(kind);  // the owner may take it again
                // The count includes this thread, so with exclusion it is 1 each time. The yield
                // invites the other threads in while the lock is held, and the count drops before
                // the two locks are released at the end of the loop body.
                int now = ++inside;
                if (now > worst) worst = now;
                std::this_thread::yield();
                --inside;
            }
        };
        std::thread a(work), b(work), c(work);
        a.join();
        b.join();
        c.join();
        // Exactly 1: a higher value means two threads were inside together, and 0 would mean that
        // no thread got in.
        EXPECT_EQ(worst.load(), 1) << kind;
    }
}

}  // namespace
