// The model's result message and its two event recorders, read back where
// they land: the event log, and the console's recent-event rings behind the
// event sink, as a running agent installs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/locks.h"
#include "engine/enclosure/enclosure_monitor.h"
#include "engine/events/device_event.h"
#include "engine/events/event_sink.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"
#include "tests/engine/temp_folder.h"
#include "web/console/web_gui_handler.h"

namespace {

using engine::EventRecord;
using engine::LongEventRecord;
using engine::RaidSystem;
using testing_support::SimulatedMachine;
using testing_support::TempWindowsFolder;

// Hands the engine's events to a console handler, as the agent's sink hands
// them to its web server.
class ConsoleSink : public engine::EventSink {
public:
    // Keeps a reference, not a copy, so the handler must outlive the sink. In the tests the
    // handler is a fixture member and the sink a local, which gives that order.
    explicit ConsoleSink(web::WebGuiHandler& handler) : handler_(handler) {}
    // An ordinary event lands in the console's short ring, and the cases below expect one model
    // reload from this call.
    void OnEvent(const EventRecord& record) override { handler_.AddRecentEvent(record); }
    // A long event lands in a ring of its own, and the cases below expect no reload from it.
    void OnLongEvent(const LongEventRecord& record) override { handler_.AddRecentLongEvent(record); }

private:
    web::WebGuiHandler& handler_;
};

// Sets up a simulated controller with two mirrored disks, the process-wide model and a console
// handler. No event sink is installed here: a test that wants events in the console's rings
// installs one itself.
class OperationResults : public ::testing::Test {
protected:
    // The simulated hardware is written out before the model reloads, so that the model finds the
    // disks and the array. The ini path, mutexes and data file paths are set up before that reload
    // too.
    void SetUp() override {
        sim_.AddDisk(0x10001, 0, 0);
        sim_.AddDisk(0x10002, 1, 0);
        sim_.AddArray(0x1000001, "Mirror", 2, {0x10001, 0x10002});
        sim_.Write();
        // The variable must be set by now, since a std::string cannot be assigned from a null
        // pointer.
        folder_ = std::getenv("ZEM_WINDOWS_DIR");
        engine::SetDrvSvrIniFile(folder_ + "/DrvSvr.ini");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        // The console's rings and reload go to the process's model.
        model_ = RaidSystem::Instance();
        model_->Reload();
        handler_.emplace(folder_ + "/webguiroot/", 3);
        sim_.Write();  // a fresh journal
    }
    void TearDown() override {
        // The sink is a local of the test body and is already gone here, so the engine must drop
        // its pointer before anything else records an event.
        engine::SetEventSink(nullptr);
        engine::SetDrvSvrIniFile("");
    }

    // The newest line of the event log, without its line end.
    std::string NewestLogLine() const {
        std::string log = TempWindowsFolder::Read(engine::EventLogFile());
        // Drops the closing "\r\n", or the search below would stop at the end of the newest line
        // and return nothing. "a\r\nb\r\n" becomes "a\r\nb", whose last '\n' stands before "b". An
        // empty log gives an empty string.
        if (log.size() >= 2) log.resize(log.size() - 2);
        size_t start = log.rfind('\n');
        return start == std::string::npos ? log : log.substr(start + 1);
    }

