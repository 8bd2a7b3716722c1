/*
 * Checks the logging chain and the lock class beside it. A Loggable formats its message, cuts it
 * to a fixed length and hands it to the sink it was given, here a recorder; the console logger
 * puts a prefix chosen by type before the text and a newline after it. ScopedLock is tested
 * against a holder that is live and then torn down. The last test has several threads log at once
 * and takes the captured output apart line by line.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/locks.h"
#include "engine/base/log.h"

namespace {

// Keeps a copy of each text, so the lines stay readable after the caller's buffer is gone. Log and
// Print record alike, so a test need not know which of them the caller uses.
struct Recorder : engine::LogSink {
    std::vector<std::pair<int, std::string>> lines;
    bool Sync() override { return true; }
    bool Print(int type, const char* text) override {
        lines.emplace_back(type, text);
        return true;
    }
    bool Log(int type, const char* text) override { return Print(type, text); }
};

struct Thing : engine::Loggable {};

// Types other than 1 and 2 get the Information prefix, including the unknown 7 and -1.
TEST(ConsoleLogger, FormatsByType) {
    struct Case {
        int type;
        const char* expected;
    } cases[] = {
        {0, "Information: hello\n"}, {1, "Warning\t   : hello\n"}, {2, "Error      : hello\n"},
        {7, "Information: hello\n"}, {-1, "Information: hello\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        engine::ConsoleLogger logger;
        EXPECT_TRUE(logger.Log(c.type, "hello"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.type;
    }
}

TEST(Loggable, FormatsCutsAndCanBeSilenced) {
    Thing thing;
    Recorder rec;
    thing.SetLogger(&rec);
    // The "%s" inside the argument must come out as it is: text that has been formatted once must
    // not be used as a format again.
    thing.Log(1, "port %d name %s", 7402, "a%sb");
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].second, "port 7402 name a%sb");
    std::string big(2000, 'x');
    thing.Log(0, "%s", big.c_str());
    EXPECT_EQ(rec.lines[1].second.size(), 1023u);
    thing.SetLogger(nullptr);
    thing.Log(2, "%s", "dropped");
    EXPECT_EQ(rec.lines.size(), 2u);
}

// Whether another thread could enter the holder's section just now (the
// section is re-entrant, so the holding thread itself always could).
bool FreeForAnotherThread(engine::CriticalSectionHolder& holder) {
    bool entered = false;
    std::thread other([&] {
        entered = holder.section.TryEnter();
        if (entered) holder.section.Leave();
    });
    // The join comes before the read, which is why a plain bool is enough to carry the result out
    // of the thread.
    other.join();
    return entered;
}

TEST(ScopedLock, SkipsATornDownHolder) {
    engine::CriticalSectionHolder holder;
    {
        engine::ScopedLock a(&holder);
        engine::ScopedLock b(&holder);  // re-entrant
        EXPECT_FALSE(FreeForAnotherThread(holder));
    }
    EXPECT_TRUE(FreeForAnotherThread(holder));
    holder.TearDown();
    {
        engine::ScopedLock c(&holder);
        // Entered nothing: another thread gets the section meanwhile.
        EXPECT_TRUE(FreeForAnotherThread(holder));
    }
    // And left nothing.
    EXPECT_TRUE(FreeForAnotherThread(holder));
}

TEST(ConsoleLogger, LinesOfSeveralThreadsNeverInterleave) {
    const int kThreads = 8, kLines = 300;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long lines: the console logger cuts a line at 1023 characters.
            const std::string body = "thread " + std::to_string(t) + " " + std::string(900, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) engine::ConsoleLog(t % 3, "%s", body.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string out = testing::internal::GetCapturedStdout();
    std::map<std::string, int> seen;
    size_t lines = 0;
    // Splits the output at newlines. A rest without a newline fails at once, as each logged line
    // has to be complete.
    for (size_t pos = 0; pos < out.size(); ++lines) {
        size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        ++seen[out.substr(pos, end - pos)];
        pos = end + 1;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
    const char* const kPrefixes[] = {"Information: ", "Warning\t   : ", "Error      : "};
    for (int t = 0; t < kThreads; ++t) {
        // With its prefix the longest line has 13 + 9 + 900 = 922 characters, below the cut at
        // 1023, so whole lines can be compared.
        const std::string line =
            kPrefixes[t % 3] + ("thread " + std::to_string(t) + " " + std::string(900, static_cast<char>('a' + t)));
        // Looking up a missing line inserts it with count 0, which fails here and also raises the
        // size checked below.
        EXPECT_EQ(seen[line], kLines) << "thread " << t;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads)) << "lines mixed from several threads";
}

}  // namespace
