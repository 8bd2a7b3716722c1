// The scheduler against the simulated controller, with an injectable clock:
// which tasks make today's list, the start window of every tick, the starts
// of verify and rebuild tasks with their run states and event lines, and
// interval tasks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/packed_time.h"
#include "engine/base/process_state.h"
#include "engine/tasks/task_scheduler.h"
#include "engine/users/management_api.h"
#include "tests/engine/arrays/array_events_fixture.h"
#include "tests/engine/fake_clock.h"
#include "tests/engine/tasks/task_test_support.h"

namespace engine {
namespace {

using testing_support::MakeTask;
using testing_support::SetIdentityText;
using testing_support::Utc;

// Sends tasks through the task API into the tasks file, then drives the scheduler with chosen
// times and judges it by the calls in the simulator's journal, the run states in the list and the
// event lines. A tick sets the fake clock, builds the day's list if needed and starts what is
// inside its window. The day test and the start of an array task are also called directly with
// hand-made records, without a file or a list. Service flags and the schedule are global state, so
// the fixture resets them around each test.
constexpr uint32_t kData = 0x1000001;
constexpr uint32_t kData2 = 0x1000002;
constexpr uint32_t kSpare = 0x20099;  // a disk used alone

PackedTime At(int y, int mo, int d, int h, int mi, int s = 0) { return MakePackedTime(y, mo, d, h, mi, s); }
// A disk-health task's start: the time of day, no date.
PackedTime TimeOfDay(int h, int mi) { return MakePackedTime(2000, 0, 0, h, mi, 0); }

class SchedulerTest : public testing_support::ArrayEventsTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The base fixture comes after the time zone, so local time conversions already run in
        // UTC, and before the lines below, which fill the simulated machine.
        ArrayEventsTest::SetUp();
        SetPackedTimeClock(&testing_support::FakeClock);
        sim_.AddArray(kData, "Data", hardware::kRaid5, sim_.NewDisks(3));
        sim_.AddArray(kData2, "Data2", hardware::kRaid1, sim_.NewDisks(2));
        sim_.AddDisk(kSpare, 3, 1);
        // Changes to sim_ reach the scheduler's side only once they are written. The spare is
        // added last, and the interval disk test relies on that order when it takes a disk away.
        sim_.Write();
        gServiceFlags = 0;
        ResetTaskSchedule(0);
    }
    void TearDown() override {
        // Undone before the base fixture goes, so that neither the fake clock nor a list or flag
        // of this test reaches the next one.
        SetPackedTimeClock(nullptr);
        gServiceFlags = 0;
        ResetTaskSchedule(0);
        ArrayEventsTest::TearDown();
    }

    // The clock and the tick agree on now.
    static void Tick(PackedTime now) {
        // The clock must move before the scheduler runs, since code below it may ask the clock
        // instead of using the argument; two different times would put the list and the stamps on
        // different moments.
        testing_support::gFakeNow = PackedTimeToTime(now);
        RunTaskScheduler(now);
    }
    // Goes through the API and not straight to the file, because the API also raises
    // kServiceTasksChanged, which makes the next tick build a new list. With the default day value
    // of 1 a daily task is due every day. A failed ASSERT here leaves this helper but not the test
    // that called it.
    static void AddVerify(const char* name, uint32_t scheduleFlags, PackedTime start, uint32_t dayValue = 1,
                          uint32_t count = 0, uint32_t target = kData) {
        TaskRecord t = MakeTask(name, kTaskVerify | kTaskEnabled | scheduleFlags, target);
        t.start = start;
        t.dayValue = dayValue;
        t.count = count;
        ASSERT_EQ(ApiManageTask(0, &t, kTaskAdd), 0);
    }
    // Counts state calls for all arrays together since the journal was last emptied, either by
    // ClearJournal or by a write of the machine.
    int Starts() const { return sim_.JournalCount("zem_set_array_state"); }
    // Replaces the extra status bits instead of adding to them. The write empties the journal, so
    // starts made before this call are no longer counted by Starts.
    void SetStatus(uint32_t bits) {
        sim_.array(kData)->extraStatus = bits;
        sim_.Write();
    }
};

// --- the day test ------------------------------------------------------------

