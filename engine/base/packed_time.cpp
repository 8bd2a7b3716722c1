#include "engine/base/packed_time.h"

#include <atomic>
#include <ctime>

namespace engine {
namespace {

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<PackedTimeClock> gClock{&SystemClock};

int64_t Now() {
    PackedTimeClock clock = gClock.load();
    return clock ? clock() : SystemClock();
}

// Each call breaks time down into a record of its own (localtime_r), since
// the poll, mail and client threads convert at the same time.
std::tm LocalTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}


// The date and time of a word into tm, leaving its zone fields alone.
void SetCalendarFields(std::tm& tm, PackedTime packed) {
    tm.tm_year = PackedYearField(packed) + 100;
    tm.tm_mon = PackedMonth(packed) - 1;
    tm.tm_mday = PackedDay(packed);
    tm.tm_hour = PackedHour(packed);
    tm.tm_min = PackedMinute(packed);
    tm.tm_sec = PackedSecond(packed);
}

// The word's fields normalised as a calendar would (31 April is 1 May),
// seconds later, on a zone-free scale: going through local time with the
// season of today would move the hour (and maybe the day) of a word from
// the other season by the daylight-saving offset.
std::tm ZoneFreeCalendar(PackedTime packed, int seconds) {
    std::tm tm{};
    SetCalendarFields(tm, packed);
    std::time_t t = timegm(&tm) + seconds;
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

PackedTime PackCalendar(const std::tm& tm) {
    return MakePackedTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void SetPackedTimeClock(PackedTimeClock clock) { gClock.store(clock ? clock : &SystemClock); }

int PackedSecond(PackedTime p) { return static_cast<int>(p & 0x3F); }
int PackedMinute(PackedTime p) { return static_cast<int>((p >> 6) & 0x3F); }
int PackedMonth(PackedTime p) { return static_cast<int>((p >> 12) & 0xF); }
int PackedHour(PackedTime p) { return static_cast<int>((p >> 16) & 0x3F); }
int PackedDay(PackedTime p) { return static_cast<int>((p >> 22) & 0x1F); }
int PackedYearField(PackedTime p) { return static_cast<int>((p >> 27) & 0x1F); }

PackedTime MakePackedTime(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(second) & 0x3F) | ((static_cast<uint32_t>(minute) & 0x3F) << 6) |
           ((static_cast<uint32_t>(month) & 0xF) << 12) | ((static_cast<uint32_t>(hour) & 0x3F) << 16) |
           ((static_cast<uint32_t>(day) & 0x1F) << 22) | ((static_cast<uint32_t>(year - 2000) & 0x1F) << 27);
}

PackedTime* PackedTimeNow(PackedTime* out) {
    if (!out) return out;
    *out = PackCalendar(LocalTime(Now()));
    return out;
}

int32_t PackedTimeToTime(PackedTime packed) {
    // The daylight-saving flag stays the one in force now: every word is
    // then read on the same offset, so differences between words count whole
    // days even across a change of season.
    std::tm tm = LocalTime(Now());
    SetCalendarFields(tm, packed);
    return static_cast<int32_t>(std::mktime(&tm));
}

int32_t PackedTimeDiff(char unit, const PackedTime* a, const PackedTime* b) {
    if (!a || !b) return 0;
    switch (unit) {
    case 'S': case 's':
    case 'I': case 'i':
    case 'H': case 'h':
    case 'D': case 'd':
    case 'W': case 'w': {
        int64_t diff = static_cast<int64_t>(PackedTimeToTime(*a)) - PackedTimeToTime(*b);
        int64_t divisor = 1;
        switch (unit) {
        case 'I': case 'i': divisor = 60; break;
        case 'H': case 'h': divisor = 3600; break;
        case 'D': case 'd': divisor = 86400; break;
        case 'W': case 'w': divisor = 604800; break;
        default: break;
        }
        return static_cast<int32_t>(diff / divisor);  // truncates toward zero
    }
    case 'M': case 'm':
        return (PackedYearField(*a) * 12 + PackedMonth(*a)) - (PackedYearField(*b) * 12 + PackedMonth(*b));
    case 'Y': case 'y':
        return PackedYearField(*a) - PackedYearField(*b);
    default:
        return 0;
    }
}

int PackedTimeField(char unit, PackedTime packed) {
    const std::tm out = ZoneFreeCalendar(packed, 0);
    switch (unit) {
    case 'S': case 's': return out.tm_sec;
    case 'I': case 'i': return out.tm_min;
    case 'H': case 'h': return out.tm_hour;
    case 'D': case 'd': return out.tm_mday;
    case 'M': case 'm': return out.tm_mon;
    case 'W': case 'w': return out.tm_wday;
    case 'Y': case 'y': return out.tm_year;
    default: return 0;
    }
}

// A second on is a second on, whatever the season.
PackedTime NextPackedSecond(PackedTime packed) { return PackCalendar(ZoneFreeCalendar(packed, 1)); }

}  // namespace engine
