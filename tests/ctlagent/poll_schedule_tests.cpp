// The poll thread's schedule over its first 33 cycles, run at the test's
// pace through the cycle hook, against the simulated device and enclosure
// libraries and their journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctlagent/service.h"
#include "engine/base/process_state.h"
#include "tests/ctlagent/enclosure_library_fixture.h"

namespace {

using engine::PollStep;

struct Seen {
    uint32_t cycle;
    PollStep step;
    size_t journalLines;    // the journal's length when the step began
    std::string lastCall;   // its last line then
};
std::vector<Seen> gSeen;

void Record(uint32_t cycle, PollStep step) {
    std::vector<std::string> journal = zemdev::JournalLines();
    gSeen.push_back({cycle, step, journal.size(), journal.empty() ? "" : journal.back()});
    // The 33rd cycle is the last: the loop tests the stop bit after it.
    if (cycle == 33 && step == PollStep::kSleep) engine::SetServiceFlags(engine::kServiceStop);
}

class PollScheduleTest : public ctltest::EnclosureLibraryTest {
protected:
    void SetUp() override {
        EnclosureLibraryTest::SetUp();
        gSeen.clear();
        engine::SetPollCycleHook(&Record);
    }
    void TearDown() override {
        engine::SetPollCycleHook(nullptr);
        engine::ClearServiceFlags(engine::kServiceStop);
        EnclosureLibraryTest::TearDown();
    }
};

TEST_F(PollScheduleTest, CyclesOneTo33) {
    // What each cycle does beyond the sleep, the event drain and the
    // scheduler tick: S progress sampling, E enclosure checks, N the
    // enclosure library's notification poll.
    const struct {
        uint32_t cycle;
        const char* extra;
    } kSchedule[] = {
        {1, ""},   {2, ""},   {3, ""},   {4, ""},    {5, ""},   {6, "S"},  {7, ""},   {8, ""},   {9, ""},
        {10, ""},  {11, "S"}, {12, ""},  {13, ""},   {14, ""},  {15, ""},  {16, "SN"}, {17, "E"}, {18, ""},
        {19, ""},  {20, ""},  {21, "S"}, {22, ""},   {23, ""},  {24, ""},  {25, ""},  {26, "S"}, {27, ""},
        {28, ""},  {29, ""},  {30, ""},  {31, "S"},  {32, "N"}, {33, "E"},
    };
    zemdev::ClearJournal();
    EXPECT_EQ(engine::MonitorThread(nullptr), 0u);

    std::vector<std::string> journal = zemdev::JournalLines();
    size_t at = 0;
    for (const auto& row : kSchedule) {
        SCOPED_TRACE("cycle " + std::to_string(row.cycle));
        std::vector<PollStep> expected = {PollStep::kSleep, PollStep::kDrainEvents, PollStep::kSchedulerTick};
        const std::string extra = row.extra;
        if (extra.find('S') != std::string::npos) expected.push_back(PollStep::kSampleProgress);
        if (extra.find('E') != std::string::npos) expected.push_back(PollStep::kCheckEnclosures);
        if (extra.find('N') != std::string::npos) expected.push_back(PollStep::kNotifyPoll);
        std::vector<PollStep> steps;
        size_t begin = at;
        while (at < gSeen.size() && gSeen[at].cycle == row.cycle) steps.push_back(gSeen[at++].step);
        ASSERT_EQ(steps, expected);
        // The scheduler ticks once the drain found no more events.
        EXPECT_EQ(gSeen[begin + 2].lastCall, "zem_get_event");

        // The calls the cycle made, from its sleep to the next cycle's.
        size_t from = gSeen[begin].journalLines;
        size_t to = at < gSeen.size() ? gSeen[at].journalLines : journal.size();
        auto made = [&](const std::string& call) {
            for (size_t i = from; i < to; ++i)
                if (journal[i].rfind(call, 0) == 0) return true;
            return false;
        };
        EXPECT_TRUE(made("zem_get_event"));
        EXPECT_EQ(made("zem_get_enclosure_info_v2"), extra.find('E') != std::string::npos);
        EXPECT_EQ(made("zem_baymon_get_properties"), extra.find('N') != std::string::npos);
    }
    EXPECT_EQ(at, gSeen.size()) << "cycles after the 33rd";
}

TEST_F(PollScheduleTest, NoNotificationPollWithoutTheEnclosureLibrary) {
    engine::gBaymonReady = 0;
    zemdev::ClearJournal();
    EXPECT_EQ(engine::MonitorThread(nullptr), 0u);
    for (const Seen& s : gSeen) EXPECT_NE(s.step, PollStep::kNotifyPoll) << s.cycle;
    for (const std::string& line : zemdev::JournalLines()) EXPECT_NE(line.rfind("zem_baymon_get_properties", 0), 0u);
}

}  // namespace
