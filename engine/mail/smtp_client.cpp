/*
 * Sends an event's text as a mail over SMTP, with TLS and a log-in when the settings ask for them.
 * A send first picks the recipients and cleans the texts, then runs one session in protocol order:
 * greeting, EHLO or HELO, log-in, sender, recipients, message, QUIT. The connection object carries
 * the socket, the TLS handles, the received bytes not yet used and the last reply code from step
 * to step. All session traffic passes through one send and one receive function, which choose
 * between TLS and the plain socket. The time-outs are shared by the whole process and copied under
 * a mutex for each operation.
 */
#include "engine/mail/smtp_client.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/base/file_mutex.h"
#include "engine/mail/md5.h"
#include "platform/os/thread.h"

namespace engine {

namespace {

// A reply longer than this is not an SMTP reply we can use; the bound keeps
// a babbling server from growing the buffer for the whole read time-out.
constexpr size_t kMaxReplyBytes = 16384;

std::mutex& TimeoutLock() {
    // Allocated once and never freed, so a thread that is still sending while the process exits
    // does not meet a destroyed mutex.
    static auto* m = new std::mutex;
    return *m;
}
SmtpTimeouts& Timeouts() {
    static auto* t = new SmtpTimeouts;
    return *t;
}

using Clock = std::chrono::steady_clock;



int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative: RecvTimeout and SslRecvTimeout take a negative time-out as no limit, so a
    // deadline that has passed must come out as 0.
    return left < 0 ? 0 : static_cast<int>(left);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        // The casts are needed because toupper is undefined for a negative char, which bytes above
        // 0x7F are where char is signed.
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && StartsWithNoCase(a, b);
}

// A fixed-size field as a text, never reading past the field.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Control characters in a text bound for a header or the body would end
// the line, or the message, early.
std::string SingleLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // One space replaces one character, so a CR LF pair becomes two spaces. Bytes from 0x80 up
        // stay as they are, which keeps UTF-8 text whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return out;
}