    SimulatedMachine sim_;
    std::string folder_;
    RaidSystem* model_ = nullptr;
    std::optional<web::WebGuiHandler> handler_;
};

TEST_F(OperationResults, EventsReachTheLogAndTheConsole) {
    // Two different halves, so that a cut shows in the content too: 511 characters are 300 a's and
    // 211 b's.
    const std::string text600 = std::string(300, 'a') + std::string(300, 'b');
    const std::string text5000(5000, 'x');
    struct Case {
        const char* name;
        bool console;  // the web server runs: a sink is installed
        bool longForm;
        const std::string& text;
        // Characters of the text expected in the log line: at most 511 for an ordinary event and
        // 4096 for a long one.
        size_t loggedLength;
        int ringEntries;
        int longRingEntries;
        // The kept text's length plus 69: 600 gives 669, and 5000 is first cut to 4096. It is
        // compared just where a long ring entry is expected.
        uint32_t lengthField;
        // How many more times the journal shows the logical devices being read, which stands for a
        // model reload.
        int reloads;
    } cases[] = {
        {"ordinary event", true, false, text600, 511, 1, 0, 0, 1},
        {"before the web server", false, false, text600, 511, 0, 0, 0, 0},
        {"long event", true, true, text600, 600, 0, 1, 669, 0},
        {"long event cut", true, true, text5000, 4096, 0, 1, 4096 + 69, 0},
        {"long event before the web server", false, true, text600, 600, 0, 0, 0, 0},
    };
    ConsoleSink sink(*handler_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::SetEventSink(c.console ? &sink : nullptr);
        // The log, the rings and the journal carry over from case to case, so the counts are
        // compared as differences.
        const int ringBefore = handler_->RecentEventCount();
        const int longBefore = handler_->RecentLongEventCount();
        const int reloadsBefore = sim_.JournalCount("zem_get_logical_devices");

        int result = c.longForm ? model_->AddLongEvent(1, 'I', c.text.c_str())
                                : model_->AddEvent(1, 'I', c.text.c_str());
        EXPECT_EQ(result, 0);

        // "B": the event names controller index 0 as number 1.
        const std::string line = NewestLogLine();
        EXPECT_EQ(line.substr(0, 6), "B\t0\tI\t");
        // The text is the last tab-separated field; this works because the test texts hold no tab.
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), c.text.substr(0, c.loggedLength));

        EXPECT_EQ(handler_->RecentEventCount() - ringBefore, c.ringEntries);
        EXPECT_EQ(handler_->RecentLongEventCount() - longBefore, c.longRingEntries);
        // Without a new entry the last index would name an event of an earlier case, or none at
        // all.
        if (c.ringEntries) {
            EventRecord kept;
            // The ring is indexed from the oldest, so the newest event is at count - 1.
            ASSERT_TRUE(handler_->GetRecentEvent(kept, handler_->RecentEventCount() - 1));
            EXPECT_EQ(kept.level, 'I');
            EXPECT_EQ(kept.controller, 1);
            EXPECT_EQ(kept.flags, 0);
            EXPECT_EQ(kept.event.deviceId, 0u);
            EXPECT_EQ(kept.event.type, 0);
            EXPECT_EQ(std::string(kept.text), c.text.substr(0, 511));
        }
        if (c.longRingEntries) {
            LongEventRecord kept;
            ASSERT_TRUE(handler_->GetRecentLongEvent(kept, handler_->RecentLongEventCount() - 1));
            EXPECT_EQ(kept.textLength, c.lengthField);
            EXPECT_EQ(kept.controller, 1);
            EXPECT_EQ(std::string(kept.text), c.text.substr(0, 4096));
        }
        // Only the ordinary road through the console rebuilds the model.
        EXPECT_EQ(sim_.JournalCount("zem_get_logical_devices") - reloadsBefore, c.reloads);
    }
}

