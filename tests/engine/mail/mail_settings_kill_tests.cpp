// A child process adds, changes and deletes recipients and sets the server
// until it is killed with SIGKILL at a random moment, while this process
// reads the file as the readers do, without the lock. Every change replaces
// the whole file by a rename, so each read and the file the kill leaves are
// whole, and hold every change the child reported done (and at most the one
// it was making).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/mail/mail_settings.h"
#include "tests/engine/mail_test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHead = sizeof(MailServerSettings);
constexpr size_t kRecord = sizeof(MailRecipient);
constexpr uint32_t kFirstLevels = kRecipientError;
constexpr uint32_t kLaterLevels = kRecipientInfo | kRecipientWarning;

// Change j of a round: add recipient k, set its levels, set the server, set
// its name, delete recipient k - 1 (for k = 0 one that was never added).
struct Change {
    enum Kind { kAdd, kLevels, kServer, kName, kDelete } kind;
    std::string address;
    int step;
};

std::string Address(int round, int k) { return "r" + std::to_string(round) + "-" + std::to_string(k) + "@x.test"; }
// Both the server and the subject of a head carry this text, and the port
// its step: a head put together from two writes does not match itself.
std::string HeadText(int round, int step) { return "r" + std::to_string(round) + "-" + std::to_string(step); }

Change ChangeAt(int round, int j) {
    const int k = j / 5;
    switch (j % 5) {
        case 0: return {Change::kAdd, Address(round, k), j};
        case 1: return {Change::kLevels, Address(round, k), j};
        case 2: return {Change::kServer, "", j};
        case 3: return {Change::kName, Address(round, k), j};
        default: return {Change::kDelete, k ? Address(round, k - 1) : "never@x.test", j};
    }
}

// The name a recipient gets: "n<k>" when added, "m<k>" when renamed.
std::string NameOf(const std::string& address, char first) {
    return first + address.substr(address.find('-') + 1, address.find('@') - address.find('-') - 1);
}

struct State {
    std::string head;  // empty: the zero head
    uint16_t port = 0;
    std::map<std::string, std::pair<std::string, uint32_t>> recipients;  // address: name, levels
    bool operator==(const State&) const = default;
};

void Apply(State& s, int round, const Change& c) {
    switch (c.kind) {
        case Change::kAdd: s.recipients[c.address] = {NameOf(c.address, 'n'), kFirstLevels}; break;
        case Change::kLevels: s.recipients[c.address].second = kLaterLevels; break;
        case Change::kServer:
            s.head = HeadText(round, c.step);
            s.port = static_cast<uint16_t>(c.step);
            break;
        case Change::kName: s.recipients[c.address].first = NameOf(c.address, 'm'); break;
        case Change::kDelete: s.recipients.erase(c.address); break;
    }
}

// Makes change c; false when it gave another result than it must.
bool Make(int round, const Change& c) {
    MailRecipient r{};
    std::snprintf(r.address, sizeof r.address, "%s", c.address.c_str());
    switch (c.kind) {
        case Change::kAdd:
            std::snprintf(r.name, sizeof r.name, "%s", NameOf(c.address, 'n').c_str());
            r.flags = kFirstLevels;
            return ApiManageRecipient(0, &r, kRecipientAdd) == 0;
        case Change::kLevels:
            r.flags = kLaterLevels;
            return ApiManageRecipient(0, &r, kRecipientSetFlags) == 0;
        case Change::kServer: {
            MailServerSettings s{};
            std::snprintf(s.server, sizeof s.server, "%s", HeadText(round, c.step).c_str());
            std::snprintf(s.subject, sizeof s.subject, "%s", HeadText(round, c.step).c_str());
            std::snprintf(s.from, sizeof s.from, "raid@example.test");
            s.port = static_cast<uint16_t>(c.step);
            return ApiSetMailServer(0, &s) == 0;
        }
        case Change::kName:
            std::snprintf(r.name, sizeof r.name, "%s", NameOf(c.address, 'm').c_str());
            return ApiManageRecipient(0, &r, kRecipientSetName) == 0;
        case Change::kDelete:
            return ApiManageRecipient(0, &r, kRecipientDelete) == (c.address == "never@x.test" ? kResultNotFound : 0);
    }
    return false;
}

// The file read raw: whole when it is a head and whole records, the head
// matches itself, and every record is in use and matches itself or is all
// zeros.
struct View {
    bool whole = false;
    std::string why;
    State state;
    std::vector<std::string> order;  // in-use addresses, in file order
};

