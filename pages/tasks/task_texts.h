// What the task page shows of a stored task and reads from its forms: the
// sentence that describes a task, the packed times as the page writes them
// (no zero padding), the date and time fields of the add forms, and the id
// by which the page names a task and the delete form names it back.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/packed_time.h"

namespace engine {
struct TaskRecord;
}

namespace web {
class HttpRequest;
}

namespace pages {

// "Sunday" to "Saturday" by index 0 to 6; empty for any other value.
std::string DayName(uint32_t index);

void FormatPackedDate(engine::PackedTime time, std::string& text);
void FormatPackedTime(engine::PackedTime time, std::string& text);
void FormatPackedDateTime(engine::PackedTime time, std::string& text);

// The English sentence of a verify, rebuild or disk-health task.
void DescribeTask(const engine::TaskRecord& task, std::string& text);

// Reads prefix + "year", "month", "day" (withDate) and prefix + "hour",
// "minute", "second" (withTime) into the time's fields, keeping the others.
// False, leaving the time as it was, when a field is missing or out of
// range (years 2000 to 2031).
bool ParseDateTimeFields(const web::HttpRequest& request, bool withDate, bool withTime, const std::string& prefix,
                         engine::PackedTime& time);

// "<key>,<created in hex>": the key is the identity as text at interface
// level 2 and above, else its block-code form (120 characters).
std::string TaskId(const engine::TaskRecord& task, int apiLevel);
// The identity and creation stamp a task id names, into a cleared record;
// the key ends at the id's last comma, since a disk-health task's key is
// its free-text name. Without a comma the record stays cleared.
void ReadTaskId(const std::string& id, int apiLevel, engine::TaskRecord& task);

}  // namespace pages
