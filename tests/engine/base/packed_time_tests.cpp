/*
 * Checks a date and time packed into one 32-bit word: how it is built from fields or from the
 * clock, and how differences, single fields, the following second and the conversion to UTC
 * seconds are taken from it. The tests replace the engine's clock with FakeClock, which is set
 * through gFakeNow, and choose the time zone through TZ. Both settings outlast a test body, so the
 * fixture puts them back. The packed year has only five bits, which is why several cases look at
 * dates from 2032 on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/base/packed_time.h"
#include "tests/engine/fake_clock.h"

using engine::MakePackedTime;
using engine::PackedTime;
using testing_support::FakeClock;
using testing_support::gFakeNow;
using testing_support::Utc;

namespace {

class PackedTimeTest : public ::testing::Test {
protected:
    void SetZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // With UTC as the default zone, local time equals the instant Utc() computes; tests about
    // daylight saving switch the zone themselves.
    void SetUp() override { SetZone("UTC"); }
    void TearDown() override {
        engine::SetPackedTimeClock(nullptr);
        ::unsetenv("TZ");
        ::tzset();
    }
};

// From the low end the word holds seconds, minutes (bit 6), month (12), hour (16), day (22) and
// year (27). The year is stored modulo 32: 2026 gives 26, while 2000, 2032 and 2064 all give 0, so
// the first two produce the same word for 1 January.
TEST_F(PackedTimeTest, PacksFieldsAtTheirBitsAndWrapsTheYear) {
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t expected;
    } cases[] = {
        {2031, 12, 31, 23, 59, 59, 59u | 59u << 6 | 12u << 12 | 23u << 16 | 31u << 22 | 31u << 27},
        {2032, 1, 1, 0, 0, 0, 1u << 12 | 1u << 22},  // year field 0 again
        {2000, 1, 1, 0, 0, 0, 1u << 12 | 1u << 22},
        {2026, 3, 5, 7, 8, 9, 9u | 8u << 6 | 3u << 12 | 7u << 16 | 5u << 22 | 26u << 27},
        {2064, 2, 3, 4, 5, 6, 6u | 5u << 6 | 2u << 12 | 4u << 16 | 3u << 22 | 0u << 27},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakePackedTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected) << c.y << "-" << c.mo;
        // The same moment is then taken from the clock, which must give the same word as packing
        // the fields directly.
        gFakeNow = Utc(c.y, c.mo, c.d, c.h, c.mi, c.s);
        engine::SetPackedTimeClock(&FakeClock);
        PackedTime now = 0;
        // The argument's own address comes back, which lets later tests dereference the call in
        // place.
        EXPECT_EQ(engine::PackedTimeNow(&now), &now);
        EXPECT_EQ(now, c.expected) << c.y << "-" << c.mo;
    }
}

TEST_F(PackedTimeTest, DifferencesByUnit) {
    struct Case {
        char unit;
        PackedTime a, b;
        int32_t expected;
    } cases[] = {
        {'M', MakePackedTime(2024, 3, 1, 0, 0, 0), MakePackedTime(2024, 2, 29, 0, 0, 0), 1},
        {'D', MakePackedTime(2024, 3, 1, 0, 0, 0), MakePackedTime(2024, 2, 29, 0, 0, 0), 1},
        {'d', MakePackedTime(2024, 3, 1, 0, 0, 0), MakePackedTime(2024, 3, 1, 0, 0, 0), 0},
        {'X', MakePackedTime(2025, 3, 1, 0, 0, 0), MakePackedTime(2024, 3, 1, 0, 0, 0), 0},
        {'S', MakePackedTime(2024, 1, 1, 0, 1, 5), MakePackedTime(2024, 1, 1, 0, 0, 0), 65},
        {'i', MakePackedTime(2024, 1, 1, 0, 1, 59), MakePackedTime(2024, 1, 1, 0, 0, 0), 1},
        {'H', MakePackedTime(2024, 1, 1, 0, 0, 0), MakePackedTime(2024, 1, 1, 5, 59, 0), -5},  // toward zero
        {'W', MakePackedTime(2024, 1, 1, 0, 0, 0), MakePackedTime(2024, 1, 14, 0, 0, 0), -1},
        {'w', MakePackedTime(2024, 1, 15, 0, 0, 0), MakePackedTime(2024, 1, 1, 0, 0, 0), 2},
        // Months and years come from the fields alone, days play no part.
        {'M', MakePackedTime(2025, 1, 1, 0, 0, 0), MakePackedTime(2024, 12, 31, 23, 59, 59), 1},
        {'m', MakePackedTime(2024, 2, 1, 0, 0, 0), MakePackedTime(2026, 5, 31, 0, 0, 0), -27},
        {'Y', MakePackedTime(2026, 1, 1, 0, 0, 0), MakePackedTime(2024, 12, 31, 0, 0, 0), 2},
        // 2032 wraps to year field 0, which comes before 2031.
        {'Y', MakePackedTime(2032, 1, 1, 0, 0, 0), MakePackedTime(2031, 12, 31, 0, 0, 0), -31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::PackedTimeDiff(c.unit, &c.a, &c.b), c.expected) << c.unit << " " << c.a << " " << c.b;
    PackedTime t = MakePackedTime(2024, 1, 1, 0, 0, 0);
    // A null operand gives 0, the same answer as two equal times.
    EXPECT_EQ(engine::PackedTimeDiff('S', nullptr, &t), 0);
}

// Fields count as in struct tm: months from 0, weekdays from Sunday as 0, years from 1900, so 2026
// gives 126. The day field has five bits and can hold 31 April; reading it normalises the date
// first, so the day is 1 and the month 4, which is May. An unknown unit gives 0.
TEST_F(PackedTimeTest, FieldsAfterNormalisation) {
    struct Case {
        char unit;
        PackedTime t;
        int expected;
    } cases[] = {
        {'M', MakePackedTime(2026, 1, 17, 10, 0, 0), 0},   // months count from 0
        {'m', MakePackedTime(2026, 12, 1, 0, 0, 0), 11},
        {'W', MakePackedTime(2026, 3, 1, 12, 0, 0), 0},    // a Sunday
        {'w', MakePackedTime(2026, 3, 7, 12, 0, 0), 6},    // a Saturday
        {'Y', MakePackedTime(2026, 3, 1, 0, 0, 0), 126},
        {'S', MakePackedTime(2026, 3, 1, 1, 2, 3), 3},
        {'I', MakePackedTime(2026, 3, 1, 1, 2, 3), 2},
        {'H', MakePackedTime(2026, 3, 1, 1, 2, 3), 1},
        {'D', MakePackedTime(2026, 4, 31, 0, 0, 0), 1},    // 31 April is 1 May
        {'M', MakePackedTime(2026, 4, 31, 0, 0, 0), 4},
        {'D', MakePackedTime(2026, 2, 29, 0, 0, 0), 1},
        {'Q', MakePackedTime(2026, 3, 1, 1, 2, 3), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::PackedTimeField(c.unit, c.t), c.expected) << c.unit << " " << c.t;
}

// The next second by the calendar, on the zone-free scale the field
// normalisation uses: no daylight-saving change moves it.
TEST_F(PackedTimeTest, NextSecondByTheCalendar) {
    struct Case {
        PackedTime t, expected;
    } cases[] = {
        {MakePackedTime(2026, 3, 1, 1, 2, 3), MakePackedTime(2026, 3, 1, 1, 2, 4)},
        {MakePackedTime(2026, 3, 1, 1, 2, 59), MakePackedTime(2026, 3, 1, 1, 3, 0)},
        {MakePackedTime(2024, 2, 28, 23, 59, 59), MakePackedTime(2024, 2, 29, 0, 0, 0)},
        {MakePackedTime(2026, 2, 28, 23, 59, 59), MakePackedTime(2026, 3, 1, 0, 0, 0)},
        {MakePackedTime(2026, 12, 31, 23, 59, 59), MakePackedTime(2027, 1, 1, 0, 0, 0)},
        {MakePackedTime(2026, 4, 31, 0, 0, 0), MakePackedTime(2026, 5, 1, 0, 0, 1)},  // normalised first
    };
    // Set before the checks, so that the table below runs in this zone too. On that night 02:00
    // does not exist on Berlin clocks, yet the calendar answer is still 02:00:00.
    SetZone("Europe/Berlin");
    // The night the clocks go forward: 02:00 to 03:00 local.
    EXPECT_EQ(engine::NextPackedSecond(MakePackedTime(2026, 3, 29, 1, 59, 59)), MakePackedTime(2026, 3, 29, 2, 0, 0));
    for (const auto& c : cases) EXPECT_EQ(engine::NextPackedSecond(c.t), c.expected) << c.t;
}

// The offset comes from the season of the current clock, not from that of the packed date. With a
// summer clock two hours are taken off both dates, so 12:00 becomes 10:00 UTC even in January;
// with a winter clock one hour is taken off, and 12:00 becomes 11:00 UTC even in July.
TEST_F(PackedTimeTest, LocalTimeAndDaylightSaving) {
    SetZone("Europe/Berlin");
    engine::SetPackedTimeClock(&FakeClock);
    PackedTime july = MakePackedTime(2026, 7, 1, 12, 0, 0);
    PackedTime january = MakePackedTime(2026, 1, 15, 12, 0, 0);

    // Packing reads the local clock: 10:00 UTC in summer is 12:00 in Berlin.
    gFakeNow = Utc(2026, 7, 1, 10, 0, 0);
    PackedTime now = 0;
    EXPECT_EQ(*engine::PackedTimeNow(&now), july);
    // In summer a summer time converts exactly, a winter time on the same
    // (summer) offset.
    EXPECT_EQ(engine::PackedTimeToTime(july), Utc(2026, 7, 1, 10, 0, 0));
    EXPECT_EQ(engine::PackedTimeToTime(january), Utc(2026, 1, 15, 10, 0, 0));

    // In winter both go on the winter offset.
    gFakeNow = Utc(2026, 1, 15, 11, 0, 0);
    EXPECT_EQ(*engine::PackedTimeNow(&now), january);
    EXPECT_EQ(engine::PackedTimeToTime(january), Utc(2026, 1, 15, 11, 0, 0));
    EXPECT_EQ(engine::PackedTimeToTime(july), Utc(2026, 7, 1, 11, 0, 0));

    // So differences across the change of season count whole days, and the
    // fields of a word of the other season do not move.
    PackedTime march = MakePackedTime(2026, 3, 1, 0, 0, 0);
    PackedTime april = MakePackedTime(2026, 4, 1, 0, 0, 0);
    // Run under both seasons, as the answers must not depend on the clock. With each date on its
    // own offset, 1 March to 1 April would be 743 hours, which cuts to 30 days; one shared offset
    // gives 744 hours and 31 days.
    for (int64_t clock : {Utc(2026, 1, 15, 11, 0, 0), Utc(2026, 7, 1, 10, 0, 0)}) {
        gFakeNow = clock;
        EXPECT_EQ(engine::PackedTimeDiff('D', &april, &march), 31);
        EXPECT_EQ(engine::PackedTimeDiff('H', &april, &march), 31 * 24);
        // Half an hour before midnight, so that a shift of one hour forward would change both the
        // hour and the day.
        PackedTime late = MakePackedTime(2026, 7, 1, 23, 30, 0);
        EXPECT_EQ(engine::PackedTimeField('H', late), 23);
        EXPECT_EQ(engine::PackedTimeField('D', late), 1);
        EXPECT_EQ(engine::PackedTimeField('H', january), 12);
    }
}

}  // namespace