// A display name as an RFC 5322 quoted string.
std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : SingleLine(name)) {
        // A quote or backslash in the name would otherwise end or alter the quoted string: a"b
        // becomes "a\"b" with its outer quotes.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A DIGEST-MD5 quoted-string value.
std::string QuotedDigestValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// English names whatever the locale, and a numeric zone: a zone name such
// as "CET" is not a valid RFC 5322 date.
std::string LocalDateHeader(time_t now) {
    tm local{};
    localtime_r(&now, &local);
    // The sign is taken off before hours and minutes are split. An offset of -12600 seconds is
    // -210 minutes, which gives '-', 210 / 60 = 03 and 210 % 60 = 30, so "-0330".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offset / 60, offset % 60);
    return out;
}

// The line that opens the mail body. It starts with a weekday name, so it can never be taken for
// the dot that ends the data.
std::string UtcBodyTime(time_t now) {
    tm utc{};
    gmtime_r(&now, &utc);
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return out;
}

std::string LocalHostName() {
    // One byte more than gethostname is told of, so a name that was cut short still ends in a NUL.
    char name[129] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = 0;
    std::string out;
    for (char c : std::string(name)) {
        // The name goes into the EHLO or HELO line and the Message-ID, so characters that do not
        // belong in a host name are dropped. If nothing is left, "localhost" stands in.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out.push_back(c);
    }
    return out.empty() ? "localhost" : out;
}

std::string DecodeBase64Text(const std::string& text) {
    std::vector<char> buffer(text.size() + 4);
    int n = Base64Decode(buffer.data(), text.c_str(), static_cast<int>(buffer.size()));
    // Malformed input and input that decodes to nothing both give an empty text; the log-in
    // methods treat that as a missing challenge or proof.
    if (n <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

int32_t SendLine(SmtpConnection& conn, const std::string& line) { return SmtpSend(conn, line + "\r\n"); }

void CloseConnection(SmtpConnection& conn) {
    if (conn.ssl || conn.ctx) {
        CloseSslSocket(conn.socket, conn.ssl, conn.ctx);
    } else {
        CloseSocket(conn.socket);
    }
    // The reset also drops unread input and the last reply code, so a caller that wants the code
    // must copy it first.
    conn = SmtpConnection();
}

// Connect step of a session: the TCP connection and, when asked for, the
// TLS session with a verified certificate. Nothing else travels before it.
int32_t OpenConnection(const MailServerSettings& settings, SmtpConnection* conn) {
    std::string server = Field(settings.server, sizeof settings.server);
    conn->socket = ConnectHost(server.c_str(), settings.port);
    if (conn->socket == INVALID_SOCKET) return kSmtpConnectFailed;
    if (settings.tls) {
        conn->ssl = SslConnect(conn->socket, server.c_str(), &conn->ctx);
        if (!conn->ssl) {
            // SslConnect has already freed its own TLS objects when it fails, but leaves the
            // socket to its caller.
            CloseSocket(conn->socket);
            conn->socket = INVALID_SOCKET;
            return kSmtpConnectFailed;
        }
    }
    return 0;
}

int32_t Authenticate(const MailServerSettings& settings, SmtpConnection& conn, bool plain, bool login, bool cram,
                     bool digest) {
    using AuthFn = int32_t (*)(const MailServerSettings&, SmtpConnection&);
    // The methods are tried in the order they are listed here until one succeeds. Over TLS the
    // connection already hides the password, so LOGIN comes first.
    std::vector<AuthFn> order;
    if (settings.tls) {
        if (login) order.push_back(SmtpAuthLogin);
        if (cram) order.push_back(SmtpAuthCramMd5);
        if (plain) order.push_back(SmtpAuthPlain);
        if (digest) order.push_back(SmtpAuthDigestMd5);
    } else if (cram || digest) {
        // In clear text the password itself goes out only when the server
        // offers nothing better.
        if (cram) order.push_back(SmtpAuthCramMd5);
        if (digest) order.push_back(SmtpAuthDigestMd5);
    } else {
        if (login) order.push_back(SmtpAuthLogin);
        if (plain) order.push_back(SmtpAuthPlain);
    }
    // Stays -1 when the server offers none of the four methods; otherwise the caller gets the
    // result of the last method tried.
    int32_t result = -1;
    for (AuthFn fn : order) {
        result = fn(settings, conn);
        if (result == 0) break;
    }
    return result;
}

// What one session sends. The recipients are pointers into the caller's array, which must outlive
// the session; text and subject have already been made single lines.
struct Envelope {
    std::vector<const MailRecipient*> recipients;
    std::string text;
    std::string subject;
};

// "<32 hexadecimal digits@host>": receivers that require a Message-ID refuse
// mail without one after the relay has taken it.
std::string MessageId(const std::string& host) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        // Only uniqueness matters here, not secrecy.
        static std::atomic<uint64_t> counter{0};
        uint64_t a = static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(os::GetCurrentProcessId()) << 32);
        // The counter keeps two calls in the same process apart, even within one clock tick, and
        // the process id above does so for two processes.
        uint64_t b = counter.fetch_add(1) ^ static_cast<uint64_t>(Clock::now().time_since_epoch().count());
        std::memcpy(random, &a, 8);
        std::memcpy(random + 8, &b, 8);
    }
    char hex[33];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
    // hex[32].
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    return std::string("<") + hex + "@" + host + ">";
}

