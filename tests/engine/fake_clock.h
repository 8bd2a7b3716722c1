// A known "now" for the packed-time code, and UTC seconds from a calendar
// date, for tests whose results carry dates and times.
#pragma once

#include <cstdint>
#include <ctime>

namespace testing_support {

inline int64_t gFakeNow = 0;
inline int64_t FakeClock() { return gFakeNow; }

inline int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace testing_support
