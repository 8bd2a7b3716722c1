// task.cgi: the scheduled tasks with a sentence each, the arrays a task may
// verify or rebuild now, and the forms that add and delete tasks. Every
// request, the page itself included, needs the tasks right.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/packed_time.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "engine/tasks/task_file.h"
#include "engine/users/users_file.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "pages/tasks/task_texts.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using pages::kParameterError;
const char kDateError[] = "Date or time format error! (2000<year<2031)";
const char kCheckPrefix[] = "check_";
// The stored name holds this many characters; a disk-health task's
// identity, which its id shows, this many of them.
constexpr size_t kNameLength = 63;
constexpr size_t kIdentityLength = 59;
constexpr size_t kTargetTextLength = 31;

void CopyText(char* field, size_t room, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), room));
}

// A name the page shows as it is stored, whole and cut where the record
// and the identity cut it: a character the page drops (a control
// character, a byte that is no UTF-8, a character cut in two) or that an
// attribute turns into a blank (tab, line break) would make a disk-health
// task's id differ from its identity, and the task could not be deleted.
bool ShowsAsStored(const std::string& name) {
    for (size_t length : {kNameLength, kIdentityLength}) {
        const std::string part = name.substr(0, length);
        if (CleanXmlText(part) != part) return false;
    }
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// The index of the "weekday" value among the day names, exactly; no match
// is Sunday. False when the field is absent.
bool ReadWeekday(const HttpRequest& request, uint32_t& day) {
    std::string text;
    if (!request.GetParam("weekday", text)) return false;
    day = 0;
    for (uint32_t i = 0; i < 7; ++i)
        if (text == pages::DayName(i)) day = i;
    return true;
}

bool ReadMonthday(const HttpRequest& request, uint32_t& day) {
    std::string text;
    if (!request.GetParam("monthday", text)) return false;
    const uint64_t value = ParseDecimalUInt64(text);
    if (value < 1 || value > 31) return false;
    day = static_cast<uint32_t>(value);
    return true;
}

// The schedule fields of a task as the form gives them. The record is
// packed: its fields are filled from here once the form has been read.
struct Schedule {
    uint32_t flags = 0;
    engine::PackedTime start = 0;
    engine::PackedTime end = 0;
    uint32_t dayValue = 0;
    uint32_t count = 0;
};

// A verify on a schedule; false for any field that is missing or wrong.
bool ReadVerifySchedule(const HttpRequest& request, Schedule& schedule) {
    std::string text;
    if (!request.GetParam("every", text)) return false;
    const uint64_t every = ParseDecimalUInt64(text);
    if (every == 0 || every > UINT32_MAX) return false;
    std::string unit;
    if (!request.GetParam("everytype", unit)) return false;
    if (unit == "Month(s)") {
        schedule.flags |= engine::kTaskMonthly;
        schedule.count = static_cast<uint32_t>(every);
        if (!ReadMonthday(request, schedule.dayValue)) return false;
    } else if (unit == "Week(s)") {
        schedule.flags |= engine::kTaskWeekly;
        schedule.count = static_cast<uint32_t>(every);
        if (!ReadWeekday(request, schedule.dayValue)) return false;
    } else {
        schedule.flags |= engine::kTaskDaily;
        schedule.dayValue = static_cast<uint32_t>(every);
    }
    if (!pages::ParseDateTimeFields(request, true, false, "from_", schedule.start) ||
        !pages::ParseDateTimeFields(request, false, true, "every_", schedule.start))
        return false;
    if (!request.GetParam("enddate", text)) return false;
    if (text != "enddate") {
        schedule.end = engine::kPackedTimeNever;
        return true;
    }
    return pages::ParseDateTimeFields(request, true, false, "to_", schedule.end);
}

// The disk-health check's schedule; the message when a field is wrong.
bool ReadDiskHealthSchedule(const HttpRequest& request, Schedule& schedule, const char*& message) {
    schedule.flags |= engine::kTaskDiskHealth;
    std::string occurs;
    if (!request.GetParam("occurstype2", occurs)) return false;
    // The time of day only: the date fields stay 0.
    if (!pages::ParseDateTimeFields(request, false, true, "start_", schedule.start)) {
        message = kDateError;
        return false;
    }
    if (occurs == "daily") {
        schedule.flags |= engine::kTaskDaily;
    } else if (occurs == "weekly" || occurs == "biweekly") {
        schedule.flags |= engine::kTaskWeekly;
        schedule.count = occurs == "weekly" ? 1 : 2;
        if (!ReadWeekday(request, schedule.dayValue)) return false;
    } else if (occurs == "monthly") {
        schedule.flags |= engine::kTaskMonthly;
        if (!ReadMonthday(request, schedule.dayValue)) return false;
    }
    return true;
}

// The kind and the schedule of the task type; false with the message.
bool ReadKindAndSchedule(const HttpRequest& request, const std::string& type, Schedule& schedule,
                         const char*& message) {
    schedule.flags = engine::kTaskEnabled;
    if (type == "rebuild") {
        schedule.flags |= engine::kTaskRebuild;
    } else if (type == "verify") {
        schedule.flags |= engine::kTaskVerify;
        std::string occurs;
        if (!request.GetParam("occurstype", occurs)) return false;
        if (occurs != "onetime") return ReadVerifySchedule(request, schedule);
    } else {
        return ReadDiskHealthSchedule(request, schedule, message);
    }
    // A rebuild, or a verify, once at the start.
    schedule.flags |= engine::kTaskOnce;
    if (pages::ParseDateTimeFields(request, true, true, "start_", schedule.start)) return true;
    message = kDateError;
    return false;
}

// The task of the add form, whole, or false with the message to show.
bool ReadTaskForm(engine::RaidSystem& model, const HttpRequest& request, engine::TaskRecord& task,
                  const char*& message) {
    message = kParameterError;
    std::string type;
    const bool typed = request.GetParam("tasktype", type);
    const bool diskHealth = typed && type == "dkw";

    engine::RaidArray* array = nullptr;
    std::string text;
    if (request.GetParam("radio_arrid", text)) {
        const uint32_t id = static_cast<uint32_t>(ParseHexId(text));
        if (engine::IsDeviceId(id)) array = model.FindArray(id);
    }
    if (!diskHealth && !array) return false;

    std::string name;
    if (!request.GetExactParam("taskname", name) || !ShowsAsStored(name))
        return false;
    CopyText(task.name, kNameLength, name);
    if (array && !diskHealth) {
        task.targetId = array->GetDeviceId();
        CopyText(task.targetText, kTargetTextLength, array->GetDisplayName());
    }

    if (!typed) return false;
    Schedule schedule;
    if (!ReadKindAndSchedule(request, type, schedule, message)) return false;
    task.flags = schedule.flags;
    task.start = schedule.start;
    task.end = schedule.end;
    task.dayValue = schedule.dayValue;
    task.count = schedule.count;
    return true;
}

}  // namespace

