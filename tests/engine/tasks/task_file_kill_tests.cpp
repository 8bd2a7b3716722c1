// A second process changes the tasks file until it is killed with SIGKILL,
// at varied moments after its first change. Every change replaces the
// whole file by a rename, so the file stays whole and holds exactly the
// changes the helper reported, or those and the one it was making.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "platform/os/folders.h"
#include "tests/engine/tasks/task_test_support.h"
#include "tests/engine/temp_folder.h"

extern char** environ;

namespace engine {
namespace {

using testing_support::TempWindowsFolder;

// The helper's changes in order: add i, and after every third add the
// delete of the one before it.
std::vector<std::pair<bool, std::string>> Changes(const std::string& tag, size_t count) {
    std::vector<std::pair<bool, std::string>> out;
    for (int i = 0; out.size() < count; ++i) {
        out.push_back({true, tag + "-" + std::to_string(i) + "."});
        if (i % 3 == 2) out.push_back({false, tag + "-" + std::to_string(i - 1) + "."});
    }
    out.resize(count);
    return out;
}

std::set<std::string> After(std::set<std::string> names, const std::vector<std::pair<bool, std::string>>& changes) {
    for (const auto& [add, name] : changes) {
        if (add)
            names.insert(name);
        else
            names.erase(name);
    }
    return names;
}

std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    return lines;  // a line the kill cut short is left out
}

class TaskFileKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
    }
    // Starts a helper changing the tasks file with tasks of that tag.
    pid_t Spawn(const std::string& tag, const std::string& ack) {
        const std::string helper = os::GetProgramFolder() + "zem_tasks_helper";
        std::vector<std::string> args = {helper, tmp_.path(), tag, ack};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }
    static void Kill(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper stopped by itself: " << status;
    }
    static size_t AckedLines(const std::string& ack) {
        std::error_code ec;
        if (!std::filesystem::exists(ack, ec)) return 0;
        return WholeLines(TempWindowsFolder::Read(ack)).size();
    }
    TempWindowsFolder tmp_;
};

TEST_F(TaskFileKillTest, AKilledWriterLeavesAWholeFileWithEveryReportedChange) {
    std::mt19937 random(std::random_device{}());
    std::set<std::string> stored;
    size_t reported = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::string tag = "r" + std::to_string(round);
        const std::string ack = tmp_.path() + "/" + tag + ".ack";
        const pid_t pid = Spawn(tag, ack);
        ASSERT_GT(pid, 0);
        // Killed after its first reported change, a little later each round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (AckedLines(ack) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the helper never changed the file";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(round * 1000 + 1)));
        Kill(pid);

        const std::vector<std::string> lines = WholeLines(TempWindowsFolder::Read(ack));
        const auto changes = Changes(tag, lines.size() + 1);
        for (size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i], (changes[i].first ? "add " : "del ") + changes[i].second);
        reported += lines.size();

        testing_support::FileView file = testing_support::ReadTasksFileIndependently(TasksFile());
        ASSERT_TRUE(file.whole) << "size " << file.size;
        std::set<std::string> names;
        std::set<uint32_t> ids;
        for (const testing_support::FileSlot& s : file.slots) {
            if (s.created == 0) continue;
            EXPECT_TRUE(names.insert(s.name).second) << s.name << " twice";
            EXPECT_TRUE(ids.insert(s.created).second) << s.name << " has another task's id";
        }
        const auto reportedChanges = std::vector<std::pair<bool, std::string>>(changes.begin(), changes.end() - 1);
        const std::set<std::string> without = After(stored, reportedChanges);
        const std::set<std::string> with = After(stored, changes);
        EXPECT_TRUE(names == without || names == with) << "the file lost or invented a change";
        EXPECT_EQ(testing_support::StoredNames().size(), names.size());
        stored = names;
    }
    EXPECT_GE(reported, 30u);
}

// Two instances change the file at once: the tasks-file mutex orders them,
// so neither loses the other's changes and no two tasks share an id even
// when both add in the same second.
TEST_F(TaskFileKillTest, TwoWritersAtOnceKeepEachOthersChanges) {
    const std::string ackA = tmp_.path() + "/a.ack", ackB = tmp_.path() + "/b.ack";
    const pid_t a = Spawn("a", ackA), b = Spawn("b", ackB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (AckedLines(ackA) < 40 || AckedLines(ackB) < 40) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << AckedLines(ackA) << " " << AckedLines(ackB);
        int status = 0;
        for (pid_t pid : {a, b}) ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a change failed: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Kill(a);
    Kill(b);
    std::set<std::string> names;
    std::set<uint32_t> ids;
    testing_support::FileView file = testing_support::ReadTasksFileIndependently(TasksFile());
    ASSERT_TRUE(file.whole);
    for (const testing_support::FileSlot& s : file.slots) {
        if (s.created == 0) continue;
        names.insert(s.name);
        EXPECT_TRUE(ids.insert(s.created).second) << s.name << " has another task's id";
    }
    for (const std::string& tag : {std::string("a"), std::string("b")}) {
        const std::vector<std::string> lines = WholeLines(TempWindowsFolder::Read(tmp_.path() + "/" + tag + ".ack"));
        const auto changes = Changes(tag, lines.size() + 1);
        const auto reported = std::vector<std::pair<bool, std::string>>(changes.begin(), changes.end() - 1);
        std::set<std::string> mine;
        for (const std::string& n : names)
            if (n.rfind(tag + "-", 0) == 0) mine.insert(n);
        EXPECT_TRUE(mine == After({}, reported) || mine == After({}, changes)) << tag;
    }
}

}  // namespace
}  // namespace engine
