// The event page's time mode and its ring rules, over the console's own
// rings and a hand-written log: which source answers for the events after
// a moment, in which order, and which builder answers a refused clear.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/packed_time.h"
#include "engine/events/device_event.h"
#include "engine/model/raid_system.h"
#include "tests/engine/raid_fixture.h"
#include "tests/engine/temp_folder.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace {

using engine::PackedTime;
using testing_support::SimulatedMachine;
using testing_support::TempWindowsFolder;

// Seconds from 2020-06-15 10:30:00 local time (within the hour either way).
PackedTime At(int offset) {
    int s = 30 * 60 + offset;
    return engine::MakePackedTime(2020, 6, 15, 10, s / 60, s % 60);
}

std::string LogLine(PackedTime t, const std::string& text, char level = 'I') {
    char head[64];
    std::snprintf(head, sizeof head, "A\t0\t%c\t%02d/%02d/%d %02d:%02d:%02d\t", level,
                  static_cast<int>((t >> 12) & 0xF), static_cast<int>((t >> 22) & 0x1F),
                  static_cast<int>((t >> 27) & 0x1F), static_cast<int>((t >> 16) & 0x3F),
                  static_cast<int>((t >> 6) & 0x3F), static_cast<int>(t & 0x3F));
    return head + text + "\r\n";
}

struct Listed {
    std::vector<std::string> texts;
    bool servertime = false;
    std::vector<std::string> messages;
};

class EventPages : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.AddDisk(0x10001, 0, 0);
        sim_.Write();
        std::string folder = std::getenv("ZEM_WINDOWS_DIR");
        engine::SetDrvSvrIniFile(folder + "/DrvSvr.ini");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        engine::RaidSystem::Instance()->Reload();
        handler_.emplace(folder + "/webguiroot/", 3);
        t_ = engine::PackedTimeToTime(At(0));
    }
    void TearDown() override { engine::SetDrvSvrIniFile(""); }

    void Ring1(int second, const char* text) {
        engine::EventRecord r;
        std::memset(&r, 0, sizeof r);
        r.level = 'I';
        r.event.time = At(second);
        std::snprintf(r.text, sizeof r.text, "%s", text);
        handler_->PushRecentEvent(r);
    }
    void Ring2(int second, const char* text) {
        auto r = std::make_unique<engine::LongEventRecord>();
        std::memset(r.get(), 0, sizeof *r);
        r->level = 'W';
        r->event.time = At(second);
        std::snprintf(r->text, sizeof r->text, "%s", text);
        handler_->PushRecentLongEvent(*r);
    }
    // Lines oldest first, as the file holds them.
    void Log(const std::vector<std::pair<int, std::string>>& lines) {
        std::string text;
        for (const auto& [second, line] : lines) text += LogLine(At(second), line);
        TempWindowsFolder::Write(engine::EventLogFile(), text);
    }

    static Listed Read(web::XmlPage* built) {
        std::unique_ptr<web::XmlPage> page(built);
        Listed listed;
        TiXmlDocument doc;
        doc.Parse(page->Render().c_str());
        TiXmlElement* root = doc.RootElement();
        if (!root) return listed;
        listed.servertime = root->FirstChildElement("servertime") != nullptr;
        if (TiXmlElement* events = root->FirstChildElement("events"))
            for (TiXmlElement* e = events->FirstChildElement("event"); e; e = e->NextSiblingElement("event")) {
                TiXmlElement* des = e->FirstChildElement("des");
                listed.texts.push_back(des && des->GetText() ? des->GetText() : "");
            }
        if (TiXmlElement* messages = root->FirstChildElement("messages"))
            for (TiXmlElement* m = messages->FirstChildElement("message"); m; m = m->NextSiblingElement("message"))
                listed.messages.push_back(std::string(m->Attribute("type")) + ": " + (m->GetText() ? m->GetText() : ""));
        return listed;
    }
    Listed Plain(const std::string& time) {
        web::HttpRequest request;
        request.parameters["time"] = time;
        return Read(handler_->BuildEventPage(request));
    }
    Listed Merged(const std::string& time) {
        web::HttpRequest request;
        request.parameters["time"] = time;
        return Read(handler_->BuildMergedEventPage(request));
    }
    std::string T(int offset = 0) const { return std::to_string(t_ + offset); }

    SimulatedMachine sim_;
    std::optional<web::WebGuiHandler> handler_;
    long long t_ = 0;
};