XmlPage* WebGuiHandler::HandleTaskCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    const int id = request.GetParam("func", func) ? GetCommandId(func) : 0;
    if ((user.entry.rights & engine::kPrivilegeTasks) == 0) return pages::WithNoPrivilege(BuildArrayPage(request));
    XmlPage* page = nullptr;
    if (id == kCmdAddTask) page = HandleAddTask(request);
    else if (id == kCmdDeleteTask) page = HandleDeleteTask(request);
    return page ? page : BuildTaskPage(request);
}

XmlPage* WebGuiHandler::BuildTaskPage(HttpRequest&) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    auto* page = new XmlPage(pageFolder + "task.xml");
    SetPageStyleSheet(page, "task.xsl", model.apiLevel);
    page->CreateRoot();
    page->SetTitle("Task Management");

    engine::PackedTime now = 0;
    engine::PackedTimeNow(&now);
    auto* serverTime = new PageElement("server_time");
    const int fields[] = {engine::PackedYearField(now) + 2000, engine::PackedMonth(now), engine::PackedDay(now),
                          engine::PackedHour(now), engine::PackedMinute(now), engine::PackedSecond(now)};
    const char* names[] = {"year", "month", "day", "hour", "minute", "second"};
    for (int i = 0; i < 6; ++i) LinkChild(serverTime, new PageElement(names[i], std::to_string(fields[i])));
    LinkChild(page->root, serverTime);

    auto* tasks = new PageElement("tasks");
    pages::VerifiableArrayFilter verifiable;
    auto* verifyArrays = new PageElement("verify_arrays");
    LinkChild(verifyArrays, pages::BuildArraysElement(model, &verifiable));
    LinkChild(tasks, verifyArrays);
    pages::RebuildableArrayFilter rebuildable;
    auto* rebuildArrays = new PageElement("rebuild_arrays");
    LinkChild(rebuildArrays, pages::BuildArraysElement(model, &rebuildable));
    LinkChild(tasks, rebuildArrays);
    LinkChild(tasks, new PageElement("dkw_task", "1"));

    // In file order; disk tasks are no page's to show.
    for (int n = 0;; ++n) {
        engine::TaskRecord task;
        std::memset(&task, 0, sizeof task);
        if (model.GetTask(task, n) != 0) break;
        if (engine::IsDiskTask(task)) continue;
        auto* element = new PageElement("task");
        SetCleanAttribute(element, "id", pages::TaskId(task, model.apiLevel));
        LinkChild(element, new PageElement("name", std::string(task.name, strnlen(task.name, sizeof task.name))));
        std::string text;
        pages::DescribeTask(task, text);
        LinkChild(element, new PageElement("description", text));
        pages::FormatPackedDateTime(task.created, text);
        LinkChild(element, new PageElement("create", text));
        pages::FormatPackedDateTime(task.modified, text);
        LinkChild(element, new PageElement("last_modify", text));
        LinkChild(tasks, element);
    }
    LinkChild(page->root, tasks);
    return page;
}

XmlPage* WebGuiHandler::HandleAddTask(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    engine::TaskRecord task;
    std::memset(&task, 0, sizeof task);
    const char* message = kParameterError;
    if (!ReadTaskForm(model, request, task, message))
        return pages::WithMessage(BuildTaskPage(request), kMessageError, message);
    if (model.EditTask(task, engine::kTaskAdd) != 0)
        return pages::WithMessage(BuildTaskPage(request), kMessageError, model.GetLastMessage());
    return BuildTaskPage(request);
}

XmlPage* WebGuiHandler::HandleDeleteTask(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    std::string failure;
    for (const auto& [name, value] : request.parameters) {
        if (name.compare(0, sizeof kCheckPrefix - 1, kCheckPrefix) != 0) continue;
        // A shortened id could name another task whose identity it begins with.
        if (!request.IsParamExact(name)) {
            failure = kParameterError;
            break;
        }
        engine::TaskRecord task;
        pages::ReadTaskId(value, model.apiLevel, task);
        if (model.EditTask(task, engine::kTaskDelete) != 0) {
            failure = model.GetLastMessage();
            break;
        }
    }
    return pages::WithMessage(BuildTaskPage(request), kMessageError, failure);
}

}  // namespace web
