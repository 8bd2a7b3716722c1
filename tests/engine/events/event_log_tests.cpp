#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/packed_time.h"
#include "engine/events/event_log.h"
#include "platform/os/folders.h"
#include "tests/engine/fake_clock.h"
#include "tests/engine/temp_folder.h"

namespace {

using engine::PackedTime;
using testing_support::FakeClock;
using testing_support::gFakeNow;
using testing_support::TempWindowsFolder;
using testing_support::Utc;

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        gFakeNow = Utc(2026, 3, 5, 7, 8, 9);
        engine::SetPackedTimeClock(&FakeClock);
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("Ctl1");
        log_ = engine::EventLogFile();
    }
    void TearDown() override { engine::SetPackedTimeClock(nullptr); }

    static engine::EventRecord Record(char level, int controller, const std::string& text) {
        engine::EventRecord r;
        std::memset(&r, 0, sizeof r);
        r.level = level;
        r.controller = static_cast<uint8_t>(controller);
        std::memcpy(r.text, text.data(), std::min(text.size(), sizeof r.text - 1));
        return r;
    }
    std::string Log() const { return TempWindowsFolder::Read(log_); }

    TempWindowsFolder tmp_;
    std::string log_;
};

TEST_F(EventLogTest, LinesAreWrittenByteForByte) {
    struct Case {
        char level;
        int controller;
        int64_t when;
        std::string text;
        std::string line;
    } cases[] = {
        {'W', 2, Utc(2026, 3, 5, 7, 8, 9), "Array 'Data' verifying started.",
         "C\t0\tW\t03/05/26 07:08:09\tArray 'Data' verifying started.\r\n"},
        {'E', 0, Utc(2005, 11, 30, 23, 0, 1), "x", "A\t0\tE\t11/30/5 23:00:01\tx\r\n"},
        {'I', 5, Utc(2031, 12, 31, 23, 59, 59), "", "F\t0\tI\t12/31/31 23:59:59\t\r\n"},
        {'I', 1, Utc(2032, 1, 2, 3, 4, 5), "wrap", "B\t0\tI\t01/02/0 03:04:05\twrap\r\n"},
        // No text can split a line or forge another one.
        {'E', 1, Utc(2026, 1, 1, 0, 0, 0), "a\r\nA\t1\tI\t01/01/26 00:00:00\tforged\x01\x7f",
         "B\t0\tE\t01/01/26 00:00:00\ta  A 1 I 01/01/26 00:00:00 forged  \r\n"},
        {'\n', 1, Utc(2026, 1, 1, 0, 0, 0), "t", "B\t0\t \t01/01/26 00:00:00\tt\r\n"},
        // A controller number past the printable letters is written as unknown.
        {'I', 200, Utc(2026, 1, 1, 0, 0, 0), "t", "A\t0\tI\t01/01/26 00:00:00\tt\r\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(engine::ClearEventLog(), 0);
        gFakeNow = c.when;
        engine::EventRecord r = Record(c.level, c.controller, c.text);
        engine::AppendEvent(&r);
        EXPECT_EQ(Log(), c.line) << c.text;
        std::time_t t = static_cast<std::time_t>(c.when);
        std::tm tm{};
        gmtime_r(&t, &tm);
        EXPECT_EQ(r.event.time, engine::MakePackedTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                       tm.tm_min, tm.tm_sec));
        engine::EventRecord back;
        ASSERT_EQ(engine::ReadEvent(&back, 0), 0);
        EXPECT_EQ(back.event.time, r.event.time);
    }

    // Texts are cut to their record's limit; a long record keeps 4096.
    ASSERT_EQ(engine::ClearEventLog(), 0);
    gFakeNow = Utc(2026, 3, 5, 7, 8, 9);
    engine::EventRecord shortRecord = Record('I', 0, std::string(511, 's'));
    engine::AppendEvent(&shortRecord);
    auto* longRecord = new engine::LongEventRecord;
    std::memset(longRecord, 0, sizeof *longRecord);
    longRecord->level = 'E';
    longRecord->controller = 1;
    std::memset(longRecord->text, 'l', 4096);
    longRecord->textLength = 4096 + 69;
    engine::AppendEventLong(longRecord);
    engine::LogTextEvent('W', std::string(600, 't').c_str());
    EXPECT_EQ(Log(), "A\t0\tI\t03/05/26 07:08:09\t" + std::string(511, 's') + "\r\n" +
                         "B\t0\tE\t03/05/26 07:08:09\t" + std::string(4096, 'l') + "\r\n" +
                         "A\t0\tW\t03/05/26 07:08:09\t" + std::string(511, 't') + "\r\n");
    delete longRecord;

    // A new log is kept from other users.
    auto perms = std::filesystem::status(log_).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(EventLogTest, ReadsLinesFromTheNewest) {
    EXPECT_EQ(engine::CountLogLines(), -1);
    engine::EventRecord r;
    EXPECT_EQ(engine::ReadEvent(&r, 0), -1);  // no file
    TempWindowsFolder::Write(log_, "");
    EXPECT_EQ(engine::ReadEvent(&r, 0), -1);  // empty file
    EXPECT_EQ(engine::CountLogLines(), 0);

    std::string head = "C\t0\tW\t03/05/26 07:08:09\t";  // 24 characters
    TempWindowsFolder::Write(log_,
                             "1\tI\t12/31/25 10:11:12\tolder form\r\n"
                             "F\t1\tE\t01/02/26 03:04:05\tcontroller five\r\n"
                             "0\tW\t02/03/26 04:05:06\tolder unmailed\r\n" +
                                 head + std::string(600, 'z') + "\r\n" +
                                 "B\t0\tI\t03/05/26 07:08:09\tnewest\r\n"
                                 "A\t0\tI\t03/05/26 07:08:09\tno newline yet");
    EXPECT_EQ(engine::CountLogLines(), 5);

    struct Case {
        int n;
        char level, mailed;
        int controller;
        PackedTime time;
        std::string text;
    } cases[] = {
        {0, 'I', '0', 1, engine::MakePackedTime(2026, 3, 5, 7, 8, 9), "newest"},
        {1, 'W', '0', 2, engine::MakePackedTime(2026, 3, 5, 7, 8, 9), std::string(487, 'z')},
        {2, 'W', '0', 0, engine::MakePackedTime(2026, 2, 3, 4, 5, 6), "older unmailed"},
        {3, 'E', '1', 5, engine::MakePackedTime(2026, 1, 2, 3, 4, 5), "controller five"},
        {4, 'I', '1', 0, engine::MakePackedTime(2025, 12, 31, 10, 11, 12), "older form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::memset(&r, 0x55, sizeof r);
        ASSERT_EQ(engine::ReadEvent(&r, c.n), 0);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.flags, static_cast<uint8_t>(c.mailed));
        EXPECT_EQ(r.controller, c.controller);
        EXPECT_EQ(r.event.time, c.time);
        EXPECT_EQ(std::string(r.text), c.text);
    }
    EXPECT_EQ(engine::ReadEvent(&r, 5), -1);
    EXPECT_EQ(engine::ReadEvent(&r, -1), -1);

    auto* lr = new engine::LongEventRecord;
    ASSERT_EQ(engine::ReadEventLong(lr, 1), 0);
    EXPECT_EQ(std::string(lr->text), std::string(600, 'z'));
    EXPECT_EQ(lr->textLength, 600u);
    // A long record keeps 4095 characters of its line.
    TempWindowsFolder::Write(log_, head + std::string(5000, 'q') + "\r\n");
    ASSERT_EQ(engine::ReadEventLong(lr, 0), 0);
    EXPECT_EQ(std::string(lr->text), std::string(4095 - head.size(), 'q'));
    EXPECT_EQ(lr->textLength, 4095 - head.size());
    delete lr;
}

// A page walks the log through one snapshot: every line must read as the
// line reader reads it, for either record, and the file's later changes do
// not reach a snapshot already taken.
TEST_F(EventLogTest, SnapshotReadsEveryLineAsTheLineReader) {
    EXPECT_EQ(engine::EventLogSnapshot().LineCount(), 0);  // no file
    const std::string log = "1\tI\t12/31/25 10:11:12\tolder form\r\n"
                            "\r\n"
                            "F\t1\tE\t01/02/26 03:04:05\twithout CR\n"
                            "C\t0\tW\t03/05/26 07:08:09\t" + std::string(5000, 'z') + "\r\n"
                            "garbage\r\n"
                            "B\t0\tI\t03/05/26 07:08:09\tnewest\r\n"
                            "A\t0\tI\t03/05/26 07:08:09\tno newline yet";
    TempWindowsFolder::Write(log_, log);
    engine::EventLogSnapshot snapshot;
    ASSERT_EQ(snapshot.LineCount(), engine::CountLogLines());
    auto a = std::make_unique<engine::LongEventRecord>();
    auto b = std::make_unique<engine::LongEventRecord>();
    for (int n = -1; n <= snapshot.LineCount(); ++n) {
        SCOPED_TRACE(n);
        engine::EventRecord x, y;
        std::memset(&x, 0x55, sizeof x);
        std::memset(&y, 0x55, sizeof y);
        EXPECT_EQ(snapshot.Read(&x, n), engine::ReadEvent(&y, n));
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
        std::memset(a.get(), 0x55, sizeof *a);
        std::memset(b.get(), 0x55, sizeof *b);
        EXPECT_EQ(snapshot.ReadLong(a.get(), n), engine::ReadEventLong(b.get(), n));
        EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a), 0);
    }
    std::filesystem::remove(log_);
    engine::EventRecord r;
    EXPECT_EQ(snapshot.Read(&r, 0), 0);
    EXPECT_STREQ(r.text, "newest");
}