int32_t RunSession(const MailServerSettings& settings, const Envelope& mail, int* lastReply) {
    // One SMTP session at a time on the machine, across every instance.
    FileMutexLock lock(kSendMailMutex);
    SmtpConnection conn;
    int32_t result = OpenConnection(settings, &conn);
    // Nothing is left to close here, since OpenConnection cleans up after its own failures.
    if (result != 0) return result;
    // The dialogue runs in a lambda so that each early return still passes through the QUIT and
    // the close below.
    result = [&]() -> int32_t {
        if (!SmtpExpectReply(conn, 220)) return kSmtpNoGreeting;
        std::string host = LocalHostName();
        std::string user = Field(settings.user, sizeof settings.user);
        // The server lists its AUTH methods only in reply to EHLO, so a session that may log in
        // needs it; one with no user and no login flag makes do with HELO.
        if ((settings.flags & kMailFlagLogin) || !user.empty()) {
            SendLine(conn, "EHLO " + host);
            bool plain = false, login = false, cram = false, digest = false;
            if (!SmtpReadEhloReply(conn, 250, &plain, &login, &cram, &digest)) return kSmtpHeloFailed;
            // Without a user name there is nobody to log in as.
            if (!user.empty()) {
                int32_t auth = Authenticate(settings, conn, plain, login, cram, digest);
                if (auth != 0) return auth;
            }
        } else {
            SendLine(conn, "HELO " + host);
            if (!SmtpExpectReply(conn, 250)) return kSmtpHeloFailed;
        }
        std::string from = Field(settings.from, sizeof settings.from);
        SendLine(conn, "MAIL FROM:<" + from + ">");
        if (!SmtpExpectReply(conn, 250)) return kSmtpMailFromFailed;
        int accepted = 0;
        for (const MailRecipient* r : mail.recipients) {
            SendLine(conn, "RCPT TO:<" + Field(r->address, sizeof r->address) + ">");
            // A refused recipient does not stop the mail for the others; the session gives up only
            // when none was accepted.
            if (SmtpExpectReply(conn, 250)) ++accepted;
        }
        if (accepted == 0) return kSmtpNoRecipient;
        SendLine(conn, "DATA");
        if (!SmtpExpectReply(conn, 354)) return kSmtpDataFailed;

        time_t now = std::time(nullptr);
        std::string header = "From: " + QuotedName(from) + " <" + from + ">\r\n";
        // The To header names all the recipients that were tried, including those the server
        // refused.
        for (size_t i = 0; i < mail.recipients.size(); ++i) {
            const MailRecipient* r = mail.recipients[i];
            header += (i == 0 ? "To: " : ",") + QuotedName(Field(r->name, sizeof r->name)) + " <" +
                      Field(r->address, sizeof r->address) + ">";
        }
        header += "\r\nSubject: " + mail.subject + "\r\n";
        header += "Date: " + LocalDateHeader(now) + "\r\nX-Mailer: Quorvanta-SMTP v1.0\r\n";
        header += "Message-ID: " + MessageId(host) + "\r\nMIME-Version: 1.0\r\n";
        header += "Content-Type: text/plain; charset=UTF-8\r\n";
        // The header has no closing empty line yet; the CR LF that starts the next send supplies
        // it.
        SmtpSend(conn, header);
        // Dot-stuffing: a body line that starts with '.' must not end the data.
        std::string text = mail.text;
        // Checking the first character is enough, because SendEventMail has turned line breaks
        // into spaces and the text is one line. A text ".x" goes out as "..x", and the receiving
        // server takes the first dot away.
        if (!text.empty() && text[0] == '.') text.insert(text.begin(), '.');
        SmtpSend(conn, "\r\n" + UtcBodyTime(now) + ":    \r\n" + text + "\r\n.\r\n");
        return SmtpExpectReply(conn, 250) ? 0 : kSmtpMessageFailed;
    }();
    // The reply to QUIT is not read, so lastReply still holds the code that decided the result.
    SmtpSend(conn, "QUIT\r\n");
    if (lastReply) *lastReply = conn.lastReply;
    CloseConnection(conn);
    return result;
}

}  // namespace

SmtpTimeouts GetSmtpTimeouts() {
    std::lock_guard<std::mutex> g(TimeoutLock());
    return Timeouts();
}

void SetSmtpTimeouts(const SmtpTimeouts& timeouts) {
    std::lock_guard<std::mutex> g(TimeoutLock());
    // A new value applies from the next operation that fetches its time-out; a wait that is
    // already running keeps its old deadline.
    Timeouts() = timeouts;
}

int32_t SendEventMail(const MailServerSettings& settings, const MailRecipient* recipients, int count,
                      const EventRecord& event, const char* subject, int* lastReply) {
    if (lastReply) *lastReply = 0;
    uint32_t mask = EventLevelMask(event.level);
    Envelope mail;
    for (int i = 0; recipients && i < count; ++i) {
        const MailRecipient& r = recipients[i];
        // Only the low 8 bits of the flags select event levels; a recipient whose bits do not meet
        // the event's level is passed over.
        if (!((r.flags & 0xFF) & mask)) continue;
        // An address that could change the dialogue is never put on the wire.
        if (!IsSafeMailAddress(r.address, sizeof r.address) || !IsSafeMailText(r.name, sizeof r.name)) continue;
        mail.recipients.push_back(&r);
    }
    // With nobody to write to, no connection is opened and the call counts as a success. This test
    // comes before the sender check, so a bad sender address matters only when there is mail to
    // send.
    if (mail.recipients.empty()) return 0;
    if (!IsSafeMailAddress(settings.from, sizeof settings.from)) return kSmtpMailFromFailed;
    mail.text = SingleLine(Field(event.text, sizeof event.text));
    // The subject is read as a field of the settings' subject size, so a buffer of that size needs
    // no closing NUL.
    std::string chosen = subject ? Field(subject, sizeof settings.subject) : std::string();
    mail.subject = chosen.empty() ? std::string(kDefaultMailSubject) : SingleLine(chosen);
    return RunSession(settings, mail, lastReply);
}

