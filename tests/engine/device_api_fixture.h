// A fresh simulated machine per test: its own Windows folder and state
// file, the device library opened on port 2, the journal and failure table
// cleared. The machine's own state is read back through its state file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/process_state.h"
#include "platform/baymon/baymon.h"
#include "platform/hardware/state_file.h"
#include "platform/zemdev/journal.h"
#include "platform/zemdev/zemdev.h"

namespace devtest {

// A packed record's field by value: gtest's checks take references, which
// must not bind to a field that sits unaligned.
template <class T>
T V(T value) {
    return value;
}

class SimulatedMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zemaccess-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        statePath_ = dir_ + "/machine.json";
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
        ::setenv("ZEM_HARDWARE", statePath_.c_str(), 1);
        ::unsetenv("ZEM_FAIL");
        ::unsetenv("ZEM_JOURNAL");
        zemdev::ClearFailures();
        zem_dev_init("\\\\.\\scsi2:", 1);
        zemdev::ClearJournal();
    }
    void TearDown() override {
        zemdev::ClearFailures();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The machine as the state file holds it now.
    hardware::Machine Machine() {
        hardware::StateFile f;
        EXPECT_TRUE(f.Open(statePath_));
        return f.machine();
    }
    // The saved machine once it passes the check, for what the library
    // writes a little later (slot lights); at most 5 s, then the last read.
    template <class F>
    hardware::Machine WaitMachine(F ok) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            hardware::Machine m = Machine();
            if (ok(m) || std::chrono::steady_clock::now() > deadline) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Changes the machine from outside, as zemsim does.
    template <class F>
    void Change(F change) {
        hardware::StateFile f;
        ASSERT_TRUE(f.Open(statePath_));
        hardware::StateChange c(f);
        change(f.machine());
        c.MarkDirty();
    }
    static hardware::Port& OurPort(hardware::Machine& m) {
        hardware::Port* p = m.OurPort(2);
        EXPECT_NE(p, nullptr);
        return *p;
    }

    // Journal lines that start with the call's name.
    static std::vector<std::string> Calls(const std::string& call) {
        std::vector<std::string> out;
        for (const std::string& line : zemdev::JournalLines())
            if (line == call || line.rfind(call + " ", 0) == 0) out.push_back(line);
        return out;
    }

    std::string dir_;
    std::string statePath_;
};

// The same with the simulated enclosure library started, as the service
// starts it when it finds a baymon.conf.
class SimulatedEnclosureTest : public SimulatedMachineTest {
protected:
    void SetUp() override {
        SimulatedMachineTest::SetUp();
        const std::string conf = dir_ + "/baymon.conf";
        std::ofstream(conf) << "# simulated enclosure\n";
        ASSERT_EQ(zem_baymon_init(conf.c_str()), 0);
        engine::gBaymonReady = 1;
        zemdev::ClearJournal();
    }
    void TearDown() override {
        engine::gBaymonReady = 0;
        zem_baymon_deinit();
        SimulatedMachineTest::TearDown();
    }
};

}  // namespace devtest
