// The service control stand-in driving the real zemsvr, copied beside a
// private copy of this test program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/pipe.h"
#include "platform/os/service_control.h"
#include "platform/os/thread.h"
#include "platform/zemsvr/service_pipe_message.h"
#include "tests/svcconfig/private_program.h"

namespace {

// Polls every 50 ms. The state is asked before the clock is looked at, so even ms = 0 asks once,
// and a failed query counts as "not there yet" instead of ending the wait.
bool WaitState(uint32_t state, uint32_t ms) {
    uint64_t end = os::GetTickCount64() + ms;
    for (;;) {
        os::ServiceStatus status{};
        if (os::QueryServiceStatus("zemsvr", &status, nullptr) && status.currentState == state) return true;
        if (os::GetTickCount64() >= end) return false;
        os::Sleep(50);
    }
}

void PlaceService() {
    namespace fs = std::filesystem;
    std::string target = testing_support::ProgramFolder() + "zemsvr";
    std::error_code ec;
    // A hard link needs no copying but works only within one filesystem. If it fails, the file is
    // copied, and ec then holds the outcome of the copy, so the check below judges the last
    // attempt.
    fs::create_hard_link(std::string(ZEM_BIN_DIR) + "/zemsvr", target, ec);
    if (ec) fs::copy_file(std::string(ZEM_BIN_DIR) + "/zemsvr", target, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The default machine's controller stays unserved: no ctlagent is needed.
    std::ofstream(testing_support::ProgramFolder() + "DrvSvr.ini")
        << "[zemraid]\r\nStart Server=0\r\nSystem Port=7402\r\nEvent Port=7403\r\n";
}

// The order of the steps matters: the first lookups need a folder without zemsvr in it, and the
// later ones need the service placed, then running, then stopped again.
TEST(ServiceControl, StartQueryStopAndStartType) {
    if (!testing_support::RunInPrivateCopy()) return;
    uint32_t error = 0;
    EXPECT_FALSE(os::OpenService("zemsvr", &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_DOES_NOT_EXIST);
    os::ServiceStatus status{};
    EXPECT_FALSE(os::QueryServiceStatus("zemsvr", &status, &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(os::OpenService("../zemsvr", &error));

    PlaceService();
    ASSERT_TRUE(os::OpenService("zemsvr", &error));
    ASSERT_TRUE(os::QueryServiceStatus("zemsvr", &status, &error));
    EXPECT_EQ(status.currentState, os::SERVICE_STOPPED);
    // Stopping a stopped service is an error with its own code, not a silent success.
    EXPECT_FALSE(os::StopService("zemsvr", &status, &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_NOT_ACTIVE);

    // A service that was only put in place, with no start type ever set, reports demand start. The
    // changed type is read back through a second query.
    uint32_t type = 0;
    ASSERT_TRUE(os::QueryServiceStartType("zemsvr", &type, &error));
    EXPECT_EQ(type, os::SERVICE_DEMAND_START);
    ASSERT_TRUE(os::ChangeServiceStartType("zemsvr", os::SERVICE_AUTO_START, &error));
    ASSERT_TRUE(os::QueryServiceStartType("zemsvr", &type, &error));
    EXPECT_EQ(type, os::SERVICE_AUTO_START);

    ASSERT_TRUE(os::StartService("zemsvr", &error)) << error;
    ASSERT_TRUE(WaitState(os::SERVICE_RUNNING, 10000));
    // Tried only once RUNNING has been seen, so the refusal is that of a running service and not
    // of one still starting.
    EXPECT_FALSE(os::StartService("zemsvr", &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_ALREADY_RUNNING);

    // The detached service answers its pipe: the unserved controller is not active.
    os::PipeHandle pipe = os::OpenPipe(kServicePipeName);
    ASSERT_NE(pipe, os::kInvalidPipe);
    ServicePipeMessage m;
    // The struct goes through the pipe as raw bytes, so it is cleared whole, including the part of
    // name behind the short text.
    std::memset(&m, 0, sizeof m);
    m.size = sizeof m;
    m.header1 = m.header2 = 15;
    m.header3 = 1;
    m.command = kPipeQueryInstance;
    std::strcpy(m.name, "zemraid");
    // The reply is read into this same struct. Starting from 1 makes the 0 checked below proof
    // that the service wrote it.
    m.result = 1;
    uint32_t n = 0;
    ASSERT_TRUE(os::WritePipe(pipe, &m, sizeof m, &n));
    ASSERT_TRUE(os::ReadPipe(pipe, &m, sizeof m, &n, 5000));
    EXPECT_EQ(n, sizeof m);
    EXPECT_EQ(m.size, sizeof m);
    EXPECT_EQ(m.result, 0);
    os::ClosePipe(pipe);

    ASSERT_TRUE(os::StopService("zemsvr", &status, &error));
    // StopService comes back as soon as the stop is under way, with STOP_PENDING; only the wait
    // that follows shows that the service has ended.
    EXPECT_EQ(status.currentState, os::SERVICE_STOP_PENDING);
    EXPECT_TRUE(WaitState(os::SERVICE_STOPPED, 10000));
    EXPECT_FALSE(std::filesystem::exists(os::ServicePidFile("zemsvr")));
    // A second start after a stop works as the first.
    ASSERT_TRUE(os::StartService("zemsvr", &error)) << error;
    ASSERT_TRUE(WaitState(os::SERVICE_RUNNING, 10000));
    ASSERT_TRUE(os::StopService("zemsvr", &status, &error));
    EXPECT_TRUE(WaitState(os::SERVICE_STOPPED, 10000));
}

// zemsvr run at a terminal (no arguments) is the same service to the
// control calls: running while it runs, stoppable, gone when it ends; and a
// status it could not remove (killed) reads as stopped once its process is
// gone.
TEST(ServiceControl, ForegroundServiceReportsItsStateAndLeavesNoLiveOne) {
    if (!testing_support::RunInPrivateCopy()) return;
    PlaceService();
    const std::string program = testing_support::ProgramFolder() + "zemsvr";
    // The child becomes the service through execl. If that fails, _exit leaves at once, without
    // running the test program's exit handlers or flushing its copied buffers a second time.
    auto runForeground = [&program] {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // WNOHANG lets waitpid return while the child still lives, so the loop can give up after ten
    // seconds instead of hanging. Reaping also matters for the state checks: a dead child that is
    // not yet reaped keeps its process id.
    auto reaped = [](pid_t pid, int* status) {
        uint64_t end = os::GetTickCount64() + 10000;
        while (::waitpid(pid, status, WNOHANG) != pid) {
            if (os::GetTickCount64() >= end) return false;
            os::Sleep(20);
        }
        return true;
    };
    uint32_t error = 0;
    os::ServiceStatus status{};

    pid_t first = runForeground();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitState(os::SERVICE_RUNNING, 10000));
    EXPECT_FALSE(os::StartService("zemsvr", &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_TRUE(os::StopService("zemsvr", &status, &error)) << error;
    EXPECT_EQ(status.currentState, os::SERVICE_STOP_PENDING);
    int exit = 0;
    ASSERT_TRUE(reaped(first, &exit));
    // The stop must lead to an ordinary exit with code 0; an end by a signal fails the check as
    // well.
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
    EXPECT_FALSE(std::filesystem::exists(os::ServicePidFile("zemsvr")));

    pid_t second = runForeground();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitState(os::SERVICE_RUNNING, 10000));
    ::kill(second, SIGKILL);
    ASSERT_TRUE(reaped(second, &exit));
    // SIGKILL cannot be caught, so the service had no chance to remove its file. The leftover file
    // is the precondition of the checks that follow, hence ASSERT and not EXPECT.
    ASSERT_TRUE(std::filesystem::exists(os::ServicePidFile("zemsvr")));
    // The query has to look past the leftover file and notice that the process it stands for is
    // gone.
    ASSERT_TRUE(os::QueryServiceStatus("zemsvr", &status, &error));
    EXPECT_EQ(status.currentState, os::SERVICE_STOPPED);
    EXPECT_FALSE(os::StopService("zemsvr", &status, &error));
    EXPECT_EQ(error, os::ERROR_SERVICE_NOT_ACTIVE);
    // The stale file does not keep a new service from starting.
    ASSERT_TRUE(os::StartService("zemsvr", &error)) << error;
    ASSERT_TRUE(WaitState(os::SERVICE_RUNNING, 10000));
    ASSERT_TRUE(os::StopService("zemsvr", &status, &error));
    EXPECT_TRUE(WaitState(os::SERVICE_STOPPED, 10000));
}

}  // namespace
