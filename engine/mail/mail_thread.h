// engine/mail: MD5 and DIGEST-MD5, the secret box, mail settings, the mail
// thread and the SMTP client; above events and users.
//
// The mail thread: wakes when an event was logged, mails every event-log
// line not yet mailed to the recipients whose level mask matches, and marks
// the line mailed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace engine {

// Rounds begun and ended: a round begins before it takes the pending bit,
// so a test sees the thread idle once the bit is clear and both agree.
struct MailThreadProgress {
    std::atomic<uint32_t> begun{0};
    std::atomic<uint32_t> done{0};
};

// Pace of the thread, in milliseconds.
struct MailThreadTiming {
    int idleMs = 10000;    // nothing pending
    int settleMs = 2000;   // an event came: let a burst gather
    int retryMs = 60000;   // a failed settings read, probe or connection is tried again this late
    int sliceMs = 200;     // the pending bit is looked at this often while asleep; the stop wakes it
    MailThreadProgress* progress = nullptr;  // tests only
};

// The lines a round looks at, counted back from the newest, and how often
// the server may refuse one line for good (5xx) before it is given up.
constexpr int kMailWalkBound = 300;
constexpr int kMailRefusalsBeforeGivingUp = 3;

// Bits of the service flag word the thread reads.
constexpr uint32_t kMailFlagReload = 0x2;
constexpr uint32_t kMailFlagPending = 0x4;
constexpr uint32_t kMailFlagStop = 0x80000000u;

// The loop of the mail thread over the given flag word, until the stop bit.
// instanceName, when not empty, prefixes every mailed text as "[name]: ".
uint32_t RunMailNotifier(std::atomic<uint32_t>& flags, const std::string& instanceName,
                         const MailThreadTiming& timing);

// The mail thread's body over the process's service flags, with the
// instance name of the command line; 0 once the stop bit is set. The
// environment value ZEM_TEST_MAIL_RETRY_MS shortens the retry pace for tests.
int MailNotifyThread();

// Ends the sleep of every running mail loop at once, so that one whose flag
// word has the stop bit ends without waiting for its slice. Called after the
// bit is set.
void WakeMailThread();

// Empties the thread's cached recipient list (start-up).
void ResetMailRecipientCache();

}  // namespace engine