int32_t SendTestMail(const MailServerSettings& settings, const MailRecipient& recipient) {
    MailRecipient one = recipient;
    // The flag is set on a copy, so the caller's recipient keeps its own choice of levels.
    one.flags |= kRecipientInfo;
    EventRecord event{};
    event.level = 'I';
    std::snprintf(event.text, sizeof event.text, "%s", "This is a test mail.");
    return SendEventMail(settings, &one, 1, event, nullptr);
}

// Checks only that the server can be reached, over TLS if so set, and greets with 220. It does not
// log in and does not take the machine-wide mail lock.
bool ProbeSmtpServer(const MailServerSettings& settings) {
    SmtpConnection conn;
    if (OpenConnection(settings, &conn) != 0) return false;
    bool ok = SmtpExpectReply(conn, 220);
    if (ok) SmtpSend(conn, "QUIT\r\n");
    CloseConnection(conn);
    return ok;
}

// Returns 0 once the whole text has been handed over and -1 on failure. Each call starts a new
// send time-out.
int SmtpSend(SmtpConnection& conn, const std::string& text) {
    return SslSendTimeout(conn.socket, conn.ssl, text.data(), static_cast<int>(text.size()),
                          GetSmtpTimeouts().sendMs);
}

// Gathers lines until one has no '-' after its code. "250-a" and "250 b" come back as one text
// joined by a newline, and the result is 250. A malformed or oversized reply gives 0, and a failed
// read gives the receive function's error value.
int SmtpReadReply(SmtpConnection& conn, std::string* text) {
    // One deadline for the whole reply, so a server that trickles lines
    // cannot stretch the read time-out.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(GetSmtpTimeouts().recvMs);
    std::string lines;
    for (;;) {
        size_t eol = conn.pending.find('\n');
        if (eol == std::string::npos) {
            if (conn.pending.size() + lines.size() > kMaxReplyBytes) return 0;
            char buffer[1024];
            int n = SslRecvTimeout(conn.socket, conn.ssl, buffer, sizeof buffer, MsLeft(deadline));
            if (n <= 0) return n < 0 ? n : kSmtpConnectionClosed;
            // One receive may hold part of a line or several lines. What lies beyond the current
            // reply stays in pending for the next call.
            conn.pending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        std::string line = conn.pending.substr(0, eol);
        conn.pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!lines.empty()) lines.push_back('\n');
        lines += line;
        if (lines.size() > kMaxReplyBytes) return 0;
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
            return 0;
        if (line.size() > 3 && line[3] == '-') continue;
        if (text) *text = lines;
        // The code of the last line counts: "354" gives 3 * 100 + 5 * 10 + 4. lastReply changes
        // only here, so after a failed read it still holds the code before.
        conn.lastReply = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        return conn.lastReply;
    }
}

// Time-outs, closed connections and malformed replies count as a mismatch too, so callers need no
// separate error check.
bool SmtpExpectReply(SmtpConnection& conn, int expected) { return SmtpReadReply(conn, nullptr) == expected; }

// Sets the flags of the methods it finds and never clears one, so the caller must start them at
// false.
bool SmtpReadEhloReply(SmtpConnection& conn, int expected, bool* plain, bool* login, bool* cramMd5,
                       bool* digestMd5) {
    std::string text;
    int code = SmtpReadReply(conn, &text);
    if (code != expected) return false;
    size_t start = 0;
    // The last line has no newline after it: end is then the text's size and start becomes size +
    // 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() < 4) continue;
        // Skips the three digits and the separator, so "250-AUTH PLAIN LOGIN" leaves "AUTH PLAIN
        // LOGIN". The first method then starts at 5, after "AUTH" and its space or '='.
        std::string keyword = line.substr(4);
        // "AUTH PLAIN LOGIN" and the older "AUTH=PLAIN LOGIN".
        if (!StartsWithNoCase(keyword, "AUTH") || keyword.size() < 5 || (keyword[4] != ' ' && keyword[4] != '='))
            continue;
        size_t pos = 5;
        while (pos < keyword.size()) {
            size_t next = keyword.find_first_of(" =", pos);
            if (next == std::string::npos) next = keyword.size();
            std::string token = keyword.substr(pos, next - pos);
            // Whole tokens are compared, so a longer method name that merely starts with PLAIN
            // does not count. Unknown methods are ignored.
            if (EqualsNoCase(token, "PLAIN") && plain) *plain = true;
            if (EqualsNoCase(token, "LOGIN") && login) *login = true;
            if (EqualsNoCase(token, "CRAM-MD5") && cramMd5) *cramMd5 = true;
            if (EqualsNoCase(token, "DIGEST-MD5") && digestMd5) *digestMd5 = true;
            pos = next + 1;
        }
    }
    return true;
}

