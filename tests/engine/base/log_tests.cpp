#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/locks.h"
#include "engine/base/log.h"

namespace {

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

TEST(ScopedLock, SkipsATornDownHolder) {
    engine::CriticalSectionHolder holder;
    {
        engine::ScopedLock a(&holder);
        engine::ScopedLock b(&holder);  // re-entrant
    }
    holder.TearDown();
    { engine::ScopedLock c(&holder); }
    // Entered nothing, left nothing: the section is free for another thread.
    EXPECT_TRUE(holder.section.TryEnter());
    holder.section.Leave();
}

}  // namespace
