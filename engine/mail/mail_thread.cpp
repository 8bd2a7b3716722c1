#include "engine/mail/mail_thread.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/base/file_mutex.h"
#include "engine/base/log.h"
#include "engine/base/process_state.h"
#include "engine/events/event_log.h"
#include "engine/mail/mail_settings.h"
#include "engine/mail/smtp_client.h"
#include "platform/os/thread.h"

namespace engine {

static_assert(kMailFlagReload == kServiceMailSettingsChanged && kMailFlagPending == kServiceMailPending &&
              kMailFlagStop == kServiceStop);

namespace {

using Clock = std::chrono::steady_clock;

// The settings of the last reload and the in-use recipients, in file order.
struct MailCache {
    std::mutex lock;
    bool loaded = false;
    MailServerSettings settings{};
    std::vector<MailRecipient> recipients;
};

// Where a sleeping mail loop waits; the stop wakes it.
struct MailWake {
    std::mutex lock;
    std::condition_variable wake;
};

MailWake& Wake() {
    static auto* w = new MailWake;  // waited on by a detached thread during exit
    return *w;
}

MailCache& Cache() {
    static auto* c = new MailCache;  // read by a detached thread during exit
    return *c;
}

void DropCache(MailCache& c) {
    std::lock_guard<std::mutex> g(c.lock);
    c.loaded = false;
    c.recipients.clear();
    OPENSSL_cleanse(c.settings.password, sizeof c.settings.password);
    std::memset(&c.settings, 0, sizeof c.settings);
}

// A line taken from the log: where it stood when the walk began, counted
// from the start of the file, and what it held.
struct LogLine {
    int position;
    EventRecord record;
};

bool SameLine(const EventRecord& a, const EventRecord& b) {
    return a.level == b.level && a.controller == b.controller && a.event.time == b.event.time &&
           std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

// A line the thread tried and could not mail: where it stood when it was
// last seen, what it held, and how often the server refused it for good.
struct OwedLine {
    LogLine line;
    int refusals = 0;
    bool givenUp = false;
    bool seen = false;  // met by the current walk
};

// The lines to mail in this round, newest first: every unmarked line from
// the newest back to the first one marked mailed, and further back, within
// the bound, the lines still owed from earlier rounds (a line whose mail
// failed while a newer one went out is not left behind). Taken under the
// event-file mutex, so no append, trim or mark moves a line between the
// count and the reads. Owed lines that are gone from the bound are dropped.
// What was owed before a start is known to nobody: in the first round every
// unmarked line within the bound counts as owed.
std::vector<LogLine> LinesToMail(std::vector<OwedLine>& owed, bool everyUnmarked) {
    std::vector<LogLine> lines;
    FileMutexLock lock(kEventFileMutex);
    int total = CountLogLines();
    for (OwedLine& o : owed) o.seen = false;
    bool pastFirstMarked = false;
    for (int n = 0; n < total && n < kMailWalkBound; ++n) {
        if (pastFirstMarked && owed.empty() && !everyUnmarked) break;
        LogLine line{total - 1 - n, {}};
        if (ReadEvent(&line.record, n) != 0) break;
        if (line.record.flags == '1') {
            pastFirstMarked = true;
            continue;
        }
        // A line only moves toward the start of the file (trims), never
        // away from it.
        OwedLine* match = nullptr;
        for (OwedLine& o : owed) {
            if (!o.seen && line.position <= o.line.position && SameLine(o.line.record, line.record)) {
                match = &o;
                break;
            }
        }
        if (match) {
            match->seen = true;
            match->line.position = line.position;
        }
        if (match ? !match->givenUp : (!pastFirstMarked || everyUnmarked)) lines.push_back(line);
    }
    owed.erase(std::remove_if(owed.begin(), owed.end(), [](const OwedLine& o) { return !o.seen; }), owed.end());
    return lines;
}

// Marks the line just mailed. Appends since the walk began moved it away
// from the newest end, a trim moved it toward the start; so it is looked for
// where it stood and, when a trim moved it, further toward the start, and
// only a line that still holds what was sent, not yet marked, is marked.
void MarkMailed(const LogLine& line) {
    FileMutexLock lock(kEventFileMutex);
    int total = CountLogLines();
    if (total <= 0) return;
    int first = total - 1 - line.position;
    for (int n = first < 0 ? 0 : first; n < total; ++n) {
        EventRecord now;
        if (ReadEvent(&now, n) != 0) return;
        if (now.flags != '1' && SameLine(now, line.record)) {
            MarkEventMailed(n, '1');
            return;
        }
    }
}

// A failure after a 5xx reply to the recipients, the data or the message:
// the server will not take this mail, however often it is sent.
bool RefusedForGood(int32_t result, int lastReply) {
    return (result == kSmtpNoRecipient || result == kSmtpDataFailed || result == kSmtpMessageFailed) &&
           lastReply >= 500 && lastReply < 600;
}

// A failure that says the server is not there: the rest of the walk would
// fail the same way, each holding the send-mail mutex for a time-out.
bool ServerUnreachable(int32_t result) {
    return result == kSmtpConnectFailed || result == kSmtpNoGreeting || result == kSmtpReadTimeout ||
           result == kSmtpConnectionClosed;
}

class MailNotifier {
public:
    MailNotifier(std::atomic<uint32_t>& flags, const std::string& instance, const MailThreadTiming& timing)
        : flags_(flags), instance_(instance), timing_(timing) {}

    uint32_t Run() {
        while (!Stopping()) {
            bool retryDue = retryAt_ && Clock::now() >= *retryAt_;
            if (!(flags_.load() & kMailFlagPending) && !retryDue) {
                Sleep(timing_.idleMs, true);
                continue;
            }
            if (timing_.progress) timing_.progress->begun.fetch_add(1);
            if (flags_.load() & kMailFlagPending) {
                Sleep(timing_.settleMs, false);
                flags_.fetch_and(~kMailFlagPending);
            }
            if (!Stopping()) Round(retryDue);
            if (timing_.progress) timing_.progress->done.fetch_add(1);
            if (Stopping()) break;
        }
        return 0;
    }

private:
    bool Stopping() const { return (flags_.load() & kMailFlagStop) != 0; }

    // Sleeps in slices, and ends at once on the stop; an idle sleep also
    // ends when an event comes or a retry falls due.
    void Sleep(int ms, bool idle) {
        MailWake& w = Wake();
        std::unique_lock<std::mutex> hold(w.lock);
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!Stopping() && Clock::now() < until) {
            if (idle && ((flags_.load() & kMailFlagPending) || (retryAt_ && Clock::now() >= *retryAt_))) return;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            w.wake.wait_for(hold, std::chrono::milliseconds(std::min<long long>(left > 0 ? left : 0, timing_.sliceMs)),
                            [this] { return Stopping(); });
        }
    }

    void ScheduleRetry() { retryAt_ = Clock::now() + std::chrono::milliseconds(timing_.retryMs); }

    // Reads the settings and recipients. A read failure or a server that
    // does not answer is tried again later on its own, so mail resumes when
    // the server comes up; notifications switched off wait for a change.
    void Reload(MailCache& c) {
        DropCache(c);
        MailServerSettings settings;
        if (ApiGetMailServer(0, &settings) != 0) {
            ScheduleRetry();
            return;
        }
        if (settings.flags & kMailFlagNotifyOff) {
            OPENSSL_cleanse(settings.password, sizeof settings.password);
            return;
        }
        if (!ProbeSmtpServer(settings)) {
            OPENSSL_cleanse(settings.password, sizeof settings.password);
            ScheduleRetry();
            return;
        }
        std::vector<MailRecipient> list;
        MailRecipient r;
        for (int n = 0; ApiGetRecipient(0, &r, n) == 0; ++n) list.push_back(r);
        std::lock_guard<std::mutex> g(c.lock);
        c.settings = settings;
        OPENSSL_cleanse(settings.password, sizeof settings.password);
        c.recipients = std::move(list);
        c.loaded = true;
    }

    void Round(bool retryDue) {
        MailCache& c = Cache();
        bool reload = (flags_.fetch_and(~kMailFlagReload) & kMailFlagReload) != 0 || retryDue;
        if (reload) {
            retryAt_.reset();
            Reload(c);
        }
        MailServerSettings settings;
        std::vector<MailRecipient> recipients;
        {
            std::lock_guard<std::mutex> g(c.lock);
            if (!c.loaded || c.recipients.empty()) return;
            settings = c.settings;
            recipients = c.recipients;
        }
        bool failed = false;
        bool walkedAll = true;
        for (const LogLine& line : LinesToMail(owed_, firstWalk_)) {
            if (Stopping()) {
                walkedAll = false;
                break;
            }
            OwedLine* known = Owed(line);
            // Lines owed from earlier rounds wait for the retry pace.
            if (known && !reload) continue;
            EventRecord mail = line.record;
            if (!instance_.empty()) {
                // "[instance]: text", cut to the record's 511 characters.
                std::string text = "[" + instance_ + "]: " + line.record.text;
                size_t length = std::min(text.size(), sizeof mail.text - 1);
                std::memcpy(mail.text, text.data(), length);
                mail.text[length] = 0;
            }
            const char* subject = settings.subject[0] ? settings.subject : nullptr;
            int lastReply = 0;
            int32_t result = SendEventMail(settings, recipients.data(), static_cast<int>(recipients.size()), mail,
                                           subject, &lastReply);
            if (result == 0) {
                MarkMailed(line);
                if (known) Forget(known);
                continue;
            }
            failed = true;
            if (ServerUnreachable(result)) {
                // The line stays unmarked; the next try reloads and probes first.
                DropCache(c);
                walkedAll = false;
                break;
            }
            if (!known) {
                if (owed_.size() >= static_cast<size_t>(kMailWalkBound)) continue;
                owed_.push_back(OwedLine{line, 0, false, true});
                known = &owed_.back();
            }
            if (RefusedForGood(result, lastReply) && ++known->refusals >= kMailRefusalsBeforeGivingUp) {
                known->givenUp = true;
                ConsoleLog(kLogWarning, "Event mail refused by the server %d times, not sent again: %s",
                           known->refusals, line.record.text);
            }
        }
        // Until one walk has met them all, the lines of before the start are
        // still owed.
        if (walkedAll) firstWalk_ = false;
        if (failed) ScheduleRetry();
        OPENSSL_cleanse(settings.password, sizeof settings.password);
    }

    OwedLine* Owed(const LogLine& line) {
        for (OwedLine& o : owed_) {
            if (o.line.position == line.position && SameLine(o.line.record, line.record)) return &o;
        }
        return nullptr;
    }
    void Forget(OwedLine* o) { owed_.erase(owed_.begin() + (o - owed_.data())); }

    std::atomic<uint32_t>& flags_;
    std::string instance_;
    MailThreadTiming timing_;
    std::optional<Clock::time_point> retryAt_;
    std::vector<OwedLine> owed_;
    bool firstWalk_ = true;
};

}  // namespace

void WakeMailThread() {
    MailWake& w = Wake();
    // Taken so a loop between its test of the stop bit and its wait cannot
    // miss the wake-up.
    { std::lock_guard<std::mutex> hold(w.lock); }
    w.wake.notify_all();
}

uint32_t RunMailNotifier(std::atomic<uint32_t>& flags, const std::string& instanceName,
                         const MailThreadTiming& timing) {
    return MailNotifier(flags, instanceName, timing).Run();
}

int MailNotifyThread() {
    MailThreadTiming timing;
    if (const char* retry = std::getenv("ZEM_TEST_MAIL_RETRY_MS")) {
        int ms = std::atoi(retry);
        if (ms > 0) timing.retryMs = ms;
    }
    std::string instance(gCommandLine.instanceName, strnlen(gCommandLine.instanceName, sizeof gCommandLine.instanceName));
    return static_cast<int>(RunMailNotifier(gServiceFlags, instance, timing));
}

void ResetMailRecipientCache() { DropCache(Cache()); }

}  // namespace engine