bool SmtpReadChallenge(SmtpConnection& conn, int expected, std::string* text) {
    std::string reply;
    int code = SmtpReadReply(conn, &reply);
    if (code != expected) return false;
    size_t last = reply.rfind('\n');
    std::string line = last == std::string::npos ? reply : reply.substr(last + 1);
    // Only the last line of a reply carries the challenge: "334 abc" gives "abc". A bare "334"
    // gives an empty text and still counts as success, so callers check the content themselves.
    if (text) *text = line.size() > 4 ? line.substr(4) : std::string();
    return true;
}

int32_t SmtpAuthLogin(const MailServerSettings& settings, SmtpConnection& conn) {
    std::string user = Field(settings.user, sizeof settings.user);
    std::string password = Field(settings.password, sizeof settings.password);
    // The server asks twice, first for the user name and then for the password, each with a 334
    // reply. The result tells whether the method, the name or the password was turned down.
    SmtpSend(conn, "AUTH LOGIN\r\n");
    if (!SmtpExpectReply(conn, 334)) return kSmtpAuthNotOffered;
    SendLine(conn, Base64(user));
    if (!SmtpExpectReply(conn, 334)) return kSmtpAuthFailed;
    SendLine(conn, Base64(password));
    return SmtpExpectReply(conn, 235) ? 0 : kSmtpAuthRejected;
}

int32_t SmtpAuthCramMd5(const MailServerSettings& settings, SmtpConnection& conn) {
    SmtpSend(conn, "AUTH CRAM-MD5\r\n");
    std::string challenge;
    if (!SmtpReadChallenge(conn, 334, &challenge)) return kSmtpAuthNotOffered;
    std::string decoded = DecodeBase64Text(challenge);
    if (decoded.empty()) return kSmtpAuthNotOffered;
    // The password is the HMAC key and the server's decoded challenge is the text, so the password
    // itself is not sent and the answer fits only this challenge.
    std::string digest = Md5Helper::HmacHex(decoded, Field(settings.password, sizeof settings.password));
    std::string answer = Base64(Field(settings.user, sizeof settings.user) + " " + digest);
    if (answer.empty()) return kSmtpAuthRejected;
    SendLine(conn, answer);
    return SmtpExpectReply(conn, 235) ? 0 : kSmtpAuthRejected;
}

int32_t SmtpAuthPlain(const MailServerSettings& settings, SmtpConnection& conn) {
    std::string user = Field(settings.user, sizeof settings.user);
    // The message is identity, NUL, user, NUL, password, with the user name in both places. The
    // NULs are built as one-character strings because a literal would end at them. User "joe" with
    // password "x" makes 3 + 1 + 3 + 1 + 1 = 9 bytes, or 12 Base64 characters.
    std::string message = user + std::string(1, '\0') + user + std::string(1, '\0') +
                          Field(settings.password, sizeof settings.password);
    std::string encoded = Base64(message);
    if (encoded.empty()) return kSmtpAuthRejected;
    SendLine(conn, "AUTH PLAIN " + encoded);
    return SmtpExpectReply(conn, 235) ? 0 : kSmtpAuthRejected;
}