View Look(const std::string& bytes) {
    View v;
    if (bytes.size() < kHead || (bytes.size() - kHead) % kRecord != 0) {
        v.why = "length " + std::to_string(bytes.size());
        return v;
    }
    MailServerSettings head;
    std::memcpy(&head, bytes.data(), kHead);
    const std::string server(head.server, strnlen(head.server, sizeof head.server));
    const std::string subject(head.subject, strnlen(head.subject, sizeof head.subject));
    if (server != subject || (server.empty() ? head.port != 0 : !server.ends_with("-" + std::to_string(head.port)))) {
        v.why = "torn head: " + server + " / " + subject + " / " + std::to_string(head.port);
        return v;
    }
    v.state.head = server;
    v.state.port = head.port;
    for (size_t at = kHead; at < bytes.size(); at += kRecord) {
        MailRecipient r;
        std::memcpy(&r, bytes.data() + at, kRecord);
        if (r.flags == 0) {
            if (bytes.compare(at, kRecord, std::string(kRecord, '\0')) != 0) {
                v.why = "free record not zero at " + std::to_string(at);
                return v;
            }
            continue;
        }
        const std::string address(r.address, strnlen(r.address, sizeof r.address));
        const std::string name(r.name, strnlen(r.name, sizeof r.name));
        const bool levelsOk = r.flags == (kFirstLevels | kRecipientInUse) || r.flags == (kLaterLevels | kRecipientInUse);
        if (address.find('@') == std::string::npos || address.find('-') == std::string::npos || !levelsOk ||
            (name != NameOf(address, 'n') && name != NameOf(address, 'm')) || v.state.recipients.count(address)) {
            v.why = "torn record at " + std::to_string(at) + ": " + address + " / " + name;
            return v;
        }
        v.state.recipients[address] = {name, r.flags & ~kRecipientInUse};
        v.order.push_back(address);
    }
    v.whole = true;
    return v;
}

// Whole lines of the acknowledgements: the steps the child finished.
int Reported(const std::string& acks) {
    int lines = 0;
    for (char c : acks) lines += c == '\n';
    return lines;
}

// Kills the child when a failed check ends the round early.
struct ChildGuard {
    pid_t pid = 0;
    int pipe = -1;
    ~ChildGuard() {
        if (pipe >= 0) ::close(pipe);
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

class MailSettingsKillTest : public mailtest::MailTest {
protected:
    // Forks the child that runs the round's changes in order, writing each
    // finished step to the pipe; a change that gives the wrong result ends
    // it with "bad".
    pid_t Spawn(int round, int* readEnd) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            for (int j = 0;; ++j) {
                const bool ok = Make(round, ChangeAt(round, j));
                const std::string line = (ok ? "" : "bad ") + std::to_string(j) + "\n";
                if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()) || !ok) ::_exit(3);
            }
        }
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        *readEnd = fds[0];
        return pid;
    }
    static void Drain(int fd, std::string* acks) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) acks->append(buffer, static_cast<size_t>(got));
    }
    // The file as one open finds it; false when there is none.
    static bool Read(std::string* bytes) {
        bytes->clear();
        const int fd = ::open(GetMailSettingsFilePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(got));
        ::close(fd);
        return true;
    }
};

TEST_F(MailSettingsKillTest, AKilledWriterLeavesAWholeFileWithEveryReportedChange) {
    std::mt19937 random(std::random_device{}());
    State stored;
    int reported = 0, reads = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChildGuard child;
        child.pid = Spawn(round, &child.pipe);
        const pid_t pid = child.pid;
        const int pipe = child.pipe;
        ASSERT_GT(pid, 0);
        std::string acks;
        // Read as a reader would from the start (the first round begins
        // without a file) until a random moment after the first reported
        // change.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::chrono::steady_clock::time_point killAt{};
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            Drain(pipe, &acks);
            ASSERT_EQ(acks.find("bad"), std::string::npos) << acks.substr(acks.find("bad"));
            if (killAt == std::chrono::steady_clock::time_point{} && Reported(acks) > 0)
                killAt = now + std::chrono::microseconds(random() % 30000);
            if (killAt != std::chrono::steady_clock::time_point{} && now >= killAt) break;
            ASSERT_LT(now, deadline) << "the child never changed the file";
            std::string bytes;
            if (!Read(&bytes)) {
                ASSERT_TRUE(round == 0 && Reported(acks) == 0) << "the file went away";
                continue;
            }
            const View seen = Look(bytes);
            ASSERT_TRUE(seen.whole) << "a reader saw " << seen.why;
            ++reads;
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        child.pid = 0;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        Drain(pipe, &acks);
        ASSERT_EQ(acks.find("bad"), std::string::npos) << acks.substr(acks.find("bad"));
        const int done = Reported(acks);
        reported += done;

        std::string bytes;
        ASSERT_TRUE(Read(&bytes));
        const View left = Look(bytes);
        ASSERT_TRUE(left.whole) << "the kill left " << left.why;
        State without = stored;
        for (int j = 0; j < done; ++j) Apply(without, round, ChangeAt(round, j));
        State with = without;
        Apply(with, round, ChangeAt(round, done));
        EXPECT_TRUE(left.state == without || left.state == with) << "the file lost or invented a change after step "
                                                                  << done;
        // The readers' calls see the same recipients in the same order.
        std::vector<std::string> listed;
        MailRecipient r;
        for (int n = 0; ApiGetRecipient(0, &r, n) == 0; ++n) listed.push_back(r.address);
        EXPECT_EQ(listed, left.order);
        MailServerSettings head;
        ASSERT_EQ(ApiGetMailServer(0, &head), 0);
        EXPECT_EQ(head.server, left.state.head);
        stored = left.state;
    }
    EXPECT_GE(reported, 40);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(fs::status(GetMailSettingsFilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace engine