TEST_F(SchedulerTest, DayTest) {
    // Builds the record in memory only. The end defaults to never, so a case without one tests the
    // start and the period alone.
    auto task = [](uint32_t flags, PackedTime start, uint32_t dayValue, uint32_t count = 0,
                   PackedTime end = kPackedTimeNever) {
        TaskRecord t = MakeTask("t", flags, kData);
        t.start = start;
        t.dayValue = dayValue;
        t.count = count;
        t.end = end;
        return t;
    };
    const uint32_t on = kTaskEnabled;
    const uint32_t health = kTaskDiskHealth | on;
    // Periods count whole days from the start's time of day. From 1 January 02:30 to 3 January
    // 00:00 is 1 whole day, no multiple of 2; to 4 January 00:00 it is 2, so the task is due.
    // Health tasks count likewise from 30 November 1999 at their time: at midnight on 6 January
    // 2026, 9533 whole days or 1361 whole weeks have passed, an odd number, and a week later 1362,
    // an even one.
    struct Case {
        const char* what;
        TaskRecord task;
        PackedTime now;
        bool due;
    } cases[] = {
        {"every 2 days: 1 whole day after the start", task(kTaskDaily | on, At(2026, 1, 1, 2, 30), 2),
         At(2026, 1, 3, 0, 0), false},
        {"every 2 days: 2 whole days after", task(kTaskDaily | on, At(2026, 1, 1, 2, 30), 2), At(2026, 1, 4, 0, 0),
         true},
        {"daily with day value 0", task(kTaskDaily | on, At(2026, 1, 1, 2, 30), 0), At(2026, 1, 4, 0, 0), false},
        {"daily before its start", task(kTaskDaily | on, At(2026, 1, 5, 0, 0), 1), At(2026, 1, 3, 0, 0), false},
        // Less than a whole day ahead, but on the next day: not today.
        {"daily from tomorrow, built at its time today", task(kTaskDaily | on, At(2026, 1, 2, 10, 0), 1),
         At(2026, 1, 1, 10, 0, 30), false},
        {"once tomorrow, built at its time today", task(kTaskOnce | on, At(2026, 1, 2, 1, 0), 0),
         At(2026, 1, 1, 1, 0, 30), false},
        {"once: tomorrow 01:00, list of today", task(kTaskOnce | on, At(2026, 1, 2, 1, 0), 0), At(2026, 1, 1, 0, 0),
         false},
        {"once: the list built after midnight", task(kTaskOnce | on, At(2026, 1, 2, 1, 0), 0), At(2026, 1, 2, 0, 0),
         true},
        {"once: built after its minute", task(kTaskOnce | on, At(2026, 1, 2, 1, 0), 0), At(2026, 1, 2, 1, 1),
         false},
        {"once: an end in the past does not matter",
         task(kTaskOnce | on, At(2026, 1, 2, 1, 0), 0, 0, At(2025, 12, 1, 0, 0)), At(2026, 1, 2, 0, 0), true},
        {"daily on its end day", task(kTaskDaily | on, At(2026, 1, 1, 2, 0), 1, 0, At(2026, 1, 10, 0, 0)),
         At(2026, 1, 10, 12, 0), true},
        {"daily after its end", task(kTaskDaily | on, At(2026, 1, 1, 2, 0), 1, 0, At(2026, 1, 10, 0, 0)),
         At(2026, 1, 11, 12, 0), false},
        {"monthly on the 31st in January", task(kTaskMonthly | on, At(2026, 1, 31, 3, 0), 31, 1),
         At(2026, 1, 31, 0, 0), true},
        {"monthly on the 31st in March", task(kTaskMonthly | on, At(2026, 1, 31, 3, 0), 31, 1),
         At(2026, 3, 31, 0, 0), true},
        {"monthly on the 31st: April has none", task(kTaskMonthly | on, At(2026, 1, 31, 3, 0), 31, 1),
         At(2026, 4, 30, 0, 0), false},
        {"every 2 months: the month between", task(kTaskMonthly | on, At(2026, 1, 31, 3, 0), 31, 2),
         At(2026, 3, 31, 0, 0), true},
        {"every 2 months: one month on", task(kTaskMonthly | on, At(2026, 1, 15, 3, 0), 15, 2),
         At(2026, 2, 15, 0, 0), false},
        {"weekly on Tuesday, a Tuesday", task(kTaskWeekly | on, At(2026, 1, 6, 3, 0), 2, 1), At(2026, 1, 13, 0, 0),
         true},
        {"weekly on Tuesday, a Monday", task(kTaskWeekly | on, At(2026, 1, 6, 3, 0), 2, 1), At(2026, 1, 12, 0, 0),
         false},
        {"weekly with count 0", task(kTaskWeekly | on, At(2026, 1, 6, 3, 0), 2, 0), At(2026, 1, 13, 0, 0), false},
        {"not enabled", task(kTaskDaily, At(2026, 1, 1, 2, 30), 1), At(2026, 1, 4, 0, 0), false},
        // Disk-health tasks: no date in the start, weeks counted from the
        // last day of November 1999 (a Tuesday).
        {"health daily", task(health | kTaskDaily, TimeOfDay(3, 0), 0), At(2026, 1, 4, 0, 0), true},
        {"health daily, not enabled", task(kTaskDiskHealth | kTaskDaily, TimeOfDay(3, 0), 0), At(2026, 1, 4, 0, 0),
         false},
        {"health weekly on Tuesday", task(health | kTaskWeekly, TimeOfDay(3, 0), 2, 1), At(2026, 1, 6, 0, 0), true},
        {"health weekly, a Wednesday", task(health | kTaskWeekly, TimeOfDay(3, 0), 2, 1), At(2026, 1, 7, 0, 0),
         false},
        {"health biweekly, an odd week from the base", task(health | kTaskWeekly, TimeOfDay(3, 0), 2, 2),
         At(2026, 1, 6, 0, 0), false},
        {"health biweekly, an even week", task(health | kTaskWeekly, TimeOfDay(3, 0), 2, 2), At(2026, 1, 13, 0, 0),
         true},
        {"health monthly on the 31st", task(health | kTaskMonthly, TimeOfDay(3, 0), 31), At(2026, 3, 31, 0, 0),
         true},
        {"health monthly, April 30th", task(health | kTaskMonthly, TimeOfDay(3, 0), 31), At(2026, 4, 30, 0, 0),
         false},
        {"every 5 minutes", task(kTaskEveryMinutes | on, At(2030, 1, 1, 0, 0), 0, 5), At(2026, 1, 4, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::gFakeNow = PackedTimeToTime(c.now);
        // A period of 0 is never due for an ordinary daily or weekly task, while a daily health
        // task is due with day value 0. The interval case is due although its start lies in 2030,
        // so the start does not hold it back.
        EXPECT_EQ(TaskDueToday(c.task, c.now), c.due);
    }
}

// --- the list and the start window --------------------------------------------

TEST_F(SchedulerTest, AOnceTaskForTomorrowStartsAtItsMinuteOrTheNext) {
    // The start window is the start minute and the one after it, within the same hour: for 01:00
    // that is 01:00:00 to 01:01:59.
    AddVerify("tomorrow", kTaskOnce, At(2026, 1, 2, 1, 0));
    struct Run {
        const char* what;
        std::vector<PackedTime> ticks;
        int starts;
    } runs[] = {
        {"the minute before is in another hour", {At(2026, 1, 2, 0, 59, 58)}, 0},
        {"its minute", {At(2026, 1, 2, 0, 59, 58), At(2026, 1, 2, 1, 0, 0), At(2026, 1, 2, 1, 0, 2)}, 1},
        {"the next minute when its own was missed", {At(2026, 1, 2, 0, 59, 58), At(2026, 1, 2, 1, 1, 30)}, 1},
        {"two minutes late", {At(2026, 1, 2, 0, 59, 58), At(2026, 1, 2, 1, 2, 0)}, 0},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        // Built on the day before, the task is not in the list.
        ResetTaskSchedule(0);
        // A start in the run before left a verify going on the array, and a verifying array is
        // skipped. Writing the machine again puts it back to idle.
        sim_.Write();
        // This list belongs to 1 January, so the first tick of the run crosses into a new day and
        // builds another. That tick comes at 00:59:58 because a once task is left out of a list
        // built after its minute: without it, the tick at 01:01:30 would find no task at all.
        Tick(At(2026, 1, 1, 23, 59, 0));
        EXPECT_TRUE(ScheduledTasks().empty());
        zemdev::ClearJournal();
        for (PackedTime t : r.ticks) Tick(t);
        ASSERT_EQ(ScheduledTasks().size(), 1u);
        EXPECT_EQ(Starts(), r.starts);
        // A missed task stays in the list with run state 0; it is neither removed nor marked as
        // failed.
        EXPECT_EQ(ScheduledTasks()[0].runState, r.starts ? kTaskRunStarted : 0);
    }
}

// Minute 59 has no following minute in its hour, so its window moves back by one and covers
// 10:58:00 to 10:59:59. The tick at 09:59 has the right minute but the wrong hour.
TEST_F(SchedulerTest, StartMinute59StartsAt58Or59OfItsHourOnly) {
    AddVerify("late", kTaskDaily, At(2026, 1, 1, 10, 59));
    struct Case {
        PackedTime tick;
        int starts;
    } cases[] = {{At(2026, 1, 2, 10, 57, 59), 0}, {At(2026, 1, 2, 10, 58, 0), 1}, {At(2026, 1, 2, 10, 59, 59), 1},
                 {At(2026, 1, 2, 11, 0, 0), 0},   {At(2026, 1, 2, 9, 59, 0), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        // All ticks but the flag would share one list, as they fall on the same day.
        SetServiceFlags(kServiceTasksChanged);  // a fresh list, run states lost
        sim_.Write();                           // and no verify running
        zemdev::ClearJournal();
        Tick(c.tick);
        Tick(c.tick);  // once per list
        EXPECT_EQ(Starts(), c.starts);
    }
}

TEST_F(SchedulerTest, TheListIsBuiltAgainOnlyForAChangeOrANewDay) {
    AddVerify("daily", kTaskDaily, At(2026, 1, 1, 10, 0));
    Tick(At(2026, 1, 2, 10, 0, 0));
    ASSERT_EQ(ScheduledTasks().size(), 1u);
    // The scheduler clears the flag when it has built the list; were it left set, every tick would
    // build again and lose the run states.
    EXPECT_FALSE(TestServiceFlags(kServiceTasksChanged));
    EXPECT_EQ(ScheduledTasks()[0].runState, kTaskRunStarted);
    // Without a change the run state stays and nothing starts again.
    zemdev::ClearJournal();
    // 10:01 is still inside the window of a 10:00 start, so the window alone would not prevent a
    // second start here.
    Tick(At(2026, 1, 2, 10, 1, 0));
    EXPECT_EQ(Starts(), 0);
    // A change (here: a second task) builds it again: both are started.
    AddVerify("another", kTaskDaily, At(2026, 1, 1, 10, 0), 1, 0, kData2);
    ASSERT_TRUE(TestServiceFlags(kServiceTasksChanged));
    // Also within the window, at 10:01:02. The second task has an array of its own, because the
    // first array is busy with its verify.
    Tick(At(2026, 1, 2, 10, 1, 2));
    EXPECT_EQ(ScheduledTasks().size(), 2u);
    // The first one's run state is lost with the list, but its verify runs.
    EXPECT_EQ(sim_.JournalCount("zem_set_array_state 0x1000001"), 0);
    EXPECT_EQ(sim_.JournalCount("zem_set_array_state 0x1000002"), 1);
}

// --- StartArrayTask -------------------------------------------------------------

TEST_F(SchedulerTest, StartArrayTaskByStatusAndRunState) {
    // Each row calls StartArrayTask directly, so no day test or start window applies. A busy or
    // unfit array leaves run state 0, which keeps a later try possible, whereas a refusal or a
    // missing target is recorded and stops further tries with that entry.
    struct Case {
        const char* what;
        uint32_t kind;
        uint32_t target;
        uint32_t status;
        uint8_t runState;
        bool refuse;
        const char* call;        // the state call, or nullptr
        uint8_t after;           // the run state afterwards
        const char* line;        // level and text of the event line, or nullptr
        bool degraded = false;   // a member being rebuilt onto, as the library reports it
    } cases[] = {
        {"verify", kTaskVerify, kData, 0, 0, false, "zem_set_array_state 0x1000001 4", kTaskRunStarted,
         "I\tScheduled task (job) started."},
        {"verify refused", kTaskVerify, kData, 0, 0, true, "zem_set_array_state 0x1000001 4", kTaskRunRefused,
         "W\tFailed to start scheduled task (job)."},
        {"verify while verifying", kTaskVerify, kData, 0x100, 0, false, nullptr, 0, nullptr},
        {"verify while initialising", kTaskVerify, kData, 0x200, 0, false, nullptr, 0, nullptr},
        {"verify while transforming", kTaskVerify, kData, 0x400, 0, false, nullptr, 0, nullptr},
        {"verify of a critical array", kTaskVerify, kData, 0x8, 0, false, nullptr, 0, nullptr},
        {"verify of an uninitialised array", kTaskVerify, kData, 0x1000, 0, false, nullptr, 0, nullptr},
        {"verify of an array needing a transform", kTaskVerify, kData, 0x800, 0, false, nullptr, 0, nullptr},
        {"verify of a degraded array", kTaskVerify, kData, 0x2, 0, false, nullptr, 0, nullptr},
        {"rebuild of a degraded array", kTaskRebuild, kData, 0, 0, false, "zem_set_array_state 0x1000001 1",
         kTaskRunStarted, "I\tScheduled task (job) started.", true},
        {"rebuild the library refuses", kTaskRebuild, kData, 0x2, 0, false, "zem_set_array_state 0x1000001 1",
         kTaskRunRefused, "W\tFailed to start scheduled task (job)."},
        {"rebuild of a sound array", kTaskRebuild, kData, 0, 0, false, nullptr, 0, nullptr},
        {"an earlier refusal", kTaskVerify, kData, 0, kTaskRunRefused, false, nullptr, kTaskRunRefused, nullptr},
        {"an earlier missing target", kTaskVerify, kData, 0, kTaskRunNoTarget, false, nullptr, kTaskRunNoTarget,
         nullptr},
        {"started before: an interval task starts again", kTaskVerify, kData, 0, kTaskRunStarted, false,
         "zem_set_array_state 0x1000001 4", kTaskRunStarted, "I\tScheduled task (job) started."},
        {"a disk", kTaskVerify, kSpare, 0, 0, false, nullptr, kTaskRunNoTarget, nullptr},
        {"no target", kTaskVerify, 0, 0, 0, false, nullptr, kTaskRunNoTarget, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hardware::Array& array = *sim_.array(kData);
        array.rebuilding.clear();
        // Has to precede SetStatus, whose write publishes both changes. A member being rebuilt
        // makes the array count as degraded with no status bit set; the row with bit 0x2 alone
        // also reaches the call, but is refused without an injected failure.
        if (c.degraded) array.rebuilding = {array.members[0]};
        SetStatus(c.status);
        // An injected failure from an earlier row would otherwise carry over and refuse this row's
        // call.
        zemdev::ClearFailures();
        if (c.refuse) zemdev::InjectFailure("zem_set_array_state", -1);
        zemdev::ClearJournal();
        sink_.events.clear();
        const std::string logBefore = testing_support::TempWindowsFolder::Read(EventLogFile());
        TaskRecord entry = MakeTask("job", c.kind | kTaskDaily | kTaskEnabled, c.target);
        entry.runState = c.runState;
        StartArrayTask(&entry);
        EXPECT_EQ(entry.runState, c.after);
        std::vector<std::string> calls;
        // Other library calls in the journal are ignored, but the state calls are compared as a
        // complete list, so a second or unexpected one fails the row.
        for (const std::string& line : zemdev::JournalLines())
            if (line.rfind("zem_set_array_state", 0) == 0) calls.push_back(line);
        EXPECT_EQ(calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        // A row without a line must stay silent in both places an event goes to, the sink and the
        // log file.
        if (!c.line) {
            EXPECT_TRUE(sink_.events.empty());
            EXPECT_EQ(testing_support::TempWindowsFolder::Read(EventLogFile()), logBefore);
            continue;
        }
        ASSERT_EQ(sink_.events.size(), 1u);
        EXPECT_EQ(sink_.events[0].controller, 1);
        const std::string line = NewestLogLine();
        EXPECT_EQ(line.substr(0, 2), "B\t") << line;  // the controller's number: index + 1
        const std::string level(1, c.line[0]);
        EXPECT_EQ(sink_.events[0].level, c.line[0]);
        // The tail keeps its leading tab, hence the "- 1" and substr(1) below. For "I\tScheduled
        // task (job) started." the tail has 30 characters, and the last 29 of the log line must
        // equal the text.
        const std::string tail = std::string(c.line + 1);
        EXPECT_EQ(line.substr(line.size() - (tail.size() - 1)), tail.substr(1)) << line;
        // The level is looked for as a field of its own between two tabs, wherever it stands in
        // the line.
        EXPECT_NE(line.find("\t" + level + "\t"), std::string::npos) << line;
    }
    zemdev::ClearFailures();
}

TEST_F(SchedulerTest, LogTaskStartOfAnUnknownDeviceHasNoController) {
    // No array or disk in SetUp has this id. The event is still reported, with controller 0, and
    // false selects the failure text and level W.
    LogTaskStart(0x7777777, "ghost", false);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].controller, 0);
    EXPECT_EQ(sink_.events[0].level, 'W');
    EXPECT_EQ(sink_.events[0].text, "Failed to start scheduled task (ghost).");
    EXPECT_TRUE(TestServiceFlags(kServiceMailPending));
}

// --- interval tasks ----------------------------------------------------------------

TEST_F(SchedulerTest, IntervalTasksRunWhenTheirPeriodIsOver) {
    AddVerify("every 2 minutes", kTaskEveryMinutes, At(2026, 1, 1, 0, 0), 0, 2);
    const PackedTime first = At(2026, 1, 2, 10, 0, 0);
    Tick(first);  // the list: the last run is now
    ASSERT_EQ(ScheduledTasks().size(), 1u);
    // In the list, an interval task's day value holds the time of its last turn in seconds, not a
    // day. The braces copy the field, since EXPECT_EQ binds references and the 253-byte record is
    // packed.
    EXPECT_EQ(uint32_t{ScheduledTasks()[0].dayValue}, static_cast<uint32_t>(PackedTimeToTime(first)));
    EXPECT_EQ(Starts(), 0);
    // 118 seconds after the list was built, 2 short of the period; the next tick, at exactly 120,
    // starts the verify.
    Tick(At(2026, 1, 2, 10, 1, 58));
    EXPECT_EQ(Starts(), 0);
    Tick(At(2026, 1, 2, 10, 2, 0));
    EXPECT_EQ(Starts(), 1);
    // While a verify runs its turn passes without a start (the journal
    // starts afresh with each change of the machine).
    SetStatus(0x100);
    // The skipped turn still counts as the last one. If it did not, the tick at 10:05 would be 180
    // seconds after the start at 10:02 and would start a verify; instead the period runs from
    // 10:04 and ends at 10:06.
    Tick(At(2026, 1, 2, 10, 4, 0));
    EXPECT_EQ(Starts(), 0);
    SetStatus(0);
    Tick(At(2026, 1, 2, 10, 5, 0));
    EXPECT_EQ(Starts(), 0);  // 1 minute after the last turn
    Tick(At(2026, 1, 2, 10, 6, 0));
    EXPECT_EQ(Starts(), 1);
}

TEST_F(SchedulerTest, AnIntervalDiskTaskGoesWithItsDisk) {
    TaskRecord t = MakeTask("smart spare", kTaskDisk | kTaskEnabled | kTaskEveryHours, kSpare);
    t.count = 1;
    ASSERT_EQ(ApiManageTask(0, &t, kTaskAdd), 0);
    Tick(At(2026, 1, 2, 10, 0, 0));
    ASSERT_EQ(ScheduledTasks().size(), 1u);
    // The tasks file keeps no device id, so the list has to find the disk again from the stored
    // identity.
    EXPECT_EQ(uint32_t{ScheduledTasks()[0].targetId}, kSpare);
    Tick(At(2026, 1, 2, 11, 0, 0));
    EXPECT_EQ(sim_.JournalCount("zem_do_smart_per_device"), 1);
    EXPECT_EQ(testing_support::StoredNames(), (std::vector<std::string>{"smart spare"}));

    // The disk leaves: at its next turn the task is deleted.
    sim_.port().disks.pop_back();
    sim_.Write();
    // A full hour after the turn at 11:00, because the missing disk is noticed when the task's
    // turn comes. The task must then be gone from the file itself, not just from today's list.
    Tick(At(2026, 1, 2, 12, 0, 0));
    EXPECT_TRUE(testing_support::StoredNames().empty());
}

}  // namespace
}  // namespace engine