using Texts = std::vector<std::string>;

TEST_F(EventPages, TimeModeTakesTheRingThatCoversTheMomentElseTheLog) {
    // The log holds a newer line after an older one: the walk goes on past
    // the older line.
    Log({{5, "log newer 1"}, {-30, "log older"}, {7, "log newer 2"}});

    EXPECT_EQ(Plain(T()).texts, Texts()) << "both rings empty: nothing, even with newer log lines";
    EXPECT_EQ(Merged(T()).texts, Texts());

    Ring1(0, "same second");  // not newer than T: the ring covers the moment
    Ring1(3, "ring one");
    EXPECT_EQ(Plain(T()).texts, Texts({"ring one"}));

    // A ring whose oldest event is newer than T may have lost events: the log.
    EXPECT_EQ(Plain(T(-10)).texts, Texts({"log newer 2", "log newer 1"}));

    Ring2(-5, "ring two old");
    Ring2(4, "ring two");
    Ring1(6, "ring one later");
    // Ring 1's run first, then ring 2's, not sorted by time.
    EXPECT_EQ(Merged(T()).texts, Texts({"ring one", "ring one later", "ring two"}));
    // Ring 1's oldest is newer than T - 2: the merged builder walks the log.
    EXPECT_EQ(Merged(T(-2)).texts, Texts({"log newer 2", "log newer 1"}));
}

TEST_F(EventPages, TimeThatIsNoMomentListsNothing) {
    Log({{5, "logged"}});
    Ring1(-100, "old");
    Ring1(5, "new");
    for (const char* time : {"0", "", "abc", "-"}) {
        SCOPED_TRACE(time);
        Listed listed = Plain(time);
        EXPECT_EQ(listed.texts, Texts());
        EXPECT_TRUE(listed.servertime);
    }
    // A number that leads the text counts, as "%ld" reads it.
    EXPECT_EQ(Plain(T() + "xyz").texts, Texts({"new"}));
}

TEST_F(EventPages, ClearEventTakesTheLogOnlyAndARefusalAnswersThePlainBuilder) {
    engine::RaidSystem* model = engine::RaidSystem::Instance();
    model->apiLevel = 3;
    const std::string long600(600, 'x');
    Log({{1, long600}});
    Ring1(-1, "ring old");
    Ring1(2, "ring kept");

    web::HttpRequest request;
    request.parameters["func"] = "ClearEvent";
    web::UserContext refused;
    refused.entry.rights = 0xFF7FFFFFu;
    Listed page = Read(handler_->HandleEventCgi(request, refused));
    EXPECT_EQ(page.messages, Texts({"error: Insufficient privilege!"}));
    ASSERT_EQ(page.texts.size(), 1u);
    EXPECT_LT(page.texts[0].size(), 511u) << "the plain builder's records, whatever the level";
    EXPECT_TRUE(std::filesystem::exists(engine::EventLogFile()));

    // Without a clear the merged builder answers, with the whole text.
    web::HttpRequest plain;
    Listed merged = Read(handler_->HandleEventCgi(plain, refused));
    ASSERT_EQ(merged.texts.size(), 1u);
    EXPECT_EQ(merged.texts[0], long600);

    web::UserContext allowed;
    allowed.entry.rights = 0x00800000u;
    Listed cleared = Read(handler_->HandleEventCgi(request, allowed));
    EXPECT_EQ(cleared.messages, Texts());
    EXPECT_EQ(cleared.texts, Texts());
    EXPECT_FALSE(std::filesystem::exists(engine::EventLogFile()));
    // The rings stay: time mode still lists their events.
    EXPECT_EQ(Merged(T()).texts, Texts({"ring kept"}));
}

}  // namespace
