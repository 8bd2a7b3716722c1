// One pass of the poll thread over the simulated device library's events.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ctlagent/service.h"
#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/events/event_log.h"
#include "engine/events/event_sink.h"
#include "web/console/web_gui_handler.h"
#include "web/console/web_server.h"
#include "tests/engine/device_api_fixture.h"

namespace {

class PumpDriverEventsTest : public devtest::SimulatedMachineTest {};

// The number of calls shows that the pump stops at the first empty answer: three queued events
// make four calls, and an empty queue makes one. A rejected event in the middle must not end the
// drain.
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
        // Reset after the events are queued and right before the pump, so the flag and the call
        // count belong to this case alone.
        engine::gNewEventFlag = 0;
        zemdev::ClearJournal();
        engine::PumpDriverEvents();
        // Every queued event is taken, then one more call finds none.
        EXPECT_EQ(Calls("zem_get_event").size(), c.types.size() + 1);
        // Rejected events raise the flag as well: the AJAX answer reports them.
        EXPECT_EQ(engine::gNewEventFlag.exchange(0), c.types.empty() ? 0u : 1u);
    }
}

// The console's side of the road: what the process life hands the web
// server's event ring.
struct RingSink : engine::EventSink {
    // The server is borrowed, not owned: it has to outlive the sink.
    explicit RingSink(web::WebServer* server) : server(server) {}
    void OnEvent(const engine::EventRecord& record) override { server->OnEvent(record); }
    void OnLongEvent(const engine::LongEventRecord& record) override { server->OnLongEvent(record); }
    web::WebServer* server;
};

class PumpToLogAndRingTest : public devtest::SimulatedMachineTest {
protected:
    // The mutexes and data paths are set before any event is pumped, since the pump writes to the
    // instance's event log. The sink is registered last, once the server it forwards to exists.
    void SetUp() override {
        SimulatedMachineTest::SetUp();
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        server_ = std::make_unique<web::WebServer>(0, 0);
        sink_ = std::make_unique<RingSink>(server_.get());
        engine::SetEventSink(sink_.get());
    }
    // Runs against the order of SetUp: the sink is unregistered before it is destroyed, and
    // destroyed before the server it points to.
    void TearDown() override {
        engine::SetEventSink(nullptr);
        sink_.reset();
        server_.reset();
        SimulatedMachineTest::TearDown();
    }
    int RingCount() const { return server_->GuiHandler()->RecentEventCount(); }

    std::unique_ptr<web::WebServer> server_;
    std::unique_ptr<RingSink> sink_;
};

// An accepted event has to show up in both places, the log and the ring, with the same text and
// level; a refused one in neither.
TEST_F(PumpToLogAndRingTest, AnAcceptedEventBecomesItsLineAndItsRingEntry) {
    struct Case {
        const char* name;
        int type;
        uint32_t device;
        const char* text;  // null: refused
        char level;
    } cases[] = {
        {"SMART passed", 23, 0x10003, "SMART test result: PASSED!", 'I'},
        {"disk failed", 1, 0x10003, "failed.", 'E'},
        {"type out of range", 29, 0x10003, nullptr, 0},
        {"no such array, no name", 14, 0x1000099, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ClearEventLog();
        // The log is cleared for each case but the ring keeps growing, so the ring is compared
        // with its earlier count: from 1 entry an accepted event leads to 2, and the new one is
        // read at index 1.
        const int ringBefore = RingCount();
        Change([&](hardware::Machine& m) { OurPort(m).events.push_back(hardware::MakeEvent(c.type, c.device)); });
        engine::PumpDriverEvents();
        engine::EventRecord line;
        if (!c.text) {
            EXPECT_EQ(engine::ReadEvent(&line, 0), -1) << line.text;
            EXPECT_EQ(RingCount(), ringBefore);
            continue;
        }
        // Index 1 is probed first to prove there is no second line; the read of index 0 then fills
        // the record that the checks below use.
        EXPECT_EQ(engine::ReadEvent(&line, 1), -1) << "one line per event";
        ASSERT_EQ(engine::ReadEvent(&line, 0), 0);
        EXPECT_NE(std::strstr(line.text, c.text), nullptr) << line.text;
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.controller, 1);
        ASSERT_EQ(RingCount(), ringBefore + 1);
        engine::EventRecord ring;
        // New entries are added at the end, so the last index holds the event just pumped.
        ASSERT_TRUE(server_->GuiHandler()->GetRecentEvent(ring, RingCount() - 1));
        EXPECT_STREQ(ring.text, line.text);
        EXPECT_EQ(ring.level, c.level);
        EXPECT_EQ(ring.event.type, c.type);
        EXPECT_EQ(devtest::V(ring.event.deviceId), c.device);
    }
}

}  // namespace
