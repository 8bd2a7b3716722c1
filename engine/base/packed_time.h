// The 32-bit local date-time word that stamps events, log lines, tasks and
// array records, and its conversions through the platform's local time.
// Field order (bits): second 0-5, minute 6-11, month 12-15, hour 16-21,
// day 22-26, year - 2000 in 27-31. The order is not the calendar order, so
// two words never compare by value; order and subtract through
// PackedTimeToTime or PackedTimeDiff.
#pragma once

#include <cstdint>

namespace engine {

using PackedTime = uint32_t;

// 0 never stands for a real time in the data files (a free task slot);
// all ones means "no end".
constexpr PackedTime kPackedTimeNever = 0xFFFFFFFFu;

// The fields as stored, without normalisation: month 1-12, year - 2000.
int PackedSecond(PackedTime packed);
int PackedMinute(PackedTime packed);
int PackedMonth(PackedTime packed);
int PackedHour(PackedTime packed);
int PackedDay(PackedTime packed);
int PackedYearField(PackedTime packed);

// Packs the given local calendar fields (month 1-12); each field is masked
// to its width, so the year is kept modulo 32 from 2000.
PackedTime MakePackedTime(int year, int month, int day, int hour, int minute, int second);

// The current local time packed (milliseconds dropped), written to out.
PackedTime* PackedTimeNow(PackedTime* out);

// Seconds since 1970-01-01 00:00 UTC of the word read as local time, with
// the daylight-saving flag in force now; out-of-range fields are normalised.
int32_t PackedTimeToTime(PackedTime packed);

// a - b in the unit named by one letter, either case: 'S' seconds,
// 'I' minutes, 'H' hours, 'D' days, 'W' weeks (truncated toward zero),
// 'M' months and 'Y' years (from the packed fields alone); otherwise 0.
int32_t PackedTimeDiff(char unit, const PackedTime* a, const PackedTime* b);

// One calendar field after normalisation: 'S', 'I', 'H', 'D' (1-31),
// 'M' (0 = January), 'W' (0 = Sunday), 'Y' (years since 1900); otherwise 0.
int PackedTimeField(char unit, PackedTime packed);

// The word one second after the given one, by the calendar.
PackedTime NextPackedSecond(PackedTime packed);

// The clock PackedTimeNow reads: seconds since 1970 UTC. Tests replace it;
// nullptr restores the system clock.
using PackedTimeClock = int64_t (*)();
void SetPackedTimeClock(PackedTimeClock clock);

}  // namespace engine
