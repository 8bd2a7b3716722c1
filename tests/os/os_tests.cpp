/*
 * Tests the os layer against the real system: real threads, forked children, shell commands and
 * files on disk. A shared fixture gives each test its own temporary folder and points
 * ZEM_WINDOWS_DIR at it, and file tests build input there with Write and read results back with
 * Slurp. Claims about other processes are checked with a forked child or a helper program, and
 * crash behaviour by killing a writer at a random moment and inspecting what remains. Several
 * checks rest on elapsed time, so the sleeps and their margins are part of the tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "platform/os/folders.h"
#include "platform/os/named_event.h"
#include "platform/os/named_mutex.h"
#include "platform/os/private_file.h"
#include "platform/os/profile.h"
#include "platform/os/thread.h"

namespace {

class OsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zemos-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and the
    // file closed before the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Yields an empty string for a file that cannot be opened, so a test that must tell an empty
    // file from a missing one needs a second check such as ModeOf or Names.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(OsTest, WindowsFolderFollowsEnvironment) {
    EXPECT_EQ(os::GetWindowsFolder(), dir_);
    EXPECT_TRUE(os::FolderExists(os::GetRuntimeFolder()));
}

TEST_F(OsTest, FolderListingByNameEnding) {
    for (const char* name : {"b.conf", "A.conf", "a.conf", "conf", "x.conf.bak", ".conf"}) Write(name, "x");
    ASSERT_EQ(::mkdir((dir_ + "/dir.conf").c_str(), 0700), 0);
    // The expected order is by byte value: '.' before 'A' before 'a'. "conf" lacks the dot and
    // "x.conf.bak" ends differently, so both drop out, while a name that is nothing but the ending
    // counts, and so does a folder.
    EXPECT_EQ(os::ListFolder(dir_, ".conf"),
              (std::vector<std::string>{".conf", "A.conf", "a.conf", "b.conf", "dir.conf"}));
    EXPECT_TRUE(os::ListFolder(dir_ + "/none", ".conf").empty());
}

TEST_F(OsTest, ThreadWaitIsBoundedAndTerminateDetaches) {
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer, and so it outlives this test body if the thread is still looping.
    static std::atomic<bool> release{false};
    os::ThreadHandle t = os::CreateThread([](void*) -> uint32_t {
        while (!release) os::Sleep(5);
        return 7;
    }, nullptr);
    ASSERT_NE(t, nullptr);
    uint64_t start = os::GetTickCount64();
    EXPECT_FALSE(os::WaitThread(t, 100));
    // The wait asked for 100 ms; 10 ms of slack absorbs clock granularity.
    EXPECT_GE(os::GetTickCount64() - start, 90u);
    uint32_t code = 0;
    EXPECT_FALSE(os::GetThreadExitCode(t, &code));
    // From here the handle reports the thread as finished with code 255, even though its function
    // would return 7 and release is still false.
    os::TerminateThread(t, 255);
    EXPECT_TRUE(os::WaitThread(t, 0));
    EXPECT_TRUE(os::GetThreadExitCode(t, &code));
    EXPECT_EQ(code, 255u);
    os::CloseThread(t);
    // Set only after the checks above, so the thread could not have ended by itself and supplied
    // the exit code. It lets a loop that is still running come to an end.
    release = true;

    os::ThreadHandle quick = os::CreateThread([](void*) -> uint32_t { return 3; }, nullptr);
    EXPECT_TRUE(os::WaitThread(quick, os::kInfinite));
    EXPECT_TRUE(os::GetThreadExitCode(quick, &code));
    EXPECT_EQ(code, 3u);
    os::CloseThread(quick);
}

TEST_F(OsTest, NamedEventIsAutoResetAndSetFromAnotherProcess) {
    os::NamedEvent ev("zem_terminate_ctlagent_1a2b");
    ASSERT_TRUE(ev.IsValid());
    EXPECT_FALSE(ev.Wait(50));
    ev.Set();
    // A second Set before any wait is not counted: the first wait below succeeds and the next one
    // times out.
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(20)) << "auto-reset: one wait consumes the event";

    // The event stays open in this process while the helper program sets it by name. With a name
    // that no process has open, the helper must exit with a nonzero status.
    std::string cmd = std::string(ZEM_BIN_DIR) + "/zemevent set zem_terminate_ctlagent_1a2b";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(ev.Wait(2000));
    std::string other = std::string(ZEM_BIN_DIR) + "/zemevent set nobody_has_this 2>/dev/null";
    EXPECT_NE(std::system(other.c_str()), 0);
}

TEST_F(OsTest, NamedMutexIsRecursiveAndExcludesThreadsAndProcesses) {
    os::NamedMutex m("zem_event_file_mutex");
    ASSERT_TRUE(m.IsValid());
    m.Lock();
    m.Lock();  // recursive for the owner
    std::atomic<bool> got{false};
    std::thread other([&] {
        // A separate object with the same name must contend for the same lock, so exclusion goes
        // by name and not by object.
        os::NamedMutex same("zem_event_file_mutex");
        same.Lock();
        got = true;
        same.Unlock();
    });
    os::Sleep(100);
    EXPECT_FALSE(got);
    m.Unlock();
    // Two Lock calls need two Unlock calls. After the first, the count is still one, and the pause
    // gives the other thread time to get in wrongly if it could.
    os::Sleep(50);
    EXPECT_FALSE(got) << "still held once";
    m.Unlock();
    other.join();
    EXPECT_TRUE(got);

    // A child process holds it; the parent waits until the child dies.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        os::NamedMutex child("zem_event_file_mutex");
        child.Lock();
        // The byte tells the parent that the lock is already taken; without it the parent could
        // lock first and measure no wait at all.
        char c = 1;
        (void)!::write(pipefd[1], &c, 1);
        os::Sleep(300);
        ::_exit(0);  // dies holding it
    }
    char c;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    uint64_t start = os::GetTickCount64();
    m.Lock();
    // The child holds the lock for about 300 ms after its byte; 200 leaves room for the delay
    // before the parent starts its clock. Lock returning at all shows that the death of the owner
    // frees the mutex.
    EXPECT_GE(os::GetTickCount64() - start, 200u);
    m.Unlock();
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST_F(OsTest, ProfileReadsLikeWindows) {
    std::string f = Write("a.ini",
                          "; comment\r\n[Ctl One]\r\nSystem Port = 7402 \r\nName=\"quoted\"\r\n"
                          "system port=9999\r\n\n[other]\nkey=v\n[CTL ONE]\nlate=1\n");
    char buf[64];
    // Section and key match regardless of case, blanks around the value are dropped, and the first
    // of two equal keys wins: "7402" with length 4, not 9999.
    EXPECT_EQ(os::GetPrivateProfileString("ctl one", "SYSTEM PORT", "x", buf, sizeof buf, f.c_str()), 4u);
    EXPECT_STREQ(buf, "7402");
    os::GetPrivateProfileString("Ctl One", "Name", "", buf, sizeof buf, f.c_str());
    EXPECT_STREQ(buf, "quoted");
    os::GetPrivateProfileString("Ctl One", "late", "dflt ", buf, sizeof buf, f.c_str());
    EXPECT_STREQ(buf, "dflt") << "first section of a name only; default trimmed";
    EXPECT_EQ(os::GetPrivateProfileInt("Ctl One", "System Port", 5, f.c_str()), 7402);
    EXPECT_EQ(os::GetPrivateProfileInt("Ctl One", "none", 5, f.c_str()), 5);
    EXPECT_EQ(os::GetPrivateProfileInt("x", "y", -3, (dir_ + "/missing.ini").c_str()), -3);

    uint32_t n = os::GetPrivateProfileSectionNames(buf, sizeof buf, f.c_str());
    // The length is given because the list holds embedded zero bytes: 7+1 for "Ctl One", 5+1 for
    // "other" and 7+1 for "CTL ONE" make 22. A repeated section is listed again, though key
    // lookups stop at the first one.
    EXPECT_EQ(std::string(buf, n), std::string("Ctl One\0other\0CTL ONE\0", 22));
    char small[6];
    // Six bytes hold five characters and the ending zero, so "quoted" is cut to "quote" and the
    // count excludes the zero.
    EXPECT_EQ(os::GetPrivateProfileString("Ctl One", "Name", "", small, sizeof small, f.c_str()), 5u);
    EXPECT_STREQ(small, "quote");
    // A cut list ends in two zero bytes, so the count is the size less two: 6 - 2 = 4.
    EXPECT_EQ(os::GetPrivateProfileSectionNames(small, sizeof small, f.c_str()), 4u);
}

TEST_F(OsTest, ProfileWritesKeepTheRestAndReplaceAtomically) {
    std::string f = Write("b.ini", "; keep me\n[A]\nx=1\ny=2\n\n[B]\nz=3\n");
    EXPECT_TRUE(os::WritePrivateProfileString("a", "X", "10", f.c_str()));
    EXPECT_TRUE(os::WritePrivateProfileString("A", "new", "n", f.c_str()));
    EXPECT_TRUE(os::WritePrivateProfileString("C", "k", "v", f.c_str()));
    EXPECT_TRUE(os::WritePrivateProfileString("B", "z", nullptr, f.c_str()));
    // Line ends become CRLF throughout. The replaced key takes the caller's spelling, "new" goes
    // in before the blank line that closes [A], deleting z leaves [B] empty but present, and the
    // new section is set off by a blank line.
    EXPECT_EQ(Slurp(f), "; keep me\r\n[A]\r\nX=10\r\ny=2\r\nnew=n\r\n\r\n[B]\r\n\r\n[C]\r\nk=v\r\n");
    // A null key removes the whole section, where a null value above removed just one key.
    EXPECT_TRUE(os::WritePrivateProfileString("A", nullptr, nullptr, f.c_str()));
    EXPECT_EQ(os::ReadProfileSectionNames(f), (std::vector<std::string>{"B", "C"}));
    std::string missing = dir_ + "/new.ini";
    EXPECT_TRUE(os::WritePrivateProfileString("S", "k", "v", missing.c_str()));
    EXPECT_EQ(os::ReadProfileString(missing, "s", "K"), "v");
    EXPECT_FALSE(os::WritePrivateProfileString("S", "k", "v", (dir_ + "/no/such/dir.ini").c_str()));
}

// Writers killed at random while they rewrite a profile file leave at most
// the one temporary file beside it, and the file itself whole.
TEST_F(OsTest, ProfileWritersKilledHalfwayLeaveNoLitter) {
    const std::string f = Write("c.ini", "[S]\nkeep=1\n");
    for (int round = 0; round < 30; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The loop has no exit, so the child never runs on into the rest of the test; SIGKILL
            // is its only end.
            for (int i = 0;; ++i) os::WritePrivateProfileString("S", "n", std::to_string(i).c_str(), f.c_str());
        }
        // Must come before the kill: a failed fork gives -1, and kill(-1, ...) would signal every
        // process this user may signal.
        ASSERT_GT(pid, 0);
        os::Sleep(5 + static_cast<uint32_t>(std::rand() % 20));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory order is unspecified. Sorted, "c.ini" precedes "c.ini.tmp" because it is a prefix
    // of it.
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "c.ini");
    EXPECT_LE(names.size(), 2u);
    if (names.size() == 2) {
        EXPECT_EQ(names[1], "c.ini.tmp");
    }
    EXPECT_EQ(os::ReadProfileString(f, "S", "keep"), "1");
    // The next write takes the leftover over and leaves nothing beside.
    EXPECT_TRUE(os::WritePrivateProfileString("S", "n", "last", f.c_str()));
    EXPECT_EQ(os::ReadProfileString(f, "S", "n"), "last");
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"c.ini"});
    // A write that changes nothing leaves nothing either.
    EXPECT_TRUE(os::WritePrivateProfileString("none", nullptr, nullptr, f.c_str()));
    EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
}

// Permission bits only, without the file type. A missing file gives -1, which equals no real mode.
int ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The step passed to Commit takes no arguments, so its path comes in and its finding goes out
// through these globals. The flag starts false, so the test also fails if the step is never
// called.
std::string gRenamePath;
bool gOldFileAtRename = false;
void SeeFileAtRename() {
    std::ifstream in(gRenamePath, std::ios::binary);
    gOldFileAtRename = std::string(std::istreambuf_iterator<char>(in), {}) == "old text";
}

// A durable write leaves the new file whole with the asked mode, or the old
// file untouched; either way nothing beside it.
TEST_F(OsTest, DurableWritesReplaceWholeOrLeaveTheOldFile) {
    // Fixes the process-wide mask so the expected modes hold on any machine: 0666 without 022 is
    // 0644. The old files are made under it too, hence 0644 where the write fails.
    const mode_t oldMask = ::umask(022);
    // A case with ok false needs a non-null old text, since that is what the file is then compared
    // with.
    struct Case {
        const char* what;
        const char* old;         // null: no file before
        const char* data;
        os::FileAccess access;
        const char* tempFolder;  // below the file's folder; "" beside the file
        bool ok;
        int mode;
    } cases[] = {
        {"new owner-only file", nullptr, "fresh", os::FileAccess::kOwnerOnly, "", true, 0600},
        {"replaced, owner-only", "old text", "new", os::FileAccess::kOwnerOnly, "", true, 0600},
        {"replaced, as fopen makes it", "old text", "new", os::FileAccess::kUmask, "", true, 0644},
        {"emptied", "old text", "", os::FileAccess::kOwnerOnly, "", true, 0600},
        {"temporary file cannot be made", "old text", "new", os::FileAccess::kOwnerOnly, "/no/such", false, 0644},
    };
    const std::string folder = dir_ + "/d";
    const std::string path = folder + "/f.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        if (c.old) std::ofstream(path, std::ios::binary) << c.old;
        // With "/no/such" the parent folders do not exist, so the temporary file cannot be created
        // and the write must fail before touching the target.
        const std::string temp = folder + c.tempFolder + "/f.dat.tmp";
        EXPECT_EQ(os::WriteFileDurably(path, temp, c.data, std::strlen(c.data), c.access), c.ok);
        EXPECT_EQ(Slurp(path), c.ok ? c.data : c.old);
        EXPECT_EQ(ModeOf(path), c.mode);
        EXPECT_EQ(Names(folder), std::vector<std::string>{"f.dat"});
    }

    // A rename that fails (a folder stands where the file goes) removes the
    // temporary file.
    std::filesystem::create_directories(folder + "/taken/inside");
    EXPECT_FALSE(os::WriteFileDurably(folder + "/taken", folder + "/taken.tmp", "x", 1, os::FileAccess::kOwnerOnly));
    EXPECT_FALSE(std::filesystem::exists(folder + "/taken.tmp"));

    // The step before the rename finds the old file still in place; a write
    // in parts makes one file; one left uncommitted leaves no temporary file.
    std::ofstream(path, std::ios::binary) << "old text";
    gRenamePath = path;
    {
        os::DurableFileWrite write(path, path + ".tmp", os::FileAccess::kOwnerOnly);
        ASSERT_TRUE(write.IsOpen());
        EXPECT_TRUE(write.Write("two ", 4));
        EXPECT_TRUE(write.Write("parts", 5));
        EXPECT_TRUE(write.Commit(&SeeFileAtRename));
    }
    EXPECT_TRUE(gOldFileAtRename);
    EXPECT_EQ(Slurp(path), "two parts");
    {
        // Leaves scope without Commit, so the destructor has to discard the temporary file and
        // keep the earlier content.
        os::DurableFileWrite write(path, path + ".tmp", os::FileAccess::kOwnerOnly);
        EXPECT_TRUE(write.Write("dropped", 7));
    }
    EXPECT_EQ(Slurp(path), "two parts");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    ::umask(oldMask);
}

// A writer killed at any moment leaves the old content or the new one,
// whole, never a mix or a cut file.
TEST_F(OsTest, DurableWriterKilledAtRandomLeavesAWholeFile) {
    const std::string path = dir_ + "/k.dat";
    // Different letters and lengths, so a cut or mixed file equals neither text.
    const std::string small(40000, 'a'), large(300000, 'b');
    // Puts a whole file in place first, so a child killed before finishing any write still leaves
    // valid content.
    ASSERT_TRUE(os::WriteFileDurably(path, path + ".tmp", small.data(), small.size(), os::FileAccess::kOwnerOnly));
    for (int round = 0; round < 30; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0;; ++i) {
                const std::string& text = i % 2 ? small : large;
                os::WriteFileDurably(path, path + ".tmp", text.data(), text.size(), os::FileAccess::kOwnerOnly);
            }
        }
        ASSERT_GT(pid, 0);
        os::Sleep(2 + static_cast<uint32_t>(std::rand() % 20));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Read only after waitpid, when the killed writer can no longer change the file. A
        // leftover temporary file is allowed here, and the next round's writer reuses that same
        // path.
        const std::string now = Slurp(path);
        EXPECT_TRUE(now == small || now == large) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
