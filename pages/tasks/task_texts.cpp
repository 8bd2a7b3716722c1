#include "pages/tasks/task_texts.h"

#include <algorithm>
#include <cstring>

#include "engine/base/text_format.h"
#include "engine/tasks/task_file.h"
#include "engine/users/password_codec.h"
#include "web/http/http_request.h"

namespace pages {

namespace {

const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The block code works on 16 bytes at a time: the identity padded to 64.
constexpr size_t kPaddedIdentity = 64;
constexpr size_t kEncodedKey = 120;

using engine::Format;

int AsInt(uint32_t value) { return static_cast<int>(value); }

// The schedule part of a verify or rebuild sentence.
std::string ArraySchedule(const engine::TaskRecord& task, const std::string& time) {
    const std::string day = DayName(task.dayValue);
    if (task.flags & engine::kTaskDaily) {
        if (task.dayValue == 1) return Format("every day at %s", time.c_str());
        return Format("every %d days at %s", AsInt(task.dayValue), time.c_str());
    }
    if (task.flags & engine::kTaskWeekly) {
        if (task.count == 1) return Format("every week on %s at %s", day.c_str(), time.c_str());
        return Format("every %d weeks on %s at %s", AsInt(task.count), day.c_str(), time.c_str());
    }
    if (task.count == 1) return Format("every month on %d at %s", AsInt(task.dayValue), time.c_str());
    return Format("every %d months on %d at %s", AsInt(task.count), AsInt(task.dayValue), time.c_str());
}

void DescribeDiskHealth(const engine::TaskRecord& task, const std::string& time, std::string& text) {
    // Each schedule bit that is set overwrites the line before it.
    if (task.flags & engine::kTaskDaily) text = Format("Check all disks every day at %s", time.c_str());
    if (task.flags & engine::kTaskWeekly) {
        const std::string day = DayName(task.dayValue);
        if (task.count == 1) text = Format("Check all disks every week on %s at %s", day.c_str(), time.c_str());
        else if (task.count == 2) text = Format("Check all disks every 2 weeks on %s at %s", day.c_str(), time.c_str());
    }
    if (task.flags & engine::kTaskMonthly)
        text = Format("Check all disks every month on %d at %s", AsInt(task.dayValue), time.c_str());
}

std::string TextOf(const char* bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

// A field of the form as a decimal number; false when it is absent. A text
// with anything but digits reads as 0.
bool ReadField(const web::HttpRequest& request, const std::string& name, uint64_t& value) {
    std::string text;
    if (!request.GetParam(name, text)) return false;
    value = web::ParseDecimalUInt64(text);
    return true;
}

}  // namespace

std::string DayName(uint32_t index) { return index < 7 ? kDayNames[index] : ""; }

void FormatPackedDate(engine::PackedTime time, std::string& text) {
    text = Format("%d-%d-%d", engine::PackedYearField(time) + 2000, engine::PackedMonth(time), engine::PackedDay(time));
}

void FormatPackedTime(engine::PackedTime time, std::string& text) {
    text = Format("%d:%d:%d", engine::PackedHour(time), engine::PackedMinute(time), engine::PackedSecond(time));
}

void FormatPackedDateTime(engine::PackedTime time, std::string& text) {
    std::string date, clock;
    FormatPackedDate(time, date);
    FormatPackedTime(time, clock);
    text = date + " " + clock;
}

void DescribeTask(const engine::TaskRecord& task, std::string& text) {
    text.clear();
    std::string time;
    FormatPackedTime(task.start, time);
    if (engine::IsDiskHealthTask(task)) {
        DescribeDiskHealth(task, time, text);
        return;
    }
    const char* kind = (task.flags & engine::kTaskVerify) ? "Verify" : "Rebuild";
    const std::string target = TextOf(task.targetText, sizeof task.targetText);
    std::string date;
    FormatPackedDate(task.start, date);
    if (task.flags & engine::kTaskOnce) {
        text = Format("%s array \"%s\" on %s at %s.", kind, target.c_str(), date.c_str(), time.c_str());
        return;
    }
    const std::string schedule = ArraySchedule(task, time);
    if (task.end != engine::kPackedTimeNever) {
        std::string end;
        FormatPackedDate(task.end, end);
        text = Format("%s array \"%s\" %s from %s to %s.", kind, target.c_str(), schedule.c_str(), date.c_str(),
                      end.c_str());
    } else {
        text = Format("%s array \"%s\" %s from %s.", kind, target.c_str(), schedule.c_str(), date.c_str());
    }
}

bool ParseDateTimeFields(const web::HttpRequest& request, bool withDate, bool withTime, const std::string& prefix,
                         engine::PackedTime& time) {
    uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (withDate) {
        if (!ReadField(request, prefix + "year", year) || !ReadField(request, prefix + "month", month) ||
            !ReadField(request, prefix + "day", day))
            return false;
        if (year < 2000 || year > 2031 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    } else {
        year = static_cast<uint64_t>(engine::PackedYearField(time)) + 2000;
        month = static_cast<uint64_t>(engine::PackedMonth(time));
        day = static_cast<uint64_t>(engine::PackedDay(time));
    }
    if (withTime) {
        if (!ReadField(request, prefix + "hour", hour) || !ReadField(request, prefix + "minute", minute) ||
            !ReadField(request, prefix + "second", second))
            return false;
        if (hour > 23 || minute > 59 || second > 59) return false;
    } else {
        hour = static_cast<uint64_t>(engine::PackedHour(time));
        minute = static_cast<uint64_t>(engine::PackedMinute(time));
        second = static_cast<uint64_t>(engine::PackedSecond(time));
    }
    time = engine::MakePackedTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                  static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
    return true;
}

std::string TaskId(const engine::TaskRecord& task, int apiLevel) {
    std::string key;
    if (apiLevel >= 2) {
        key = TextOf(reinterpret_cast<const char*>(task.identity), sizeof task.identity);
    } else {
        uint8_t padded[kPaddedIdentity] = {};
        std::memcpy(padded, task.identity, sizeof task.identity);
        char encoded[2 * kPaddedIdentity];
        for (size_t i = 0; i < kPaddedIdentity; i += 16) engine::EncodeBlock16(padded + i, encoded + 2 * i);
        key.assign(encoded, kEncodedKey);
    }
    return Format("%s,%x", key.c_str(), task.created);
}

void ReadTaskId(const std::string& id, int apiLevel, engine::TaskRecord& task) {
    std::memset(&task, 0, sizeof task);
    const size_t comma = id.rfind(',');
    if (comma == std::string::npos) return;
    const std::string key = id.substr(0, comma);
    if (apiLevel >= 2) {
        std::memcpy(task.identity, key.data(), std::min(key.size(), sizeof task.identity - 1));
    } else {
        char encoded[2 * kPaddedIdentity] = {};
        std::memcpy(encoded, key.data(), std::min(key.size(), kEncodedKey));
        uint8_t decoded[kPaddedIdentity];
        for (size_t i = 0; i < kPaddedIdentity; i += 16) engine::DecodeBlock16(encoded + 2 * i, decoded + i);
        std::memcpy(task.identity, decoded, sizeof task.identity);
    }
    task.created = static_cast<uint32_t>(web::ParseHexInt(id.substr(comma + 1)));
}

}  // namespace pages
