// The window list, SendMessage across processes, the single-instance mutex,
// the version setting, and starting programs detached (ShellExecute,
// WinExec), each against real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/instance_mutex.h"
#include "platform/os/os_version.h"
#include "platform/os/shell.h"
#include "platform/os/thread.h"
#include "platform/os/window_registry.h"

namespace {

// Run hands this to execv, which does no PATH search, so the directory has to be part of it.
const std::string kHelper = std::string(ZEM_TEST_BIN_DIR) + "/zem_window_helper";

// Each test gets a new directory, named in ZEM_WINDOWS_DIR before a helper starts, so that
// children forked later inherit the setting. Processes started through Run are killed and
// collected at the end; a test that collects one itself has to take it out of children_ first.
class WindowShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it picked over the X's, so the template has to be a writable
        // array and not a literal.
        char tmpl[] = "/tmp/zemwin-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // SIGKILL comes before the wait because a mute helper never handles WM_CLOSE and would
        // keep waitpid waiting without end.
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
        ::unsetenv("ZEM_BROWSER");
        ::unsetenv("ZEM_OS_VERSION");
    }
    // Returns as soon as the child is forked, so a caller that needs the helper's window follows
    // with WaitWindow. A failed exec ends the child through _exit, which keeps it from running the
    // test program's own exit handlers.
    pid_t Run(const std::vector<std::string>& args) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        children_.push_back(pid);
        return pid;
    }
    // Looks before it checks the clock, so there is one lookup even with a limit of 0. Returns 0
    // when the time runs out, which callers test with ASSERT_NE.
    static os::WindowHandle WaitWindow(const std::string& title, uint32_t ms = 10000) {
        uint64_t end = os::GetTickCount64() + ms;
        for (;;) {
            if (os::WindowHandle h = os::FindWindow(title)) return h;
            if (os::GetTickCount64() >= end) return 0;
            os::Sleep(20);
        }
    }
    // A script that writes its arguments, one a line, to the file it names.
    std::string Recorder(const std::string& name, const std::string& out) {
        std::string path = dir_ + "/" + name;
        // The script fills a ".new" file and then renames it, because WaitFile only looks for the
        // final name and could otherwise read half the arguments. The temporary stream closes at
        // the end of this statement, so the script is complete before it can be run.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << ".new'\nmv '"
                            << out << ".new' '" << out << "'\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // On a timeout the stream does not open and the result is an empty string, so the caller's
    // comparison fails instead of hanging.
    static std::string WaitFile(const std::string& path, uint32_t ms = 10000) {
        uint64_t end = os::GetTickCount64() + ms;
        while (!os::FileExists(path) && os::GetTickCount64() < end) os::Sleep(20);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
    // In the order of the Run calls; tests index it by that order.
    std::vector<pid_t> children_;
};

TEST_F(WindowShellTest, VersionFollowsTheSetting) {
    struct Case {
        const char* setting;
        bool ok;
        uint32_t platform, major;
    } cases[] = {
        {nullptr, true, os::VER_PLATFORM_WIN32_NT, 6},
        {"", true, os::VER_PLATFORM_WIN32_NT, 6},
        {"nt4", true, os::VER_PLATFORM_WIN32_NT, 4},
        {"9x", true, os::VER_PLATFORM_WIN32_WINDOWS, 4},
        {"nt5", false, 0, 0},
    };
    for (const auto& c : cases) {
        if (c.setting) ::setenv("ZEM_OS_VERSION", c.setting, 1);
        else ::unsetenv("ZEM_OS_VERSION");
        os::OsVersionInfo info{};
        // The caller states the structure size before the call; the last check of this test shows
        // that a wrong size is refused.
        info.dwOSVersionInfoSize = sizeof info;
        EXPECT_EQ(os::GetVersionEx(&info), c.ok) << (c.setting ? c.setting : "unset");
        if (!c.ok) continue;
        EXPECT_EQ(info.dwPlatformId, c.platform);
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
    }
    // The setting is valid here, so the size of 100 is the only ground for refusal.
    os::OsVersionInfo wrong{};
    wrong.dwOSVersionInfoSize = 100;
    ::unsetenv("ZEM_OS_VERSION");
    EXPECT_FALSE(os::GetVersionEx(&wrong));
}

TEST_F(WindowShellTest, InstanceMutexReportsTheFirstOwner) {
    // Held by pointer so that the test can end its life halfway with reset.
    auto first = std::make_unique<os::InstanceMutex>("zem_test_instance");
    ASSERT_TRUE(first->IsValid());
    EXPECT_FALSE(first->AlreadyExisted());
    // Another process sees it while the first lives, and not after.
    auto existedElsewhere = [] {
        pid_t pid = ::fork();
        // The child reports by exit code: 2 for an invalid mutex, 1 if it already existed, 0 if
        // the child is the first owner. _exit skips the destructor, so the release rests on the
        // process ending.
        if (pid == 0) {
            os::InstanceMutex m("zem_test_instance");
            ::_exit(!m.IsValid() ? 2 : m.AlreadyExisted() ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(existedElsewhere(), 1);
    first.reset();
    EXPECT_EQ(existedElsewhere(), 0);
}

TEST_F(WindowShellTest, WindowsOfOtherProcessesAreFoundWalkedAndAnswer) {
    Run({kHelper, "first window"});
    Run({kHelper, "second window"});
    os::WindowHandle first = WaitWindow("first window"), second = WaitWindow("second window");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(os::FindWindow("no such window"), 0u);

    // The walk from the desktop meets both, each carrying its property.
    std::vector<os::WindowHandle> seen;
    for (os::WindowHandle h = os::GetWindow(os::GetDesktopWindow(), os::GW_CHILD); h;
         h = os::GetWindow(h, os::GW_HWNDNEXT))
        seen.push_back(h);
    EXPECT_NE(std::find(seen.begin(), seen.end(), first), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), second), seen.end());
    EXPECT_EQ(os::GetProp(first, "a b/c"), 7);
    // A property that was never set reads as 0.
    EXPECT_EQ(os::GetProp(first, "other"), 0);
    // Properties are set by the window's own process only.
    EXPECT_FALSE(os::SetProp(first, "mine", 1));

    bool answered = false;
    // The helper adds the two values, 40 + 2 = 42. The flag is needed because 0 is both a possible
    // answer and the result of a failed send.
    EXPECT_EQ(os::SendMessage(second, 0x0500, 40, 2, 5000, &answered), 42);
    EXPECT_TRUE(answered);
    EXPECT_EQ(os::SendMessage(second, os::WM_CLOSE, 0, 0), 0);
    int status = 0;
    // Waiting for the exit first makes the checks below independent of timing. The entry is then
    // removed, since TearDown would otherwise signal a process id that may have been given to
    // another process.
    ASSERT_EQ(::waitpid(children_[1], &status, 0), children_[1]);
    children_.pop_back();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(os::IsWindow(second));
    EXPECT_EQ(os::FindWindow("second window"), 0u);
    EXPECT_EQ(os::SendMessage(second, 0x0500, 1, 1, 1000, &answered), 0);
    EXPECT_FALSE(answered);

    // A window whose process died leaves the list, also before anyone
    // collected the process.
    ::kill(children_[0], SIGKILL);
    uint64_t end = os::GetTickCount64() + 5000;
    while (os::IsProcessRunning(children_[0]) && os::GetTickCount64() < end) os::Sleep(10);
    // The killed child is still uncollected here, a state in which its process id still exists,
    // and yet it has to count as not running.
    EXPECT_FALSE(os::IsProcessRunning(children_[0]));
    EXPECT_EQ(os::FindWindow("first window"), 0u);
    ::waitpid(children_[0], nullptr, 0);
    children_.clear();
    EXPECT_TRUE(os::IsProcessRunning(static_cast<int>(::getpid())));
}

TEST_F(WindowShellTest, OwnWindowsAnswerDirectlyAndSendingWaitsABoundedTime) {
    int calls = 0;
    os::TopLevelWindow own("own window", [&](uint32_t m, uint64_t, int64_t) -> int64_t {
        ++calls;
        return m;
    });
    ASSERT_TRUE(own.IsValid());
    EXPECT_EQ(os::FindWindow("own window"), own.Handle());
    // The test never calls DispatchMessages, so the answer has to come from the callback without
    // it; a queued message would wait for nothing.
    EXPECT_EQ(os::SendMessage(own.Handle(), 0x0467, 0, 0), 0x0467);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(os::SetProp(own.Handle(), "/a path/with blanks", 1));
    EXPECT_EQ(os::GetProp(own.Handle(), "/a path/with blanks"), 1);
    EXPECT_FALSE(os::SetProp(own.Handle(), "two\nlines", 1));
    own.SetTitle("renamed");
    EXPECT_EQ(os::FindWindow("own window"), 0u);
    EXPECT_EQ(os::FindWindow("renamed"), own.Handle());

    Run({kHelper, "mute window", "0", "mute"});
    os::WindowHandle mute = WaitWindow("mute window");
    ASSERT_NE(mute, 0u);
    // Starts as true so that the false below is proved to come from the call.
    bool answered = true;
    uint64_t start = os::GetTickCount64();
    EXPECT_EQ(os::SendMessage(mute, 0x0500, 1, 1, 300, &answered), 0);
    EXPECT_FALSE(answered);
    EXPECT_LT(os::GetTickCount64() - start, 3000u);
}

TEST_F(WindowShellTest, WinExecReturnsOnceTheWindowIsUp) {
    uint64_t start = os::GetTickCount64();
    EXPECT_GT(os::WinExec({kHelper, "late window", "400"}, os::SW_HIDE), 31u);
    uint64_t took = os::GetTickCount64() - start;
    os::WindowHandle h = os::FindWindow("late window");
    ASSERT_NE(h, 0u) << "returned after " << took << " ms without the window";
    // The helper sleeps 400 ms before it registers its window; 350 leaves 50 ms for clock
    // differences.
    EXPECT_GE(took, 350u);
    // WinExec started this helper, so it is not in children_ and TearDown would not end it.
    EXPECT_EQ(os::SendMessage(h, os::WM_CLOSE, 0, 0), 0);

    // A program that ends without a window does not hold the caller up; one
    // that cannot start is reported.
    start = os::GetTickCount64();
    EXPECT_GT(os::WinExec({"/bin/true"}, os::SW_HIDE), 31u);
    EXPECT_LT(os::GetTickCount64() - start, 5000u);
    EXPECT_EQ(os::WinExec({dir_ + "/missing program"}, os::SW_HIDE), 2u);
}

TEST_F(WindowShellTest, ShellOpenRunsTheBrowserSettingOrXdgOpenWithTheTargetAlone) {
    // An argument with blanks and shell characters arrives as one word.
    const std::string url = "http://127.0.0.1:7402/a b;$(touch x)";
    std::string out1 = dir_ + "/browser.txt";
    ::setenv("ZEM_BROWSER", Recorder("my browser", out1).c_str(), 1);
    EXPECT_GT(os::ShellExecute("open", url, os::SW_SHOW), 32);
    EXPECT_EQ(WaitFile(out1), url + "\n");

    ::unsetenv("ZEM_BROWSER");
    std::string bin = dir_ + "/bin";
    std::filesystem::create_directories(bin);
    std::string out2 = dir_ + "/xdg.txt";
    std::filesystem::rename(Recorder("xdg-open", out2), bin + "/xdg-open");
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    EXPECT_GT(os::ShellExecute("open", url, os::SW_SHOW), 32);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(WaitFile(out2), url + "\n");

    EXPECT_EQ(os::ShellExecute("print", url, os::SW_SHOW), os::SE_ERR_NOASSOC);
    ::setenv("ZEM_BROWSER", (dir_ + "/no browser").c_str(), 1);
    EXPECT_EQ(os::ShellExecute("open", url, os::SW_SHOW), os::SE_ERR_FNF);
    EXPECT_FALSE(os::FileExists(dir_ + "/x"));
}

}  // namespace
