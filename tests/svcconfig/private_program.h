// Runs a test case in a copy of its own test program placed in a private
// folder. The program folder (where DrvSvr.ini sits beside the programs)
// then belongs to that one case, so cases run in parallel without sharing
// the build tree's file. The copy is a hard link in a folder beside the test
// program (same file system), a plain copy where linking fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

inline std::string SelfPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = 0;
    return buf;
}

// True inside the private copy: run the case's body. False in the original,
// after the copy ran the case (its failures are reported here).
inline bool RunInPrivateCopy() {
    if (std::getenv("ZEM_PRIVATE_COPY")) return true;
    namespace fs = std::filesystem;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string self = SelfPath();
    std::string tmpl = fs::path(self).parent_path().string() + "/private-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        tmpl = (fs::temp_directory_path() / "zemprivate-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            ADD_FAILURE() << "no private folder";
            return false;
        }
    }
    const std::string dir = tmpl;
    const std::string copy = dir + "/" + fs::path(self).filename().string();
    std::error_code ec;
    fs::create_hard_link(self, copy, ec);
    if (ec) fs::copy_file(self, copy, ec);
    if (ec) {
        ADD_FAILURE() << "cannot copy the test program: " << ec.message();
        fs::remove_all(dir, ec);
        return false;
    }
    fs::create_directories(dir + "/windows");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ZEM_PRIVATE_COPY", "1", 1);
        ::setenv("ZEM_WINDOWS_DIR", (dir + "/windows").c_str(), 1);
        ::setenv("ZEM_HARDWARE", (dir + "/windows/machine.json").c_str(), 1);
        std::string arg = "--gtest_filter=" + filter;
        ::execl(copy.c_str(), copy.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the private run of " << filter << " failed";
    fs::remove_all(dir, ec);
    return false;
}

// The private copy's folder, with a trailing '/'.
inline std::string ProgramFolder() {
    std::string self = SelfPath();
    return self.substr(0, self.rfind('/') + 1);
}

}  // namespace testing_support