TEST_F(EventLogTest, MailedMarksChangeOneCharacter) {
    // Every controller letter is the current form, also letters past 'E'
    // and those below '0' in the character order are not.
    std::string lines;
    std::vector<std::string> letters = {"A", "E", "F", "Z", "a", "~"};
    for (const auto& l : letters) lines += l + "\t0\tI\t03/05/26 07:08:09\ttext " + l + "\r\n";
    lines = "0\tE\t03/05/26 07:08:09\told\r\n" + lines;
    TempWindowsFolder::Write(log_, lines);
    int count = engine::CountLogLines();
    ASSERT_EQ(count, 7);
    for (int n = 0; n < count; ++n) EXPECT_EQ(engine::MarkEventMailed(n, '1'), 0) << n;
    EXPECT_EQ(engine::MarkEventMailed(count, '1'), -1);
    std::string expected = "1\tE\t03/05/26 07:08:09\told\r\n";
    for (const auto& l : letters) expected += l + "\t1\tI\t03/05/26 07:08:09\ttext " + l + "\r\n";
    EXPECT_EQ(Log(), expected);
    for (int n = 0; n < count; ++n) {
        engine::EventRecord r;
        ASSERT_EQ(engine::ReadEvent(&r, n), 0);
        EXPECT_EQ(r.flags, '1') << n;  // read back as mailed, so never mailed twice
    }
    engine::EventRecord r;
    ASSERT_EQ(engine::ReadEvent(&r, 1), 0);
    EXPECT_EQ(r.controller, 'a' - 'A');

    EXPECT_EQ(engine::ClearEventLog(), 0);
    EXPECT_FALSE(std::filesystem::exists(log_));
    EXPECT_EQ(engine::ClearEventLog(), 0);
    EXPECT_EQ(engine::MarkEventMailed(0, '1'), -1);
}

