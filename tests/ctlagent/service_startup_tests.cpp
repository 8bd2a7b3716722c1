// The service thread's start-up in a private copy of the program folder
// (its own DrvSvr.ini), over the simulated machine: the audible-alarm
// command it sends each controller and the temperature limit it settles.
// The System Port is held by the test, so the start-up runs to its end and
// the service thread returns at once instead of serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ctlagent/service.h"
#include "engine/base/data_paths.h"
#include "engine/base/process_state.h"
#include "platform/os/thread.h"
#include "platform/zemdev/journal.h"
#include "platform/zemdev/zemdev.h"
#include "tests/svcconfig/private_program.h"

namespace {

// A listening socket on a free loopback port, held for the test's life.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        port_ = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

// The poll thread runs at a quick pace, so the stop does not wait for its
// 2 s sleep.
void QuickCycle(uint32_t, engine::PollStep step) {
    if (step == engine::PollStep::kSleep) os::Sleep(10);
}

std::vector<std::string> Calls(const std::string& call) {
    std::vector<std::string> out;
    for (const std::string& line : zemdev::JournalLines())
        if (line.rfind(call + " ", 0) == 0) out.push_back(line);
    return out;
}

TEST(ServiceStartUp, SendsTheAudibleAlarmAndSettlesTheTemperatureLimit) {
    if (!testing_support::RunInPrivateCopy()) return;
    const std::string ini = testing_support::ProgramFolder() + "DrvSvr.ini";
    const std::string ports =
        "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nCurrent System Port=7402\r\nEvent Port=7403\r\n"
        "[Connection Options]\r\nRemote Access=0\r\n";
    struct Case {
        const char* what;
        const char* ini;              // null: no DrvSvr.ini
        bool ports;                   // the instance's ports are stored in it
        bool controllerAnswers;       // the controller's "Audible Alarm" parameter can be read
        const char* command;          // the bytes sent to controller 0
        int limit;
    } cases[] = {
        // The controller's parameter says on: the buzzer is not muted.
        {"no settings at all", nullptr, false, true, "5 0 2 2 1 0", 140},
        {"a stored limit", "[Hddtempthreshold]\r\nValue=131\r\n", true, true, "5 0 2 2 1 0", 131},
        // Off in the store, and the controller cannot be asked: muted.
        {"the alarm off in the store", "[Audible Alarm]\r\nValue=0\r\n[Hddtempthreshold]\r\nValue=122\r\n", true,
         false, "5 0 2 2 1 1", 122},
        // Without its ports the instance's settings cannot be read at all;
        // the stored limit, which has a section of its own, still holds.
        {"settings that cannot be read", "[Hddtempthreshold]\r\nValue=131\r\n", false, false, "5 0 2 2 1 0", 131},
    };
    zem_dev_init("\\\\.\\scsi2:", 1);
    engine::SetPollCycleHook(&QuickCycle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(ini.c_str());
        if (c.ini) std::ofstream(ini, std::ios::binary) << (c.ports ? ports : "") << c.ini;
        zemdev::ClearFailures();
        if (!c.controllerAnswers) zemdev::InjectFailure("zem_get_parameter", -1);
        HeldPort held;
        engine::gCommandLine.systemPort = held.port();
        std::snprintf(engine::gCommandLine.instanceName, sizeof engine::gCommandLine.instanceName, "zemraid");
        engine::gTempThreshold = 0;
        zemdev::ClearJournal();

        EXPECT_EQ(engine::ServiceThread(nullptr), 0u);
        std::vector<std::string> sent = Calls("zem_i2c_transaction");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].find(std::string("zem_i2c_transaction ") + c.command), 0u) << sent[0];
        EXPECT_EQ(engine::gTempThreshold.load(), c.limit);

        engine::StopService();
        engine::ClearServiceFlags(engine::kServiceStop);
    }
    engine::SetPollCycleHook(nullptr);
}

}  // namespace
