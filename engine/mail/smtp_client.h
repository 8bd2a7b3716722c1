// The SMTP client that mails events and test mails: one short session per
// mail over TCP, optionally in TLS from the first byte (OpenSSL, server
// certificate and name verified), with AUTH LOGIN, CRAM-MD5, PLAIN or
// DIGEST-MD5. One session at a time runs on the machine: every session holds
// the named mutex "zem_send_mail_mutex". Every wait is bounded, so a dead
// server cannot hold that mutex, or a console request, for long.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "engine/events/device_event.h"
#include "engine/mail/mail_settings.h"
#include "platform/os/winsock.h"

namespace engine {

// Results of a session (0: accepted, or nobody wants this level).
constexpr int32_t kSmtpAuthFailed = static_cast<int32_t>(0xC0000002u);
constexpr int32_t kSmtpAuthRejected = static_cast<int32_t>(0xC0000003u);
constexpr int32_t kSmtpReadTimeout = static_cast<int32_t>(0xC0000009u);
constexpr int32_t kSmtpConnectionClosed = static_cast<int32_t>(0xC000000Au);
constexpr int32_t kSmtpConnectFailed = static_cast<int32_t>(0xC000000Cu);
constexpr int32_t kSmtpAuthNotOffered = static_cast<int32_t>(0xC000000Eu);
constexpr int32_t kSmtpNoGreeting = static_cast<int32_t>(0xC0000012u);
constexpr int32_t kSmtpHeloFailed = static_cast<int32_t>(0xC0000013u);
constexpr int32_t kSmtpMailFromFailed = static_cast<int32_t>(0xC0000014u);
constexpr int32_t kSmtpNoRecipient = static_cast<int32_t>(0xC0000015u);
constexpr int32_t kSmtpDataFailed = static_cast<int32_t>(0xC0000016u);
constexpr int32_t kSmtpMessageFailed = static_cast<int32_t>(0xC0000017u);

constexpr const char* kDefaultMailSubject = "Quorvanta RAID Management Software Mail Notification";

// Bounds of one session, in milliseconds. The defaults are the system's;
// tests shorten them.
struct SmtpTimeouts {
    int sendMs = 160000;      // until the socket takes the data
    int recvMs = 60000;       // until data arrives
    int resolveMs = 15000;    // name lookup
    int connectMs = 20000;    // TCP connect
    int handshakeMs = 30000;  // TLS handshake
};
SmtpTimeouts GetSmtpTimeouts();
void SetSmtpTimeouts(const SmtpTimeouts& timeouts);

// One connection: the socket, the TLS session and its context when TLS was
// asked for, and the bytes read past the last reply.
struct SmtpConnection {
    SOCKET socket = INVALID_SOCKET;
    SSL* ssl = nullptr;
    SSL_CTX* ctx = nullptr;
    std::string pending;
    int lastReply = 0;  // the code of the last whole reply read, 0 before any
};

// One session each; see the result codes above. lastReply, when given,
// gets the code of the server's last reply (0 when none came): a failure
// after a 5xx reply was a refusal for good, any other may pass.
int32_t SendEventMail(const MailServerSettings& settings, const MailRecipient* recipients, int count,
                      const EventRecord& event, const char* subject, int* lastReply = nullptr);
int32_t SendTestMail(const MailServerSettings& settings, const MailRecipient& recipient);
// True when the server greets with 220 in time; it then gets QUIT.
bool ProbeSmtpServer(const MailServerSettings& settings);

// Reads one whole reply (every line up to the last "NNN " line) and keeps
// what follows it for the next read. Returns the reply's code, 0 for a
// malformed or over-long reply, or a negative transport result. text gets
// the lines, each without its CR LF and joined with '\n'.
int SmtpReadReply(SmtpConnection& conn, std::string* text);
bool SmtpExpectReply(SmtpConnection& conn, int expected);
// Reports which AUTH mechanisms the EHLO reply's AUTH line names.
bool SmtpReadEhloReply(SmtpConnection& conn, int expected, bool* plain, bool* login, bool* cramMd5,
                       bool* digestMd5);
// A one-line reply: text gets what follows its first four characters.
bool SmtpReadChallenge(SmtpConnection& conn, int expected, std::string* text);
int SmtpSend(SmtpConnection& conn, const std::string& text);

int32_t SmtpAuthLogin(const MailServerSettings& settings, SmtpConnection& conn);
int32_t SmtpAuthCramMd5(const MailServerSettings& settings, SmtpConnection& conn);
int32_t SmtpAuthPlain(const MailServerSettings& settings, SmtpConnection& conn);
int32_t SmtpAuthDigestMd5(const MailServerSettings& settings, SmtpConnection& conn);

// RFC 4648 base64 with padding and no line breaks, NUL-terminated; out
// holds 4 * ((length + 2) / 3) + 1 bytes. Returns the characters written.
int Base64Encode(char* out, const void* data, int length);
// Skips white space, checks the padding; the byte count, or -1 for
// malformed text or too small a buffer.
int Base64Decode(void* out, const char* text, int capacity);
std::string Base64(const std::string& data);

// The value of one directive of a DIGEST-MD5 challenge (name=value or
// name="value" with backslash escapes, directives separated by commas).
// 0, or -1 when the challenge does not carry it.
int GetDigestAttribute(const std::string& challenge, const char* name, std::string* value);

// Transport. Sends return 0 when every byte was taken, else -1; receives
// return a positive count, kSmtpConnectionClosed or kSmtpReadTimeout. The
// Ssl forms use the TLS session when there is one.
SOCKET ConnectHost(const char* host, uint16_t port);
int SendTimeout(SOCKET s, const char* data, int length, int timeoutMs);
int SslSendTimeout(SOCKET s, SSL* ssl, const char* data, int length, int timeoutMs);
int RecvTimeout(SOCKET s, char* buffer, int length, int timeoutMs);
int SslRecvTimeout(SOCKET s, SSL* ssl, char* buffer, int length, int timeoutMs);
// The handshake, with the chain checked against the system's roots (or
// SSL_CERT_FILE / SSL_CERT_DIR) and the certificate naming serverName. The
// context comes back through ctx, to be freed with the session.
SSL* SslConnect(SOCKET s, const char* serverName, SSL_CTX** ctx);
void CloseSocket(SOCKET s);
void CloseSslSocket(SOCKET s, SSL* ssl, SSL_CTX* ctx);

}  // namespace engine