int32_t SmtpAuthDigestMd5(const MailServerSettings& settings, SmtpConnection& conn) {
    SmtpSend(conn, "AUTH DIGEST-MD5\r\n");
    std::string encoded;
    if (!SmtpReadChallenge(conn, 334, &encoded)) return kSmtpAuthNotOffered;
    std::string challenge = DecodeBase64Text(encoded);
    if (challenge.empty()) return kSmtpAuthRejected;
    std::string realm, nonce, qop;
    // The result is not needed: without a realm directive the text stays empty and goes into both
    // the hash and the answer that way.
    GetDigestAttribute(challenge, "realm", &realm);
    if (GetDigestAttribute(challenge, "nonce", &nonce) != 0 || nonce.empty()) return kSmtpAuthNotOffered;
    // No qop directive means "auth"; a server that wants only integrity or
    // confidentiality layers cannot be served.
    if (GetDigestAttribute(challenge, "qop", &qop) == 0) {
        bool auth = false;
        size_t pos = 0;
        // Walks a comma-separated list such as "auth-int, auth", trimming spaces, and accepts it
        // if one of its entries is exactly "auth".
        while (pos <= qop.size()) {
            size_t next = qop.find(',', pos);
            if (next == std::string::npos) next = qop.size();
            std::string token = qop.substr(pos, next - pos);
            while (!token.empty() && token.front() == ' ') token.erase(token.begin());
            while (!token.empty() && token.back() == ' ') token.pop_back();
            if (EqualsNoCase(token, "auth")) auth = true;
            pos = next + 1;
        }
        if (!auth) return kSmtpAuthNotOffered;
    }
    // The cnonce protects the client against chosen-plaintext attacks, so it
    // must be unpredictable.
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return kSmtpAuthRejected;
    std::string cnonce = HexLower(random, sizeof random);

    std::string user = Field(settings.user, sizeof settings.user);
    Md5Digest secret =
        Md5Helper::DigestString(user + ":" + realm + ":" + Field(settings.password, sizeof settings.password));
    std::string uri = "smtp/" + Field(settings.server, sizeof settings.server);
    char response[33];
    char expected[33];
    // The values hashed here must match those written into the answer: a nonce count of 1 goes
    // with nc=00000001, and qop, cnonce and uri are the same on both sides.
    DigestMd5Response(response, secret, nonce, 1, cnonce, kQopAuth, nullptr, uri, false);
    // The same inputs in the server's form give the value that the server's proof is compared with
    // further down.
    DigestMd5Response(expected, secret, nonce, 1, cnonce, kQopAuth, nullptr, uri, true);
    secret.fill(0);

    // The cnonce needs no escaping, since it consists of hexadecimal digits only.
    std::string answer = "username=\"" + QuotedDigestValue(user) + "\",realm=\"" + QuotedDigestValue(realm) +
                         "\",nonce=\"" + QuotedDigestValue(nonce) + "\",cnonce=\"" + cnonce +
                         "\",nc=00000001,qop=auth,charset=utf-8,digest-uri=\"" + QuotedDigestValue(uri) +
                         "\",response=" + response;
    std::string line = Base64(answer);
    if (line.empty()) return kSmtpAuthRejected;
    SendLine(conn, line);
    std::string proof;
    if (!SmtpReadChallenge(conn, 334, &proof)) return kSmtpAuthRejected;
    // The server proves that it knows the password too; a server that
    // cannot is not the one configured.
    std::string rspauth;
    if (GetDigestAttribute(DecodeBase64Text(proof), "rspauth", &rspauth) != 0 || rspauth != expected)
        return kSmtpAuthRejected;
    // An empty line answers the server's proof; only then does the server report the log-in's
    // outcome with 235.
    SmtpSend(conn, "\r\n");
    return SmtpExpectReply(conn, 235) ? 0 : kSmtpAuthRejected;
}

// The caller provides 4 characters for each started group of 3 bytes, plus one for the NUL; the
// result does not count the NUL. Missing bytes of the last group count as zero bits and '=' marks
// their places: "Ma" is 0x4D6100 in 24 bits, which gives the values 19, 22 and 4 and so "TWE=".
int Base64Encode(char* out, const void* data, int length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const unsigned char*>(data);
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < length) v |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length) v |= in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

// Returns the number of bytes written, or -1 for malformed text or too small a buffer; bytes of
// earlier groups may have been written by then. No NUL is added, and a null or empty text gives 0.
int Base64Decode(void* out, const char* text, int capacity) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string clean;
    for (const char* p = text; p && *p; ++p) {
        // White space is dropped before the length test, so a text broken over several lines still
        // decodes.
        if (!std::isspace(static_cast<unsigned char>(*p))) clean.push_back(*p);
    }
    if (clean.size() % 4 != 0) return -1;
    auto* o = static_cast<unsigned char*>(out);
    int n = 0;
    for (size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int pad = 0;
        // Each '=' at the end takes one byte off the group's three: "TWE=" gives 2 bytes and
        // "TQ==" gives 1. Padding before the last group is refused.
        if (clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
        if (pad && !last) return -1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = value(clean[i + k]);
            if (v[k] < 0) return -1;
        }
        if (pad == 0 && clean[i + 2] == '=') return -1;
        uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12);
        if (pad < 2) bits |= static_cast<uint32_t>(v[2]) << 6;
        if (pad < 1) bits |= static_cast<uint32_t>(v[3]);
        int bytes = 3 - pad;
        // Checked before the group is stored, so nothing is written past the capacity.
        if (n + bytes > capacity) return -1;
        o[n++] = static_cast<unsigned char>(bits >> 16);
        if (bytes > 1) o[n++] = static_cast<unsigned char>(bits >> 8);
        if (bytes > 2) o[n++] = static_cast<unsigned char>(bits);
    }
    return n;
}

