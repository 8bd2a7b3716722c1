// One pass of the poll thread over the simulated device library's events.
#include <gtest/gtest.h>

#include "ctlagent/service.h"
#include "engine/base/process_state.h"
#include "tests/engine/device_api_fixture.h"

namespace {

class PumpDriverEventsTest : public devtest::SimulatedMachineTest {};

TEST_F(PumpDriverEventsTest, DrainsEveryEventAndRaisesTheNewEventFlag) {
    struct Case {
        const char* name;
        std::vector<int> types;
    } cases[] = {
        {"none", {}},
        {"one the formatter rejects", {29}},
        {"described and rejected ones", {23, 0, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Change([&](hardware::Machine& m) {
            for (int type : c.types) OurPort(m).events.push_back(hardware::MakeEvent(type, 0x10003));
        });
        engine::gNewEventFlag = 0;
        zemdev::ClearJournal();
        engine::PumpDriverEvents();
        // Every queued event is taken, then one more call finds none.
        EXPECT_EQ(Calls("zem_get_event").size(), c.types.size() + 1);
        // Rejected events raise the flag as well: the AJAX answer reports them.
        EXPECT_EQ(engine::gNewEventFlag.exchange(0), c.types.empty() ? 0u : 1u);
    }
}

}  // namespace
