// A fresh simulated machine whose enclosure library runs, as after a
// start-up that found baymon.conf, with the data files of the instance
// "zemraid" in the test's own Windows folder.
#pragma once

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "tests/engine/device_api_fixture.h"

namespace ctltest {

class EnclosureLibraryTest : public devtest::SimulatedEnclosureTest {
protected:
    void SetUp() override {
        SimulatedEnclosureTest::SetUp();
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
    }
};

}  // namespace ctltest