std::string Base64(const std::string& data) {
    // The extra byte is for the NUL that Base64Encode writes and the resize cuts off again: 2
    // bytes need 4 * 1 + 1 = 5, and 4 remain.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = Base64Encode(out.data(), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Reads name=value pairs from left to right and stops at the first one with the wanted name, in
// any letter case. Returns 0 when found, even with an empty value, and -1 when it is missing or
// the text is malformed before it. What follows the match is not checked.
int GetDigestAttribute(const std::string& challenge, const char* name, std::string* value) {
    size_t pos = 0;
    const size_t size = challenge.size();
    auto skipSpace = [&] {
        while (pos < size && (challenge[pos] == ' ' || challenge[pos] == '\t' || challenge[pos] == '\r' ||
                              challenge[pos] == '\n'))
            ++pos;
    };
    while (pos < size) {
        skipSpace();
        // Empty list elements, as in "a=1,,b=2", are skipped.
        if (pos < size && challenge[pos] == ',') {
            ++pos;
            continue;
        }
        size_t nameStart = pos;
        while (pos < size && challenge[pos] != '=' && challenge[pos] != ',') ++pos;
        std::string key = challenge.substr(nameStart, pos - nameStart);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string found;
        if (pos < size && challenge[pos] == '=') {
            ++pos;
            skipSpace();
            if (pos < size && challenge[pos] == '"') {
                // Inside quotes a comma belongs to the value, so realm="a,b" is one pair. A
                // backslash is dropped and the character after it is taken as it is, even a quote.
                ++pos;
                while (pos < size && challenge[pos] != '"') {
                    if (challenge[pos] == '\\' && pos + 1 < size) ++pos;
                    found.push_back(challenge[pos++]);
                }
                if (pos >= size) return -1;  // unterminated quoted string
                ++pos;
            } else {
                while (pos < size && challenge[pos] != ',') found.push_back(challenge[pos++]);
                while (!found.empty() && (found.back() == ' ' || found.back() == '\t')) found.pop_back();
            }
        }
        if (!key.empty() && EqualsNoCase(key, name)) {
            if (value) *value = found;
            return 0;
        }
        skipSpace();
        if (pos < size && challenge[pos] != ',') return -1;  // garbage after a value
    }
    return -1;
}

// Resolves the name and connects over IPv4, each with its own time-out. The caller owns the
// returned socket; on failure none is left open.
SOCKET ConnectHost(const char* host, uint16_t port) {
    SmtpTimeouts t = GetSmtpTimeouts();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!os::ResolveIPv4(host, static_cast<uint32_t>(t.resolveMs), &addr.sin_addr)) return INVALID_SOCKET;
    // SOCK_CLOEXEC keeps programs that this process starts from inheriting the connection.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    if (os::ConnectWithTimeout(s, addr, static_cast<uint32_t>(t.connectMs)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int SendTimeout(SOCKET s, const char* data, int length, int timeoutMs) {
    if (s == INVALID_SOCKET) return -1;
    // The deadline covers the whole text, so a server that takes it in small pieces cannot restart
    // the time-out with each one.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < length) {
        int ready = os::WaitSocket(s, true, MsLeft(deadline));
        if (ready <= 0) return -1;
        // Without MSG_NOSIGNAL, writing to a connection that the server has closed would raise
        // SIGPIPE and by default end the process. The call may take only part of the data; the
        // loop sends the rest.
        ssize_t n = ::send(s, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && os::SocketCallWouldBlock()) {
            if (MsLeft(deadline) == 0) return -1;
        } else {
            return -1;
        }
    }
    return 0;
}

int SslSendTimeout(SOCKET s, SSL* ssl, const char* data, int length, int timeoutMs) {
    if (!ssl) return SendTimeout(s, data, length, timeoutMs);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < length) {
        // SSL_get_error also looks at the thread's error queue, where an entry left by an earlier
        // call would make a harmless retry look like a failure.
        ERR_clear_error();
        // OpenSSL wants an unfinished write repeated with the same data and length. That holds
        // here because sent moves only after a success.
        int n = SSL_write(ssl, data + sent, length - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        int error = SSL_get_error(ssl, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return -1;
        int left = MsLeft(deadline);
        // A write can have to wait for incoming data and a read for outgoing data, so the
        // direction to wait for comes from OpenSSL's answer and not from the operation.
        if (left == 0 || os::WaitSocket(s, error == SSL_ERROR_WANT_WRITE, left) <= 0) return -1;
    }
    return 0;
}

// A positive result is the number of bytes read, which may be fewer than asked for. A negative
// time-out waits without a deadline.
int RecvTimeout(SOCKET s, char* buffer, int length, int timeoutMs) {
    if (s == INVALID_SOCKET) return kSmtpConnectionClosed;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int ready = os::WaitSocket(s, false, timeoutMs < 0 ? -1 : MsLeft(deadline));
        if (ready < 0) return kSmtpConnectionClosed;
        if (ready == 0) return kSmtpReadTimeout;
        ssize_t n = ::recv(s, buffer, static_cast<size_t>(length), 0);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && os::SocketCallWouldBlock()) {
            if (timeoutMs >= 0 && MsLeft(deadline) == 0) return kSmtpReadTimeout;
            continue;
        }
        // Reached when recv returns 0, meaning that the server has closed its side, and on real
        // socket errors.
        return kSmtpConnectionClosed;
    }
}

