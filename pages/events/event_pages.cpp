// event.cgi and ajaxgetevent.cgi: the event log page by page, the events
// that came after a moment the browser names, the clear command, and the
// answer a polling browser asks whether a device event has come since.
//
// A page reads the log once (EventLogSnapshot), however many lines it
// walks: the line reader reads back from the end of the file for every
// line, which over a full log costs seconds.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/base/packed_time.h"
#include "engine/base/process_state.h"
#include "engine/events/device_event.h"
#include "engine/events/event_log.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

constexpr int kEventsPerPage = 30;

std::string FormatEventTime(engine::PackedTime t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", engine::PackedYearField(t) + 2000, engine::PackedMonth(t),
                  engine::PackedDay(t), engine::PackedHour(t), engine::PackedMinute(t), engine::PackedSecond(t));
    return text;
}

template <typename Record>
void AddEvent(TiXmlElement* events, const Record& record) {
    auto* event = new (std::nothrow) PageElement("event");
    if (event) {
        LinkChild(event, new (std::nothrow) PageElement("type", std::string(1, record.level)));
        LinkChild(event, new (std::nothrow) PageElement("time", FormatEventTime(record.event.time)));
        std::string text(record.text, strnlen(record.text, sizeof record.text));
        LinkChild(event, new (std::nothrow) PageElement("des", text));
    }
    LinkChild(events, event);
}

template <typename Record>
bool NewerThan(const Record& record, long long t) {
    return engine::PackedTimeToTime(record.event.time) > t;
}

// The log's lines of one record kind.
template <typename Record>
int ReadLine(const engine::EventLogSnapshot& log, Record& record, int n);
template <>
int ReadLine(const engine::EventLogSnapshot& log, engine::EventRecord& record, int n) {
    return log.Read(&record, n);
}
template <>
int ReadLine(const engine::EventLogSnapshot& log, engine::LongEventRecord& record, int n) {
    return log.ReadLong(&record, n);
}

// Every line of the log newer than t, newest first; the walk goes on past
// older lines, since the log's order is that of writing, not of the stamps.
template <typename Record>
void ListLogNewerThan(TiXmlElement* events, long long t) {
    engine::EventLogSnapshot log;
    auto record = std::make_unique<Record>();
    for (int n = 0; ReadLine(log, *record, n) == 0; ++n)
        if (NewerThan(*record, t)) AddEvent(events, *record);
}

// One page of 30 lines from line 30p on; "tail" once no line follows.
template <typename Record>
void ListPage(TiXmlElement* events, long long p) {
    events->SetAttribute("page", std::to_string(p));
    // Line numbers are ints: a page beyond them lists nothing and is the last.
    if (p < 0 || p > (INT_MAX - kEventsPerPage) / kEventsPerPage) {
        events->SetAttribute("tail", 1);
        return;
    }
    int first = static_cast<int>(p) * kEventsPerPage;
    engine::EventLogSnapshot log;
    auto record = std::make_unique<Record>();
    for (int n = first; n <= first + kEventsPerPage; ++n) {
        if (ReadLine(log, *record, n) != 0) {
            events->SetAttribute("tail", 1);
            return;
        }
        if (n == first + kEventsPerPage) return;
        AddEvent(events, *record);
    }
}

// Ring i's events newer than t, oldest first.
template <typename Record, typename Get>
void ListRingNewerThan(TiXmlElement* events, long long t, int count, Get get) {
    auto record = std::make_unique<Record>();
    for (int i = 0; i < count; ++i)
        if (get(*record, i) && NewerThan(*record, t)) AddEvent(events, *record);
}

// True when the ring is empty or its oldest event is not newer than t, so
// it holds every event since t.
template <typename Record, typename Get>
bool RingCovers(long long t, int count, Get get) {
    if (count == 0) return true;
    auto record = std::make_unique<Record>();
    return get(*record, 0) && !NewerThan(*record, t);
}

struct EventPage {
    XmlPage* page = nullptr;
    TiXmlElement* events = nullptr;
};