TEST_F(OperationResults, ResultMessageAndTheEventLogFacade) {
    const std::string logPath = engine::EventLogFile();
    struct Case {
        const char* name;
        std::function<void(RaidSystem&)> act;
        // Null stands for the cut message of 4095 m's, which is built at the comparison.
        const char* message;
    } cases[] = {
        {"formatted", [](RaidSystem& m) { m.SetMessage("Start %s successfully.", "verifying"); },
         "Start verifying successfully."},
        {"null format", [](RaidSystem& m) {
             // As a caller whose format is a variable passes it.
             const char* none = nullptr;
             // The message left by the case before must be replaced by an empty one, not kept.
             m.SetMessage(none, "ignored");
         },
         ""},
        {"cut to 4095", [](RaidSystem& m) { m.SetMessage("%s", std::string(5000, 'm').c_str()); },
         nullptr},
        {"clearing the log keeps the message",
         [](RaidSystem& m) {
             // Set before the event is added and the log cleared, so the final comparison shows
             // that neither step touches the message on success.
             m.SetMessage("Rename succeeded.");
             m.AddEvent(0, 'W', "to be cleared");
             EventRecord record;
             EXPECT_EQ(m.GetEvent(record, 0), 0);
             EXPECT_STREQ(record.text, "to be cleared");
             EXPECT_EQ(m.ClearEventLog(), 0);
             // The same index that gave the event a moment ago now finds nothing.
             EXPECT_EQ(m.GetEvent(record, 0), -1);
         },
         "Rename succeeded."},
        {"a log that cannot be cleared",
         [&](RaidSystem& m) {
             m.SetMessage("Rename succeeded.");
             // A folder in the log's place, with something in it, stays.
             std::filesystem::create_directories(logPath + "/keep");
             // Unlike a successful clear, a failed one replaces the message set above.
             EXPECT_EQ(m.ClearEventLog(), -1);
             // The folder has to go before the long event below, which needs the log file at this
             // path.
             std::filesystem::remove_all(logPath);
         },
         "Failed to clear event log!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act(*model_);
        if (c.message) {
            EXPECT_EQ(model_->GetLastMessage(), c.message);
        } else {
            EXPECT_EQ(model_->GetLastMessage(), std::string(4095, 'm'));
        }
    }
    LongEventRecord longRecord;
    model_->AddLongEvent(2, 'E', "a long one");
    // The log was emptied by the cases above, so the long event is the one at index 0.
    EXPECT_EQ(model_->GetEventLong(longRecord, 0), 0);
    EXPECT_STREQ(longRecord.text, "a long one");
    EXPECT_EQ(longRecord.level, 'E');
}

// The enclosure check of the poll thread records what changed through the
// model: the line goes to the log and the console, and the model reloads.
TEST_F(OperationResults, EnclosureChangeFoundByTheCheckIsRecorded) {
    sim_.controller().enclosureSupport = true;
    hardware::Enclosure enclosure;
    enclosure.vendor = "Zemtech";
    enclosure.product = "KQ4820";
    enclosure.revision = "0112";
    // The second number is the status and the third the value: 1 and 34 here, 3 and 58 after the
    // change, reported as 'OK'->'NONCRITICAL' and '34'->'58'.
    enclosure.elements = {{4, 1, 34, "Backplane"}};
    sim_.controller().enclosures = {enclosure};
    sim_.Write();
    ConsoleSink sink(*handler_);
    engine::SetEventSink(&sink);
    // The snapshot that the two checks share must exist before the first one and is released after
    // the second.
    engine::AllocEnclosureStatus();
    {
        // Both checks run with the web lock held, and the block releases it before the test goes
        // on.
        engine::ScopedLock lock(&engine::gWebLock);
        ASSERT_EQ(engine::CheckEnclosureStatus(0, 0), 0);  // the first look fills the snapshot
    }
    sim_.controller().enclosures[0].elements[0] = {4, 3, 58, "Backplane"};
    sim_.Write();
    // Counted after the first look, so that just the second check's event makes the difference.
    const int ringBefore = handler_->RecentEventCount();
    {
        engine::ScopedLock lock(&engine::gWebLock);
        ASSERT_EQ(engine::CheckEnclosureStatus(0, 0), 0);
    }
    engine::FreeEnclosureStatus();
    // Controller and enclosure are passed as index 0 and named in the text as number 1.
    const std::string expected =
        "Controller 1, Enclosure: 1, Backplane status changed,status:'OK'->'NONCRITICAL', value:'34'->'58'";
    const std::string line = NewestLogLine();
    // "A" is number 0, as "B" is number 1 in the first test: the controller is named in the text,
    // not in the line's first field.
    EXPECT_EQ(line.substr(0, 6), "A\t0\tI\t");
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), expected);
    ASSERT_EQ(handler_->RecentEventCount(), ringBefore + 1);
    EventRecord kept;
    ASSERT_TRUE(handler_->GetRecentEvent(kept, ringBefore));
    EXPECT_EQ(std::string(kept.text), expected);
    // An absolute count works because the last write began a fresh journal, so the reload in SetUp
    // is not in it.
    EXPECT_EQ(sim_.JournalCount("zem_get_logical_devices"), 1);
}

}  // namespace
