/*
 * Runs RunMailNotifier on a second thread against a scripted SMTP server and judges it by the
 * messages the server kept and by the mailed flag of each line in the event log. The fixture tests
 * store settings and recipients through the API, append events, start the thread and then steer it
 * through bits of one shared atomic word: pending for new events, reload for changed settings,
 * stop to end it. The thread reports its rounds through a progress record. Tests poll these
 * results with deadlines, because the thread does not signal when it is done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "engine/base/data_paths.h"
#include "engine/events/event_log.h"
#include "engine/mail/mail_thread.h"
#include "tests/engine/mail_test_support.h"

namespace engine {
namespace {

using mailtest::SmtpServer;

// Owns what the thread works on. The thread holds references to flags_ and progress_, so it has to
// be joined before the fixture goes away.
class MailThreadTest : public mailtest::MailTest {
protected:
    // Joins before the base class tears down, so that no round is running meanwhile. It also
    // covers tests that an ASSERT ended early; destroying a joinable std::thread would end the
    // whole program.
    void TearDown() override {
        StopThread();
        MailTest::TearDown();
    }
    void StartThread(const std::string& instance) {
        MailThreadTiming timing;
        timing.idleMs = 100;
        timing.settleMs = 100;
        timing.retryMs = 700;
        timing.sliceMs = 20;
        timing.progress = &progress_;
        // Both bits are set before the thread exists, so its first round loads the settings and
        // looks at events appended earlier. It also keeps WaitIdle from succeeding before that
        // round was taken up.
        flags_ |= kMailFlagReload | kMailFlagPending;
        // The instance name and timing are copied into the lambda because both go out of scope
        // while the thread runs.
        thread_ = std::thread([this, instance, timing] { RunMailNotifier(flags_, instance, timing); });
    }
    // Can be called twice: after the first join the thread is no longer joinable. No wake is sent,
    // so a sleeping thread sees the stop at the end of its 20 ms slice.
    void StopThread() {
        flags_ |= kMailFlagStop;
        if (thread_.joinable()) thread_.join();
    }
    // The line is appended before the bit is set. The other way round, a round could take the bit,
    // find no new line and leave the event waiting.
    void AddEvent(char level, const std::string& text) {
        EventRecord r = Event(level, text.c_str());
        AppendEvent(&r);
        flags_ |= kMailFlagPending;
    }
    // Only stores the settings; with the thread already running the caller must also set
    // kMailFlagReload. The given flags are added to those of the default settings.
    void Configure(int port, uint8_t flags = 0) {
        MailServerSettings s = Settings(port);
        s.flags |= flags;
        ASSERT_EQ(ApiSetMailServer(0, &s), 0);
    }
    void AddRecipient(const char* address, uint32_t levels) {
        MailRecipient r = Recipient(address, "Someone", levels);
        ASSERT_EQ(ApiManageRecipient(0, &r, kRecipientAdd), 0);
    }
    // The mailed flag of every line, oldest first.
    std::string MailedFlags() const {
        std::ifstream in(EventLogFile(), std::ios::binary);
        // The flag is the third character: "A\t1\tI..." gives '1'. A line too short to have one
        // gives '?', which matches no expected string. A missing log gives an empty string.
        std::string line, flags;
        while (std::getline(in, line)) flags.push_back(line.size() > 2 ? line[2] : '?');
        return flags;
    }
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. The steady clock keeps changes of the system time out of it.
    bool WaitFor(const std::function<bool()>& done, int ms) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The thread has taken every event given to it and finished its round.
    bool WaitIdle(int ms) {
        // A cleared pending bit alone could mean a round still under way, where begun is ahead of
        // done. Idle does not mean mailed: a round that failed to send ends here too.
        return WaitFor([&] { return !(flags_.load() & kMailFlagPending) && progress_.begun == progress_.done; }, ms);
    }
    // Cuts out the line after the "GMT:" label; the label with its four spaces and line end is 10
    // characters, hence the offset. If the label is missing the whole text is returned, so a
    // failed comparison shows the mail.
    static std::string Body(const nlohmann::json& m) {
        std::string data = m["data"];
        auto at = data.find("GMT:    \r\n");
        return at == std::string::npos ? data : data.substr(at + 10, data.find("\r\n", at + 10) - at - 10);
    }

    std::atomic<uint32_t> flags_{0};
    MailThreadProgress progress_;
    std::thread thread_;
};

// The stop ends the thread's sleep, idle or settling, without waiting for
// the end of its slice (here a minute).
TEST(MailThreadStop, TheStopWakesTheSleepingThread) {
    for (uint32_t start : {0u, kMailFlagPending}) {
        SCOPED_TRACE(start ? "settling after an event" : "idle");
        std::atomic<uint32_t> flags{start};
        MailThreadProgress progress;
        MailThreadTiming timing;
        timing.idleMs = timing.settleMs = timing.sliceMs = 60000;
        timing.progress = &progress;
        auto thread = std::async(std::launch::async, [&] { return RunMailNotifier(flags, "", timing); });
        // Wait until the round has begun. A stop sent earlier could be seen before the event is
        // taken, and the settling sleep would not be tested.
        if (start) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (progress.begun == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(progress.begun, 1u);
        }
        // The flag comes before the wake, so that the woken thread finds a reason to end.
        flags |= kMailFlagStop;
        WakeMailThread();
        // 30 seconds is half the sleep, so a thread that merely slept to the end would fail here.
        EXPECT_EQ(thread.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(thread.get(), 0u);
    }
}

TEST_F(MailThreadTest, EventsReachRecipientsWhoseLevelMatches) {
    SmtpServer server(Path("smtp"), {});
    Configure(server.port());
    AddRecipient("errors@example.test", kRecipientError);
    AddRecipient("info@example.test", kRecipientInfo);
    AddEvent('W', "nobody wants this");
    AddEvent('E', "abc");
    AddEvent('I', "fyi");
    StartThread("Ctl1");
    // The warning matches neither recipient, yet its line is marked as well: the flag says a line
    // is dealt with, not that a mail went out.
    ASSERT_TRUE(WaitFor([&] { return MailedFlags() == "111"; }, 5000)) << MailedFlags();
    auto messages = server.WaitForMessages(2, 1000);
    ASSERT_EQ(messages.size(), 2u);
    // Keyed by recipient, since the order of the two mails does not matter here.
    std::map<std::string, std::string> byRecipient;
    for (auto& m : messages) byRecipient[m["to"][0]] = Body(m);
    EXPECT_EQ(byRecipient["errors@example.test"], "[Ctl1]: abc");
    EXPECT_EQ(byRecipient["info@example.test"], "[Ctl1]: fyi");
}

TEST_F(MailThreadTest, NotificationsOffMailAndMarkNothingUntilSwitchedOn) {
    SmtpServer server(Path("smtp"), {});
    Configure(server.port(), kMailFlagNotifyOff);
    AddRecipient("ops@example.test", kRecipientError | kRecipientWarning);
    AddEvent('E', "first");
    StartThread("");
    AddEvent('W', "second");
    ASSERT_TRUE(WaitIdle(5000));
    EXPECT_EQ(MailedFlags(), "00");
    EXPECT_TRUE(server.Messages().empty());

    // Stores the settings again without the off switch; the reload bit below makes the running
    // thread read them.
    Configure(server.port());
    flags_ |= kMailFlagReload | kMailFlagPending;
    ASSERT_TRUE(WaitFor([&] { return MailedFlags() == "11"; }, 5000)) << MailedFlags();
    auto messages = server.WaitForMessages(2, 1000);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(Body(messages[0]), "second");  // newest first, no instance prefix
    EXPECT_EQ(Body(messages[1]), "first");
}

TEST_F(MailThreadTest, BurstAndTrimDuringASlowSessionAreMailedExactlyOnce) {
    // The half second delay in DATA holds the first session open long enough for the appends
    // below.
    SmtpServer server(Path("smtp"), {"--data-delay", "0.5"});
    Configure(server.port());
    AddRecipient("ops@example.test", kRecipientError);
    // A log of mailed lines just under the trim size: the next appends trim it
    // while the first mail is on its way.
    {
        std::ofstream log(EventLogFile(), std::ios::binary);
        const std::string filler = "A\t1\tI\t03/05/26 07:08:09\tan old event that was mailed long ago\r\n";
        size_t size = 0;
        // The filler line has 63 bytes, so the loop stops after 16643 lines, at 1048509 bytes, 67
        // short of 1 MB. The lines carry flag 1 and are not mailed.
        while (size + filler.size() < 0x100000 - 20) {
            log << filler;
            size += filler.size();
        }
    }
    AddEvent('E', "burst-0");
    StartThread("");
    // The first session is in its DATA.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(server.spool() + "/data-started.txt"); }, 5000));
    ASSERT_TRUE(server.Messages().empty());
    for (int i = 1; i <= 5; ++i) AddEvent('E', "burst-" + std::to_string(i));
    // The trim moves the line of burst-0 while its mail is under way, so marking it by its old
    // position would hit another line or none.
    EXPECT_LT(std::filesystem::file_size(EventLogFile()), 600000u) << "the log was trimmed";

    auto done = [&] {
        std::string f = MailedFlags();
        return f.size() >= 6 && f.substr(f.size() - 6) == "111111";
    };
    ASSERT_TRUE(WaitFor(done, 15000)) << MailedFlags().substr(MailedFlags().size() - 6);
    // Every line is marked right after the server took its mail, so with
    // all six marked and the thread idle, a second send would show.
    ASSERT_TRUE(WaitIdle(5000));
    std::map<std::string, int> seen;
    for (auto& m : server.Messages()) ++seen[Body(m)];
    std::map<std::string, int> expected;
    for (int i = 0; i <= 5; ++i) expected["burst-" + std::to_string(i)] = 1;
    EXPECT_EQ(seen, expected);
    std::string flags = MailedFlags();
    EXPECT_EQ(flags.find('0'), std::string::npos);
}

TEST_F(MailThreadTest, MailResumesWhenTheServerComesUpWithoutASettingsChange) {
    int port = mailtest::FreePort();
    Configure(port);
    AddRecipient("ops@example.test", kRecipientError);
    AddEvent('E', "while the server was down");
    StartThread("");
    // The round ends although sending failed; the line stays unmarked, which is what lets a later
    // round find it.
    ASSERT_TRUE(WaitIdle(5000));
    EXPECT_EQ(MailedFlags(), "0");
    // Same port, and the test sets no flag from here on: only the thread's own retry, after 700
    // ms, can bring the mail.
    SmtpServer server(Path("smtp"), {"--port", std::to_string(port)});
    ASSERT_EQ(server.port(), port);
    auto messages = server.WaitForMessages(1, 5000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Body(messages[0]), "while the server was down");
    EXPECT_TRUE(WaitFor([&] { return MailedFlags() == "1"; }, 2000));
}

TEST_F(MailThreadTest, AMailRefusedForAWhileIsSentOnceTheServerTakesIt) {
    SmtpServer server(Path("smtp"), {"--fail-message", "second", "--fail-reply", "451 4.3.0 Try again later"});
    Configure(server.port());
    AddRecipient("ops@example.test", kRecipientError);
    AddEvent('E', "first");
    AddEvent('E', "second");
    AddEvent('E', "third");
    StartThread("");
    ASSERT_TRUE(WaitFor([&] { return MailedFlags() == "111"; }, 10000)) << MailedFlags();
    // Later events leave nothing behind either.
    AddEvent('E', "fourth");
    ASSERT_TRUE(WaitFor([&] { return MailedFlags() == "1111"; }, 10000)) << MailedFlags();
    ASSERT_TRUE(WaitIdle(5000));
    std::map<std::string, int> seen;
    for (auto& m : server.Messages()) ++seen[Body(m)];
    EXPECT_EQ(seen, (std::map<std::string, int>{{"first", 1}, {"second", 1}, {"third", 1}, {"fourth", 1}}));
    // A single line means a single refusal, so the next try got through.
    EXPECT_EQ(mailtest::Slurp(server.spool() + "/refused.txt"), "451 4.3.0 Try again later\n");
}

TEST_F(MailThreadTest, AMailRefusedForGoodIsGivenUpAfterAFewTries) {
    // 100 refusals are far more than the thread will try, so it is the thread that stops and not
    // the server that gives in.
    SmtpServer server(Path("smtp"), {"--fail-message", "doomed", "--fail-reply", "554 5.6.0 Message refused",
                                     "--fail-times", "100"});
    Configure(server.port());
    AddRecipient("ops@example.test", kRecipientError);
    AddEvent('E', "doomed");
    AddEvent('E', "fine");
    // Capture before the thread starts, as the giving-up line is printed from there.
    testing::internal::CaptureStdout();
    StartThread("");
    auto refusals = [&] {
        std::string text = mailtest::Slurp(server.spool() + "/refused.txt");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    ASSERT_TRUE(WaitFor([&] { return refusals() >= kMailRefusalsBeforeGivingUp; }, 15000)) << refusals();
    // Later rounds, also ones that reload the settings and retry what is
    // owed, try it no more; the other lines go on being mailed.
    ASSERT_TRUE(WaitIdle(5000));
    AddEvent('E', "later");
    // The refused line keeps its 0: given up is not recorded as mailed.
    ASSERT_TRUE(WaitFor([&] { return MailedFlags() == "011"; }, 5000)) << MailedFlags();
    for (int i = 0; i < 2; ++i) {
        flags_ |= kMailFlagReload | kMailFlagPending;
        ASSERT_TRUE(WaitIdle(5000));
    }
    // Join first, so that the output and the refusal count are final when they are read.
    StopThread();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refusals(), kMailRefusalsBeforeGivingUp);
    EXPECT_EQ(MailedFlags(), "011");
    // The 3 is spelled out, so this text has to be looked at when kMailRefusalsBeforeGivingUp
    // changes.
    const std::string given = "Event mail refused by the server 3 times, not sent again: doomed";
    size_t line = out.find(given);
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.find("not sent again", line + given.size()), std::string::npos) << "one console line";
}

}  // namespace
}  // namespace engine