// Lines of known lengths, each ending in CR LF; returns the offsets of their
// starts.
std::string MakeLines(size_t total, size_t lineLength, std::vector<size_t>* starts, int* counter) {
    std::string s;
    while (s.size() < total) {
        starts->push_back(s.size());
        std::string text = "L" + std::to_string((*counter)++) + " ";
        std::string line = "A\t0\tI\t03/05/26 07:08:09\t" + text;
        size_t want = std::min(lineLength, total - s.size());
        if (want < line.size() + 2) want = line.size() + 2;
        line += std::string(want - line.size() - 2, 'p') + "\r\n";
        s += line;
    }
    return s;
}

TEST_F(EventLogTest, TrimCutsAtTheLineBoundary) {
    struct Case {
        const char* name;
        size_t before;      // bytes of ordinary lines before the cut region
        size_t longLine;    // a line that covers offset 512,000 (0: none)
        size_t total;       // file size before the append
    } cases[] = {
        {"exactly one byte over", 0, 0, 1048577},
        {"at the limit", 0, 0, 1048576},
        {"one line covers the search window", 511000, 90000, 1048577},
        {"newline just at the cut", 0, 0, 1100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int counter = 0;
        std::vector<size_t> starts;
        std::string content;
        if (c.longLine) {
            content = MakeLines(c.before, 100, &starts, &counter);
            starts.push_back(content.size());
            std::string line = "A\t0\tI\t03/05/26 07:08:09\tlong " + std::string(c.longLine, 'g') + "\r\n";
            content += line;
            counter++;
            std::string rest = MakeLines(c.total - content.size(), 100, &starts, &counter);
            for (size_t i = starts.size() - 1; starts[i] != content.size() - line.size(); --i)
                starts[i] += content.size();
            content += rest;
        } else {
            content = MakeLines(c.total, 100, &starts, &counter);
        }
        // Every shown line ends in CR LF; find the first line starting after
        // the newline at or after the cut offset.
        ASSERT_EQ(content.size(), c.total);
        TempWindowsFolder::Write(log_, content);
        engine::LogTextEvent('I', "appended");
        std::string after = Log();
        std::string appended = "A\t0\tI\t03/05/26 07:08:09\tappended\r\n";
        if (c.total <= static_cast<size_t>(engine::kEventLogTrimSize)) {
            EXPECT_EQ(after, content + appended);
            continue;
        }
        size_t nl = content.find('\n', engine::kEventLogTrimCut);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_EQ(after, content.substr(nl + 1) + appended);
        EXPECT_LT(after.size(), content.size());
        EXPECT_EQ(after.compare(0, 6, "A\t0\tI\t"), 0);  // starts with a whole line
    }
    EXPECT_FALSE(std::filesystem::exists(log_ + ".trim"));

    // A big tail without any newline after the cut is left by the trim. It
    // is no line to any reader, and the next append drops it rather than
    // run its own line on from it (and lose it to the next trim).
    std::vector<size_t> starts;
    int counter = 0;
    std::string lines = MakeLines(500000, 100, &starts, &counter);
    std::string content = lines + std::string(600000, 'n');
    TempWindowsFolder::Write(log_, content);
    engine::TrimEventLog();
    EXPECT_EQ(Log(), content);
    engine::LogTextEvent('I', "first");
    engine::LogTextEvent('I', "second");
    EXPECT_EQ(Log(), lines + "A\t0\tI\t03/05/26 07:08:09\tfirst\r\nA\t0\tI\t03/05/26 07:08:09\tsecond\r\n");
}

// What a writer killed in the middle of its line leaves behind goes with the
// next append; whole lines stay as they are.
TEST_F(EventLogTest, AnAppendDropsATornLastLine) {
    const std::string whole = "B\t1\tE\t03/04/26 01:02:03\tkept\r\n";
    const std::string appended = "A\t0\tI\t03/05/26 07:08:09\tnext\r\n";
    struct Case {
        std::string before, after;
    } cases[] = {
        {whole + "A\t0\tW\t03/05/26 07:08:09\tcut in the te", whole + appended},
        {whole + "A\t0\tW\t03/0", whole + appended},
        {whole + "A\t0\tW\t03/05/26 07:08:09\tcut before its LF\r", whole + appended},
        {"A\t0\tW\t03/05/26 07:08:09\tno whole line at all", appended},
        {whole + std::string(200000, 'n'), whole + appended},
        {whole, whole + appended},
        {"", appended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.substr(0, 60));
        TempWindowsFolder::Write(log_, c.before);
        engine::LogTextEvent('I', "next");
        EXPECT_EQ(Log(), c.after);
    }
}

std::string Helper() { return os::GetProgramFolder() + "zem_event_log_helper"; }

// Whole lines "X\t0\tL\tdate time\ttext\r\n" only, parsed into their texts.
std::vector<std::string> WholeLines(const std::string& log, bool* ok) {
    std::vector<std::string> texts;
    *ok = true;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        if (nl == std::string::npos || nl == pos || log[nl - 1] != '\r') {
            *ok = false;
            break;
        }
        std::string line = log.substr(pos, nl - 1 - pos);
        if (line.size() < 24 || line.compare(1, 3, "\t0\t") != 0 || line[5] != '\t' || line[23] != '\t') {
            *ok = false;
            break;
        }
        texts.push_back(line.substr(24));
        pos = nl + 1;
    }
    return texts;
}

