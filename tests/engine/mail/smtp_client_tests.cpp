/*
 * Tests the SMTP client at three levels: the Base64 and digest-challenge parsers alone, the reply
 * reader against a scripted socket, and whole sessions against a local test server started with
 * options for each case. The session tests check both the returned code and what the server
 * actually stored, since a failing code alone would not show that nothing was sent. TLS cases
 * steer which roots are trusted through the SSL_CERT_FILE environment variable, which must be set
 * before the client connects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "engine/mail/smtp_client.h"
#include "platform/os/named_mutex.h"
#include "tests/engine/mail_test_support.h"

namespace engine {
namespace {

using mailtest::MailTest;
using mailtest::SmtpServer;

TEST(SmtpBase64, Rfc4648VectorsAndMalformedText) {
    const struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        char out[32];
        // The returned length leaves out the terminating zero that the next check relies on.
        EXPECT_EQ(Base64Encode(out, v.plain, static_cast<int>(std::strlen(v.plain))),
                  static_cast<int>(std::strlen(v.encoded)));
        EXPECT_STREQ(out, v.encoded);
        char back[32];
        EXPECT_EQ(Base64Decode(back, v.encoded, sizeof back), static_cast<int>(std::strlen(v.plain)));
        // The decoded bytes are compared by length, as the decoder is not relied on to terminate
        // them.
        EXPECT_EQ(std::string(back, std::strlen(v.plain)), v.plain);
    }
    char buf[16];
    // Blanks and line breaks are skipped, leaving "Zm9vYmFy", which is the six bytes of "foobar".
    EXPECT_EQ(Base64Decode(buf, " Zm9v\r\nYmFy ", sizeof buf), 6);
    // In turn: an incomplete group, data after a pad, a single digit whose 6 bits make no byte, a
    // foreign character, a group after the padding, and padding alone.
    for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v!A==", "Zg==Zg==", "===="})
        EXPECT_EQ(Base64Decode(buf, bad, sizeof buf), -1) << bad;
    EXPECT_EQ(Base64Decode(buf, "Zm9vYmFy", 5), -1);  // too small a buffer
}

TEST(SmtpDigestChallenge, DirectivesAreParsedNotSearched) {
    // Beyond the commented cases, these fix that names match in any case, that a value may stand
    // without quotes, that backslash escapes are removed, that a percent sign is plain text, and
    // that an unclosed quote is an error.
    const struct {
        const char* challenge;
        const char* name;
        int result;
        const char* value;
    } cases[] = {
        {"realm=\"r\",nonce=\"abc\",qop=\"auth\"", "nonce", 0, "abc"},
        // The value at the end, with no comma after its closing quote.
        {"qop=\"auth\",nonce=\"last\"", "nonce", 0, "last"},
        // "nonce" inside "cnonce" and inside another value is not the directive.
        {"cnonce=\"x\",realm=\"nonce=bad\",nonce=\"good\"", "nonce", 0, "good"},
        {"nonce=\"n\",qop=\"auth\"", "realm", -1, ""},
        {"algorithm=md5-sess,nonce=\"n%25x\"", "algorithm", 0, "md5-sess"},
        {"nonce=\"n%x\"", "nonce", 0, "n%x"},
        {"realm=\"a \\\"quoted\\\" realm\",nonce=\"n\"", "realm", 0, "a \"quoted\" realm"},
        {"NONCE=\"upper\"", "nonce", 0, "upper"},
        {"nonce=\"unterminated", "nonce", -1, ""},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(GetDigestAttribute(c.challenge, c.name, &value), c.result) << c.challenge;
        // On failure only the result code is checked, so the value after a failed call is no part
        // of what is tested.
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.challenge;
        }
    }
}

// A peer that writes a script of chunks, so replies split across reads and
// several replies in one read reach the reader.
class ScriptedPeer {
public:
    // Binds to port 0 so that the system picks a free port, and listens before returning, so a
    // client may connect at once even if the thread has not reached accept yet.
    explicit ScriptedPeer(std::vector<std::string> chunks) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        // Reads back the port the system chose; the address structure still holds 0 until then.
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The chunks are captured by value, because the thread outlives the constructor's
        // parameter.
        thread_ = std::thread([this, chunks] {
            int c = ::accept(listener_, nullptr, nullptr);
            // MSG_NOSIGNAL keeps a client that has already hung up from ending the test program
            // with SIGPIPE. The pause after each chunk lets it arrive as a read of its own instead
            // of being merged with the next.
            for (const auto& chunk : chunks) {
                ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::close(c);
        });
    }
    // The thread is joined before the listener is closed, as it may still be in accept. That call
    // returns only when a client connects, so a test using this class has to connect once.
    ~ScriptedPeer() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_;
    int port_;
    std::thread thread_;
};

TEST_F(MailTest, RepliesAreReadWholeAndLeftoversKept) {
    // The reader calls below must follow this script in order. The first chunk holds the greeting
    // and part of the EHLO reply, so the bytes after "220 ready" have to stay in the connection
    // for the next call. The size 10000 and the code 550 are each cut in two.
    ScriptedPeer peer({"220 ready\r\n250-mail.test\r\n250-X-NOTAUTH CRAM-MD5\r\n250-SIZE 1000",
                       "0\r\n250-AUTH=LOGIN\r\n250-auth plain digest-md5\r\n", "250 HELP\r\n334 Y2hhbGxlbmdl\r\n",
                       "5", "50 5.1.1 refused\r\n"});
    SmtpConnection conn;
    conn.socket = ConnectHost("127.0.0.1", static_cast<uint16_t>(peer.port()));
    ASSERT_NE(conn.socket, INVALID_SOCKET);
    EXPECT_TRUE(SmtpExpectReply(conn, 220));
    bool plain = false, login = false, cram = false, digest = false;
    // Lines with "250-" continue the reply and "250 HELP" ends it. Mechanisms are collected from
    // both AUTH lines, whether written "AUTH=" or in lower case.
    EXPECT_TRUE(SmtpReadEhloReply(conn, 250, &plain, &login, &cram, &digest));
    EXPECT_TRUE(plain);
    EXPECT_TRUE(login);
    EXPECT_TRUE(digest);
    EXPECT_FALSE(cram) << "a mechanism name outside the AUTH line is no offer";
    std::string challenge;
    EXPECT_TRUE(SmtpReadChallenge(conn, 334, &challenge));
    EXPECT_EQ(challenge, "Y2hhbGxlbmdl");
    std::string text;
    EXPECT_EQ(SmtpReadReply(conn, &text), 550);
    // With the script used up, the peer closes, and this is reported as a code of its own rather
    // than as a reply.
    EXPECT_EQ(SmtpReadReply(conn, &text), kSmtpConnectionClosed);
    CloseSocket(conn.socket);
}

TEST_F(MailTest, AuthMechanismIsChosenByOfferAndTransport) {
    // In clear text the order seen here is a challenge-response mechanism, then LOGIN, then PLAIN.
    // Over TLS LOGIN goes first, yet CRAM-MD5 still goes before PLAIN.
    const struct {
        const char* offered;
        bool tls;
        const char* password;
        int32_t result;
        const char* used;
    } cases[] = {
        {"LOGIN PLAIN", false, "s3cret", 0, "LOGIN"},
        {"PLAIN", false, "s3cret", 0, "PLAIN"},
        // In clear text a challenge-response mechanism goes first and the
        // password itself never goes out when one is offered.
        {"LOGIN PLAIN CRAM-MD5", false, "s3cret", 0, "CRAM-MD5"},
        {"LOGIN DIGEST-MD5", false, "s3cret", 0, "DIGEST-MD5"},
        {"LOGIN PLAIN CRAM-MD5", false, "wrong", kSmtpAuthRejected, nullptr},
        {"LOGIN PLAIN CRAM-MD5 DIGEST-MD5", true, "s3cret", 0, "LOGIN"},
        {"PLAIN CRAM-MD5", true, "s3cret", 0, "CRAM-MD5"},
        {"LOGIN", false, "wrong", kSmtpAuthRejected, nullptr},
        {"", false, "s3cret", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + (c.tls ? " tls" : "") + " " + c.password);
        // Each case gets a new folder, so stored messages and certificates cannot carry over. It
        // is declared before the server and is therefore destroyed after it.
        mailtest::TempFolder folder;
        std::vector<std::string> args = {"--auth", "mailer:s3cret", "--mechanisms", c.offered};
        if (c.tls) {
            args.push_back("--tls");
            args.push_back(folder.path() + "/ca");
        }
        SmtpServer server(folder.path(), args);
        ASSERT_GT(server.port(), 0);
        // Set only once the server is running, because the certificate file appears in this fresh
        // folder when the server starts. The TLS cases connect to localhost, the one name the
        // certificate carries.
        if (c.tls) ::setenv("SSL_CERT_FILE", (folder.path() + "/ca/ca.pem").c_str(), 1);
        auto settings = Settings(server.port(), "mailer", c.password, c.tls, c.tls ? "localhost" : "127.0.0.1");
        auto rcpt = Recipient("ops@example.test", "Ops", kRecipientError);
        EXPECT_EQ(SendEventMail(settings, &rcpt, 1, Event('E', "disk failed"), nullptr), c.result);
        auto messages = server.Messages();
        // A null mechanism marks a case that must fail, and then the server must not have stored a
        // message.
        if (c.used) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0]["mechanism"], c.used);
            EXPECT_EQ(messages[0]["login"], "mailer");
        } else {
            EXPECT_TRUE(messages.empty());
        }
        ::unsetenv("SSL_CERT_FILE");
    }
}

TEST_F(MailTest, DigestMd5NeedsTheServersProofAndAFreshCnonce) {
    {
        SmtpServer server(Path("good"), {"--auth", "mailer:s3cret", "--mechanisms", "DIGEST-MD5"});
        auto settings = Settings(server.port(), "mailer", "s3cret");
        auto rcpt = Recipient("ops@example.test", "Ops", kRecipientInfo);
        EXPECT_EQ(SendEventMail(settings, &rcpt, 1, Event('I', "one"), nullptr), 0);
        EXPECT_EQ(SendEventMail(settings, &rcpt, 1, Event('I', "two"), nullptr), 0);
        std::string cnonces = mailtest::Slurp(server.spool() + "/cnonces.txt");
        auto nl = cnonces.find('\n');
        ASSERT_NE(nl, std::string::npos);
        // The file has one value per line. The length leaves out the final newline: for "aa\nbb\n"
        // the newline is at 2 and the size is 6, so 2 characters remain.
        EXPECT_NE(cnonces.substr(0, nl), cnonces.substr(nl + 1, cnonces.size() - nl - 2));
        EXPECT_EQ(server.Messages().size(), 2u);
    }
    // This server accepts the password but answers with a wrong rspauth. The client has to treat
    // that as a failed login and send no mail, since the other side has not proved that it knows
    // the secret.
    SmtpServer impostor(Path("bad"), {"--auth", "mailer:s3cret", "--mechanisms", "DIGEST-MD5", "--bad-rspauth"});
    auto settings = Settings(impostor.port(), "mailer", "s3cret");
    auto rcpt = Recipient("ops@example.test", "Ops", kRecipientInfo);
    EXPECT_EQ(SendEventMail(settings, &rcpt, 1, Event('I', "x"), nullptr), kSmtpAuthRejected);
    EXPECT_TRUE(impostor.Messages().empty());
}

TEST_F(MailTest, MessageReachesOnlyMatchingRecipientsWithSafeHeaders) {
    SmtpServer server(dir_.path(), {"--refuse", "gone@example.test"});
    auto settings = Settings(server.port());
    // For an error event the second entry drops out by its level and the fourth because of the
    // line break in its address, which would otherwise add lines to the dialogue. The third is
    // offered to the server and refused there, which does not stop delivery to the first.
    MailRecipient list[] = {
        Recipient("errors@example.test", "Error \"Desk\"", kRecipientError),
        Recipient("warnings@example.test", "Warn", kRecipientWarning),
        Recipient("gone@example.test", "Gone", kRecipientError | kRecipientInfo),
        Recipient("evil@example.test>\r\nRCPT TO:<x@y", "Evil", kRecipientError),
    };
    // The text starts with a dot, and a lone dot would end the data early.
    EXPECT_EQ(SendEventMail(settings, list, 4, Event('E', ".hidden\r\n.\r\nQUIT"), "Disk news"), 0);
    auto messages = server.WaitForMessages(1, 2000);
    ASSERT_EQ(messages.size(), 1u);
    // Refers into the vector, which is assigned anew further down, so it must not be used after
    // that point. The data below is a copy.
    auto& m = messages[0];
    EXPECT_EQ(m["to"], nlohmann::json::array({"errors@example.test"}));
    std::string data = m["data"];
    EXPECT_NE(data.find("From: \"raid@example.test\" <raid@example.test>\r\n"), std::string::npos) << data;
    // The header names both recipients the client tried, including the one the server refused, and
    // the quotes in the display name are escaped with backslashes.
    EXPECT_NE(data.find("To: \"Error \\\"Desk\\\"\" <errors@example.test>,\"Gone\" <gone@example.test>\r\n"),
              std::string::npos)
        << data;
    EXPECT_EQ(data.find("evil"), std::string::npos);
    EXPECT_NE(data.find("Subject: Disk news\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(data, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")))
        << data;
    EXPECT_NE(data.find("X-Mailer: Quorvanta-SMTP v1.0\r\n"), std::string::npos);
    // Each CR and each LF of the text becomes a blank, so the event stays on one line:
    // ".hidden\r\n.\r\nQUIT" turns into ".hidden", two blanks, ".", two blanks and "QUIT". The
    // leading dot arrives exactly once.
    EXPECT_TRUE(std::regex_search(data, std::regex("\r\n\r\n[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d GMT:    \r\n\\.hidden  \\.  QUIT")))
        << data;

    // Nobody wants a warning here: nothing is sent and no connection made.
    auto closed = Settings(mailtest::FreePort());
    MailRecipient errorsOnly = Recipient("errors@example.test", "E", kRecipientError);
    EXPECT_EQ(SendEventMail(closed, &errorsOnly, 1, Event('W', "warn"), nullptr), 0);
    // The counterpart of the call above: the same port fails as soon as a connection is needed, so
    // the 0 for the warning really means that none was tried.
    EXPECT_EQ(SendEventMail(closed, &errorsOnly, 1, Event('E', "err"), nullptr), kSmtpConnectFailed);
    // The default subject, and the test mail at level I.
    EXPECT_EQ(SendTestMail(settings, errorsOnly), 0);
    // Two messages, because the server still holds the one from the first send. The recipient
    // takes errors only, yet the test mail arrives: it does not go by the level mask.
    messages = server.WaitForMessages(2, 2000);
    ASSERT_EQ(messages.size(), 2u);
    std::string test = messages[1]["data"];
    EXPECT_NE(test.find("Subject: Quorvanta RAID Management Software Mail Notification\r\n"), std::string::npos);
    EXPECT_NE(test.find("This is a test mail."), std::string::npos);
}

TEST_F(MailTest, TlsVerifiesChainAndName) {
    SmtpServer server(dir_.path(), {"--tls", Path("ca")});
    ASSERT_GT(server.port(), 0);
    auto rcpt = Recipient("ops@example.test", "Ops", kRecipientInfo);
    auto event = Event('I', "over tls");
    const struct {
        const char* caFile;
        const char* server;
        int32_t result;
    } cases[] = {
        {"ca/ca.pem", "localhost", 0},
        {"ca/ca.pem", "127.0.0.1", kSmtpConnectFailed},  // the certificate names localhost only
        {"ca/server.pem", "localhost", kSmtpConnectFailed},  // not a trusted root
        {nullptr, "localhost", kSmtpConnectFailed},          // the system's roots do not know the test CA
    };
    // The server keeps its messages across the cases, so the expected total grows only when a case
    // succeeds.
    size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + (c.caFile ? c.caFile : "system"));
        if (c.caFile) {
            ::setenv("SSL_CERT_FILE", Path(c.caFile).c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
        auto settings = Settings(server.port(), "", "", true, c.server);
        EXPECT_EQ(SendEventMail(settings, &rcpt, 1, event, nullptr), c.result);
        // The probe has to agree with the real send in each case and must not leave a message
        // behind, which the exact count below confirms.
        EXPECT_EQ(ProbeSmtpServer(settings), c.result == 0);
        if (c.result == 0) ++delivered;
        EXPECT_EQ(server.Messages().size(), delivered);
    }

    // TLS asked for against a server that speaks plain SMTP.
    SmtpServer plain(Path("plain"), {});
    ::setenv("SSL_CERT_FILE", Path("ca/ca.pem").c_str(), 1);
    // The client must fail rather than go on in clear text when the handshake gets no TLS answer.
    EXPECT_EQ(SendEventMail(Settings(plain.port(), "", "", true, "localhost"), &rcpt, 1, event, nullptr),
              kSmtpConnectFailed);
    EXPECT_TRUE(plain.Messages().empty());
}

TEST_F(MailTest, SilentServerEndsTheSessionWithinTheBounds) {
    // Shortened so that the test takes seconds; the time bounds below are derived from these 800
    // ms.
    SmtpTimeouts t = GetSmtpTimeouts();
    t.recvMs = 800;
    t.handshakeMs = 800;
    SetSmtpTimeouts(t);
    SmtpServer server(dir_.path(), {"--silent"});
    ASSERT_GT(server.port(), 0);
    auto rcpt = Recipient("ops@example.test", "Ops", kRecipientInfo);
    const struct {
        bool tls;
        // The same silence shows up at different stages: in clear text the greeting never comes,
        // while with TLS the handshake before it already fails.
        int32_t result;
    } cases[] = {{false, kSmtpNoGreeting}, {true, kSmtpConnectFailed}};
    for (const auto& c : cases) {
        auto settings = Settings(server.port(), "", "", c.tls, "localhost");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SendTestMail(settings, rcpt), c.result);
        EXPECT_FALSE(ProbeSmtpServer(settings));
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
        // Each case waits twice, once for the mail and once for the probe: 2 x 800 ms is 1600 ms.
        // The lower bound shows that both really waited, and the upper one leaves room for a slow
        // machine but not for longer default waits.
        EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    }
    // The machine-wide send-mail mutex was given back: another thread takes it.
    std::atomic<bool> taken{false};
    // Tried from a second thread, because a mutex that its owner may lock again would tell nothing
    // when taken from this one.
    std::thread other([&] {
        os::NamedMutex m("zem_send_mail_mutex");
        m.Lock();
        taken = true;
        m.Unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace engine
