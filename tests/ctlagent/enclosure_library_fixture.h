// A fresh simulated machine whose enclosure library runs, as after a
// start-up that found baymon.conf, with the data files of the instance
// "zemraid" in the test's own Windows folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "platform/baymon/baymon.h"
#include "tests/engine/device_api_fixture.h"

namespace ctltest {

class EnclosureLibraryTest : public devtest::SimulatedMachineTest {
protected:
    void SetUp() override {
        SimulatedMachineTest::SetUp();
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        std::string conf = dir_ + "/baymon.conf";
        std::ofstream(conf) << "# the first enclosure of the served controller\n";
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

}  // namespace ctltest