TEST_F(EventLogTest, TwoProcessesAppendWithoutLosingOrMixingLines) {
    const int kCount = 1500;
    std::string cmd = Helper() + " '" + tmp_.path() + "' Ctl1 append P " + std::to_string(kCount) + " & " +
                      Helper() + " '" + tmp_.path() + "' Ctl1 append Q " + std::to_string(kCount) +
                      " & wait";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    bool ok = false;
    auto texts = WholeLines(Log(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(texts.size(), static_cast<size_t>(2 * kCount));
    std::map<char, int> next{{'P', 0}, {'Q', 0}};
    for (const auto& t : texts) {
        std::istringstream in(t);
        std::string tag, pad;
        int i = -1;
        in >> tag >> i >> pad;
        ASSERT_EQ(tag.size(), 1u);
        EXPECT_EQ(i, next[tag[0]]++) << t;  // each process's lines in its own order
        EXPECT_EQ(pad, std::string(40 + i % 50, 'x'));
    }
    EXPECT_EQ(next['P'], kCount);
    EXPECT_EQ(next['Q'], kCount);
    EXPECT_EQ(engine::CountLogLines(), 2 * kCount);
}

TEST_F(EventLogTest, KilledWhileTrimmingLeavesAReadableLog) {
    for (int round = 0; round < 6; ++round) {
        // Let the churning helper run for a varying while, then kill it hard.
        // The while is timed from its first line, not from its start: a loaded
        // machine may take longer than that to start it at all.
        std::string cmd = Helper() + " '" + tmp_.path() + "' Ctl1 churn & pid=$!; n=0; while [ ! -s '" + log_ +
                          "' ] && kill -0 $pid 2>/dev/null && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; "
                          "sleep 0." +
                          std::to_string(2 + round * 3) + "; kill -9 $pid; wait $pid 2>/dev/null; exit 0";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        SCOPED_TRACE("round " + std::to_string(round));
        std::string log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_LE(log.size(), static_cast<size_t>(engine::kEventLogTrimSize) + 1024);
        // Whole lines, but for the one a killed write may have cut short
        // (the system stops it at a page boundary), which no reader takes
        // for a line.
        size_t whole = log.rfind('\n') + 1;
        EXPECT_LT(log.size() - whole, 512u) << log.substr(whole);
        bool ok = false;
        auto texts = WholeLines(log.substr(0, whole), &ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(texts.empty());
        long previous = -1;
        for (const auto& t : texts) {
            ASSERT_EQ(t.compare(0, 6, "churn "), 0);
            long i = std::atol(t.c_str() + 6);
            if (previous >= 0 && i != 0) {
                EXPECT_EQ(i, previous + 1);
            }
            previous = i;
        }
        engine::EventRecord r;
        ASSERT_EQ(engine::ReadEvent(&r, 0), 0);
        EXPECT_EQ(r.text, texts.back().substr(0, sizeof r.text - 1));
        // The next line starts a line of its own: nothing runs on from a
        // cut one.
        engine::LogTextEvent('W', "churn 0");
        texts = WholeLines(Log(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(texts.back(), "churn 0");
        for (const auto& t : texts) EXPECT_EQ(t.find('\t'), std::string::npos) << t.substr(0, 60);
    }
}

}  // namespace
