// The simulated controller with the event road of a running agent: events
// land in a fresh event log, and a sink stands where the console's ring
// would be, keeping each record and reloading the model as the console does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/events/device_event.h"
#include "engine/events/event_sink.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"
#include "tests/engine/temp_folder.h"

namespace testing_support {

struct SunkEvent {
    bool isLong;
    char level;
    int controller;
    std::string text;
};

class ReloadingSink : public engine::EventSink {
public:
    void OnEvent(const engine::EventRecord& record) override {
        events.push_back({false, record.level, record.controller, record.text});
        if (model) model->OnControllerEvent(record);
    }
    void OnLongEvent(const engine::LongEventRecord& record) override {
        events.push_back({true, record.level, record.controller, record.text});
    }

    engine::RaidSystem* model = nullptr;
    std::vector<SunkEvent> events;
};

class ArrayEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::getenv("ZEM_WINDOWS_DIR");
        engine::SetDrvSvrIniFile(folder_ + "/DrvSvr.ini");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        engine::SetEventSink(&sink_);
    }
    void TearDown() override {
        engine::SetEventSink(nullptr);
        engine::SetDrvSvrIniFile("");
    }

    // Builds the model over the machine as written and lets the sink reload it.
    engine::RaidSystem& Model() {
        sim_.Write();
        model_.reset(new engine::RaidSystem);
        sink_.model = model_.get();
        zemdev::ClearJournal();
        return *model_;
    }

    // The newest line of the event log, without its line end.
    std::string NewestLogLine() const {
        std::string log = TempWindowsFolder::Read(engine::EventLogFile());
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
        size_t start = log.rfind('\n');
        return start == std::string::npos ? log : log.substr(start + 1);
    }

    // The newest log line's controller letter, level and text.
    void ExpectNewestLogLine(char controller, char level, const std::string& text) const {
        const std::string line = NewestLogLine();
        const std::string head = std::string(1, controller) + "\t0\t" + level + "\t";
        EXPECT_EQ(line.substr(0, head.size()), head) << line;
        const std::string tail = "\t" + text;
        ASSERT_GE(line.size(), tail.size()) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }

    // Journal lines after the first one that starts with the call's name.
    static std::vector<std::string> LinesAfter(const std::string& call) {
        std::vector<std::string> lines = zemdev::JournalLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(call, 0) == 0) return std::vector<std::string>(lines.begin() + i + 1, lines.end());
        return {};
    }
    static bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    SimulatedMachine sim_;
    std::string folder_;
    ReloadingSink sink_;
    std::unique_ptr<engine::RaidSystem> model_;
};

}  // namespace testing_support