int SslRecvTimeout(SOCKET s, SSL* ssl, char* buffer, int length, int timeoutMs) {
    if (!ssl) return RecvTimeout(s, buffer, length, timeoutMs);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Records already decrypted wait inside OpenSSL, where poll() on the
        // socket cannot see them: read them before waiting.
        ERR_clear_error();
        int n = SSL_read(ssl, buffer, length);
        if (n > 0) return n;
        int error = SSL_get_error(ssl, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return kSmtpConnectionClosed;
        if (SSL_pending(ssl) > 0) continue;
        int left = timeoutMs < 0 ? -1 : MsLeft(deadline);
        if (left == 0) return kSmtpReadTimeout;
        int ready = os::WaitSocket(s, error == SSL_ERROR_WANT_WRITE, left);
        if (ready < 0) return kSmtpConnectionClosed;
        if (ready == 0) return kSmtpReadTimeout;
    }
}

// Runs the TLS handshake on a connected socket and returns the session, with its context in
// ctxOut. The caller then owns both and frees them through CloseSslSocket. On failure the result
// is null and the socket stays open for the caller to close.
SSL* SslConnect(SOCKET s, const char* serverName, SSL_CTX** ctxOut) {
    if (ctxOut) *ctxOut = nullptr;
    if (s == INVALID_SOCKET || !serverName || !*serverName) return nullptr;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = nullptr;
    auto fail = [&]() -> SSL* {
        if (ssl) SSL_free(ssl);
        SSL_CTX_free(ctx);
        return nullptr;
    };
    // The server's certificate is checked against the system's own store of certificate
    // authorities; without it no chain could be verified.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return fail();
    ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, s) != 1) return fail();
    in_addr numeric{};
    // An address given in digits is matched against the IP entries of the certificate, because TLS
    // server name indication takes host names only.
    if (::inet_pton(AF_INET, serverName, &numeric) == 1) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName) != 1) return fail();
    } else {
        // The first call tells the server which name is wanted, so that it can choose its
        // certificate; the second makes the verification compare that name. Both must come before
        // the handshake.
        if (SSL_set_tlsext_host_name(ssl, serverName) != 1 || SSL_set1_host(ssl, serverName) != 1) return fail();
    }
    // On a blocking socket SSL_connect could wait past the deadline. The socket stays non-blocking
    // afterwards, and the TLS send and receive loops rely on that for their own deadlines.
    if (!os::SetSocketNonBlocking(s, true)) return fail();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(GetSmtpTimeouts().handshakeMs);
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return fail();
        int left = MsLeft(deadline);
        if (left == 0 || os::WaitSocket(s, error == SSL_ERROR_WANT_WRITE, left) <= 0) return fail();
    }
    X509* peer = SSL_get1_peer_certificate(ssl);
    // OpenSSL reports X509_V_OK also when the server sent no certificate at all, so the
    // certificate's presence has to be tested as well.
    bool verified = peer && SSL_get_verify_result(ssl) == X509_V_OK;
    if (peer) X509_free(peer);
    if (!verified) return fail();
    if (ctxOut) *ctxOut = ctx;
    return ssl;
}

void CloseSocket(SOCKET s) {
    if (s != INVALID_SOCKET) closesocket(s);
}

// Takes over and releases everything OpenConnection made. The socket is closed last, because the
// close-notify still has to travel over it and freeing the session does not close it.
void CloseSslSocket(SOCKET s, SSL* ssl, SSL_CTX* ctx) {
    if (ssl) {
        // One close-notify, without waiting for the server's (the socket is
        // non-blocking): the session ends here either way.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    CloseSocket(s);
}

}  // namespace engine
