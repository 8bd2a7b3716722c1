// The enclosure snapshot under ThreadSanitizer: the poll thread's checks
// against a shutdown that frees the snapshot. A shutdown that gave up on the
// poll thread after its bounded wait frees the area while that thread may
// still be in the middle of a check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/enclosure/enclosure_monitor.h"
#include "engine/model/raid_system.h"
#include "platform/os/thread.h"
#include "tests/engine/device_api_fixture.h"

namespace {

using namespace engine;

// Waits, at most about five seconds, until done() holds.
template <class Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) os::Sleep(1);
    return done();
}

class EnclosureSnapshotRace : public devtest::SimulatedMachineTest {};

TEST_F(EnclosureSnapshotRace, ChecksRunWhileTheSnapshotIsFreedAndMadeAgain) {
    // The model is built before the threads start, as at start-up.
    RaidSystem::Instance();
    AllocEnclosureStatus();
    ASSERT_EQ(CheckEnclosureStatus(0, 0), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> checks{0};
    std::thread poll([&] {
        while (!stop.load()) {
            EXPECT_EQ(CheckEnclosureStatus(0, 0), 0);
            ++checks;
        }
    });
    for (int round = 0; round < 40; ++round) {
        const int seen = checks.load();
        ASSERT_TRUE(WaitFor([&] { return checks.load() > seen; })) << "the checks stopped";
        FreeEnclosureStatus();
        AllocEnclosureStatus();
    }
    stop = true;
    poll.join();
    FreeEnclosureStatus();

    // Once freed, a check finds no snapshot and reports nothing.
    EnclosureInfoV2 copy;
    EXPECT_FALSE(GetEnclosureSnapshot(0, 0, &copy));
    EXPECT_EQ(CheckEnclosureStatus(0, 0), 0);
}

}  // namespace