EventPage NewEventPage(const std::string& folder) {
    EventPage result;
    result.page = new XmlPage(folder + "event.xml");
    SetPageStyleSheet(result.page, "event.xsl");
    result.page->CreateRoot();
    result.page->SetTitle("Event Management");
    result.events = static_cast<TiXmlElement*>(LinkChild(result.page->root, new (std::nothrow) PageElement("events")));
    engine::PackedTime now = 0;
    engine::PackedTimeNow(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(engine::PackedTimeToTime(now)));
    LinkChild(result.page->root, new (std::nothrow) PageElement("servertime", text));
    return result;
}

void FinishEventPage(const HttpRequest& request, XmlPage* page) {
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
}

}  // namespace

XmlPage* WebGuiHandler::HandleEventCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    if (request.GetParam("func", func) && GetCommandId(func) == kCmdClearEvent) {
        if (!(user.entry.rights & engine::kPrivilegeClearLog)) return pages::WithNoPrivilege(BuildEventPage(request));
        engine::RaidSystem::Instance()->ClearEventLog();
    }
    return engine::RaidSystem::Instance()->apiLevel >= 3 ? BuildMergedEventPage(request) : BuildEventPage(request);
}

XmlPage* WebGuiHandler::BuildEventPage(HttpRequest& request) {
    EventPage built = NewEventPage(pageFolder);
    if (built.events) {
        bool timeMode = false;
        long long t = LeadingDecimalParam(request, "time", &timeMode);
        auto ring = [this](engine::EventRecord& record, int i) { return GetRecentEvent(record, i); };
        int count = RecentEventCount();
        if (!timeMode) {
            ListPage<engine::EventRecord>(built.events, LeadingDecimalParam(request, "NextPageNum"));
        } else if (t != 0 && count > 0) {
            if (RingCovers<engine::EventRecord>(t, count, ring))
                ListRingNewerThan<engine::EventRecord>(built.events, t, count, ring);
            else
                ListLogNewerThan<engine::EventRecord>(built.events, t);
        }
    }
    FinishEventPage(request, built.page);
    return built.page;
}

XmlPage* WebGuiHandler::BuildMergedEventPage(HttpRequest& request) {
    EventPage built = NewEventPage(pageFolder);
    if (built.events) {
        bool timeMode = false;
        long long t = LeadingDecimalParam(request, "time", &timeMode);
        auto ring1 = [this](engine::EventRecord& record, int i) { return GetRecentEvent(record, i); };
        auto ring2 = [this](engine::LongEventRecord& record, int i) { return GetRecentLongEvent(record, i); };
        int count1 = RecentEventCount();
        int count2 = RecentLongEventCount();
        if (!timeMode) {
            ListPage<engine::LongEventRecord>(built.events, LeadingDecimalParam(request, "NextPageNum"));
        } else if (t != 0 && (count1 > 0 || count2 > 0)) {
            if (RingCovers<engine::EventRecord>(t, count1, ring1) &&
                RingCovers<engine::LongEventRecord>(t, count2, ring2)) {
                ListRingNewerThan<engine::EventRecord>(built.events, t, count1, ring1);
                ListRingNewerThan<engine::LongEventRecord>(built.events, t, count2, ring2);
            } else {
                ListLogNewerThan<engine::LongEventRecord>(built.events, t);
            }
        }
    }
    FinishEventPage(request, built.page);
    return built.page;
}

XmlPage* WebGuiHandler::BuildAjaxEventPage(HttpRequest& request, UserContext& /*user*/) {
    auto* page = new XmlPage(pageFolder + "ajaxgetevent.xml");
    page->CreateRoot();
    page->SetTitle("Ajax Event");
    std::string func;
    int id = request.GetParam("func", func) ? GetCommandId(func) : 0;
    // One exchange reads and clears the flag, so an event the poll thread
    // raises between a read and a clear is never lost.
    uint32_t pending = engine::gNewEventFlag.exchange(0);
    const char* answer = id != kPageAjaxEvent && pending ? "1" : "0";
    LinkChild(page->root, new (std::nothrow) PageElement("event_id", answer));
    return page;
}

}  // namespace web
