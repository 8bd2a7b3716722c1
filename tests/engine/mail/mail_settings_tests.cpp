/*
 * Checks the mail settings file through its calls and its raw bytes. The file is a head of 389
 * bytes with the server settings, followed by recipient records of 132 bytes; both kinds of change
 * go to this one file, so the tests also look at the bytes a change must leave alone. A password
 * is stored protected under a machine key, inside the head when it is short enough and otherwise
 * in a side file that the head refers to. Reading the settings can itself write, since a password
 * found in the clear is protected on that read. The last test checks the protection without the
 * file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/mail/mail_settings.h"
#include "engine/mail/secret_box.h"
#include "tests/engine/mail_test_support.h"

namespace engine {
namespace {

using mailtest::MailTest;
namespace fs = std::filesystem;

class MailSettingsTest : public MailTest {
protected:
    std::string File() const { return GetMailSettingsFilePath(); }
    std::string Bytes() const { return mailtest::Slurp(File()); }
    // Starts from a zeroed record and writes each text with its end, so the unused bytes are zero.
    // The tests that compare whole records as bytes depend on that.
    static MailRecipient R(const char* address, const char* name = "", uint32_t flags = kRecipientError) {
        MailRecipient r{};
        std::snprintf(r.address, sizeof r.address, "%s", address);
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.flags = flags;
        return r;
    }
    // Counts n up until a call fails. The number counts recipients in use and not slots, so a
    // deleted record leaves no gap. An unreadable file ends the loop as well and gives an empty
    // list.
    std::vector<std::string> Addresses() {
        std::vector<std::string> out;
        MailRecipient r;
        for (int n = 0; ApiGetRecipient(0, &r, n) == 0; ++n) out.push_back(r.address);
        return out;
    }
};

TEST_F(MailSettingsTest, RecipientsAreKeptInFileOrderWithFreeSlotsReused) {
    // The null pointer is refused before the file matters: there is no file yet, but the answer is
    // -1 and not kResultFileNotOpened as in the next call.
    EXPECT_EQ(ApiGetRecipient(0, nullptr, 0), -1);
    MailRecipient r;
    EXPECT_EQ(ApiGetRecipient(0, &r, 0), kResultFileNotOpened);
    MailServerSettings s;
    EXPECT_EQ(ApiGetMailServer(0, &s), kResultFileNotOpened);

    const struct {
        MailRecipient recipient;
        int operation;
        int32_t result;
    } steps[] = {
        {R("a@x.test", "A"), kRecipientAdd, 0},
        {R("b@x.test", "B"), kRecipientAdd, 0},
        {R("a@x.test", "again"), kRecipientAdd, kResultRecipientExists},
        {R("A@x.test", "case differs"), kRecipientAdd, 0},
        {R("b@x.test"), kRecipientDelete, 0},
        {R("b@x.test"), kRecipientDelete, kResultNotFound},  // the zero record carries no address
        {R("nobody@x.test"), kRecipientSetFlags, kResultNotFound},
        {R("nobody@x.test"), kRecipientSetName, kResultNotFound},
        {R("a@x.test", "", kRecipientInfo | kRecipientWarning), kRecipientSetFlags, 0},
        {R("a@x.test", "Alice"), kRecipientSetName, 0},
        {R("c@x.test", "C"), kRecipientAdd, 0},  // into b's slot
        {R("c@x.test"), 7, -1},
    };
    int i = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(ApiManageRecipient(0, &step.recipient, step.operation), step.result) << "step " << i;
        ++i;
    }
    // File order is slot order, not the order of adding: the slots were a, b and A, and c took the
    // freed second one, so it is listed before the older A.
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"a@x.test", "c@x.test", "A@x.test"}));
    // Four additions succeeded but one reused a slot, so the file holds three records: 389 + 396 =
    // 785 bytes.
    EXPECT_EQ(fs::file_size(File()), 389u + 3 * 132u);
    ASSERT_EQ(ApiGetRecipient(0, &r, 0), 0);
    EXPECT_STREQ(r.name, "Alice");
    // Setting the levels replaces the old ones, so the error level from the addition is gone. The
    // in-use bit is kept by the call itself; the caller did not pass it.
    EXPECT_EQ(r.flags, kRecipientInfo | kRecipientWarning | kRecipientInUse);
    // One past the last recipient has its own result, so a caller can tell the end of the list
    // from a file that is missing or too short.
    EXPECT_EQ(ApiGetRecipient(0, &r, 3), kResultNoEntry);

    // The server settings are written over the head; the recipients stay.
    MailServerSettings set = Settings(2525, "mailer", "pw");
    EXPECT_EQ(ApiSetMailServer(0, &set), 0);
    EXPECT_EQ(Addresses().size(), 3u);
    std::string bytes = Bytes();
    // The length is given so that the string keeps its closing zero and the comparison covers it.
    // These offsets fix the layout on disk: a field that moved would make existing files
    // unreadable.
    EXPECT_EQ(bytes.substr(0, 10), std::string("127.0.0.1\0", 10));
    // The port is stored low byte first: 2525 is 0x09DD, so 0xDD stands at 64 and 0x09 at 65.
    EXPECT_EQ(static_cast<uint8_t>(bytes[64]), 2525 & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[65]), 2525 >> 8);
    EXPECT_EQ(bytes.substr(69, 7), std::string("mailer\0", 7));
    EXPECT_EQ(bytes.substr(197, 18), std::string("raid@example.test\0", 18));
    EXPECT_EQ(bytes.substr(389, 9), std::string("a@x.test\0", 9));
    EXPECT_EQ((fs::status(File()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MailSettingsTest, ShortHeadIsReadAsFailureAndNeverWritten) {
    // 100 bytes are less than the 389 of a head, so neither the settings nor the place of the
    // first record can be relied on. Reads and recipient changes fail and leave the bytes as they
    // are; setting the server does replace such a file, as a case of the next test shows.
    std::ofstream(File(), std::ios::binary) << std::string(100, 'x');
    MailServerSettings s;
    MailRecipient r = R("a@x.test");
    EXPECT_EQ(ApiGetMailServer(0, &s), -1);
    EXPECT_EQ(ApiGetRecipient(0, &r, 0), -1);
    EXPECT_EQ(ApiManageRecipient(0, &r, kRecipientAdd), -1);
    EXPECT_EQ(Bytes(), std::string(100, 'x'));
}

// Each change leaves the bytes a write of just its head or record at its
// place would: what follows stays (a torn tail too, unless an addition
// lands on it), an empty or missing file gets its zero head even when
// nothing is found, and the file is replaced whole, leaving nothing beside.
TEST_F(MailSettingsTest, ChangesRewriteOnlyTheirOwnBytes) {
    auto bytesOf = [](const auto& record) {
        return std::string(reinterpret_cast<const char*>(&record), sizeof record);
    };
    // The record as the file should hold it: the caller's flags plus the in-use bit that the call
    // adds.
    auto stored = [&](const char* address, const char* name, uint32_t flags = kRecipientError) {
        return bytesOf(R(address, name, flags | kRecipientInUse));
    };
    const std::string zeroHead(389, '\0'), zero(132, '\0'), tail(50, 'y');
    MailServerSettings server = Settings(2525, "mailer");
    // The stored head is compared with this struct as it stands. That works only without a
    // password, because a password is stored in a changed form that differs at each write.
    const std::string head = bytesOf(server);
    const std::string a = stored("a@x.test", "A"), b = stored("b@x.test", "B");
    // A head, one whole record and 50 stray bytes, too few for a second record, as an addition cut
    // off halfway would leave them.
    const std::string torn = zeroHead + a + tail;
    const struct {
        const char* what;
        // Only null or not null counts here; the bytes written come from the next field.
        const char* before;  // null: no file
        std::string file;
        MailRecipient recipient;
        // An addition takes the first free place. In the torn file that is 389 + 132 = 521, where
        // the 132 new bytes cover the 50 stray ones and the file ends at 653. A rename or a change
        // of levels touches only the record at 389, so there the tail stays.
        int operation;  // -1: the server settings
        int32_t result;
        std::string after;
    } cases[] = {
        {"nothing found in no file", nullptr, "", R("a@x.test"), kRecipientSetFlags, kResultNotFound, zeroHead},
        {"nothing found in an empty file", "", "", R("a@x.test"), kRecipientDelete, kResultNotFound, zeroHead},
        {"added to an empty file", "", "", R("a@x.test", "A"), kRecipientAdd, 0, zeroHead + a},
        {"server into no file", nullptr, "", {}, -1, 0, head},
        {"server over a short file", "x", std::string(100, 'x'), {}, -1, 0, head},
        {"server before a torn tail", "x", torn, {}, -1, 0, head + a + tail},
        {"renamed before a torn tail", "x", torn, R("a@x.test", "Ann"), kRecipientSetName, 0,
         zeroHead + stored("a@x.test", "Ann") + tail},
        {"levels before a torn tail", "x", torn, R("a@x.test", "", kRecipientInfo), kRecipientSetFlags, 0,
         zeroHead + stored("a@x.test", "A", kRecipientInfo) + tail},
        {"added over a torn tail", "x", torn, R("b@x.test", "B"), kRecipientAdd, 0, zeroHead + a + b},
        {"deleted: a zero record", "x", zeroHead + a + b, R("a@x.test"), kRecipientDelete, 0, zeroHead + zero + b},
        {"added into the zero record", "x", zeroHead + zero + b, R("a@x.test", "A"), kRecipientAdd, 0,
         zeroHead + a + b},
        {"exists: unchanged", "x", zeroHead + a + tail, R("a@x.test", "A"), kRecipientAdd, kResultRecipientExists,
         zeroHead + a + tail},
    };
    const fs::path folder = fs::path(File()).parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first, so that a case starts from its own bytes and mode and the "no file" cases
        // really have none.
        fs::remove(File());
        if (c.before) std::ofstream(File(), std::ios::binary) << c.file;
        const int32_t result = c.operation < 0 ? ApiSetMailServer(0, &server)
                                               : ApiManageRecipient(0, &c.recipient, c.operation);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // The dot at the end of the searched name keeps zemmailset.dat itself from being taken for
        // a leftover.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("zemmailset.dat."), std::string::npos) << entry.path();
    }
}

TEST_F(MailSettingsTest, TextsThatWouldChangeTheDialogueAreRefused) {
    // Mail is sent as a dialogue of lines, with addresses in angle brackets. A line end inside a
    // value would start a new command or header line, and a ">" would close the address early, so
    // such texts must not reach the file.
    struct Case {
        const char* what;
        void (*change)(MailServerSettings&);
    };
    const Case cases[] = {
        {"server CR LF", [](MailServerSettings& s) { std::strcpy(s.server, "mail\r\nRSET"); }},
        {"server blank", [](MailServerSettings& s) { std::strcpy(s.server, "mail host"); }},
        {"from bracket", [](MailServerSettings& s) { std::strcpy(s.from, "a@b.test>"); }},
        {"from blank", [](MailServerSettings& s) { std::strcpy(s.from, "a @b.test"); }},
        {"user LF", [](MailServerSettings& s) { std::strcpy(s.user, "u\n"); }},
        {"subject CR", [](MailServerSettings& s) { std::strcpy(s.subject, "Hi\rBcc: x@y"); }},
        {"password control", [](MailServerSettings& s) { std::strcpy(s.password, "p\tw"); }},
    };
    for (const auto& c : cases) {
        // Starts from valid settings and spoils one field, so the refusal can only come from that
        // field.
        MailServerSettings s = Settings(25, "u", "p");
        c.change(s);
        EXPECT_EQ(ApiSetMailServer(0, &s), kResultMailTextInvalid) << c.what;
    }
    // The texts are checked before anything is written: after all the refusals there is still no
    // file, not even one with a zero head.
    EXPECT_FALSE(fs::exists(File()));
    const MailRecipient bad[] = {R("a@b.test>\r\nRCPT TO:<x@y"), R("a b@x.test"), R("<a@x.test"), R(""),
                                 R("a@x.test", "Name\r\nBcc: x")};
    for (const auto& r : bad) EXPECT_EQ(ApiManageRecipient(0, &r, kRecipientAdd), kResultMailTextInvalid) << r.address;
    MailRecipient rename = R("a@x.test", "new\nname");
    // No recipient is stored, yet the answer is not kResultNotFound: the text is checked before
    // the address is looked up.
    EXPECT_EQ(ApiManageRecipient(0, &rename, kRecipientSetName), kResultMailTextInvalid);
}

TEST_F(MailSettingsTest, PasswordIsProtectedAtRestAndOldPlainFilesAreConverted) {
    const std::string secret = "Correct-Horse-Battery-Staple-1234!";  // the longest that fits the field
    ASSERT_EQ(secret.size(), kMaxSecretLength);
    MailServerSettings s = Settings(25, "mailer", secret.c_str());
    ASSERT_EQ(ApiSetMailServer(0, &s), 0);
    std::string bytes = Bytes();
    EXPECT_EQ(bytes.find("Correct"), std::string::npos);
    EXPECT_EQ(bytes.find("Staple"), std::string::npos);
    // This is the last byte of the 64-byte password field, 133 + 63. It stays zero, so the field
    // still ends like a text.
    EXPECT_EQ(bytes[196], '\0');
    MailServerSettings back;
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_EQ(std::string(back.password), secret);
    EXPECT_STREQ(back.user, "mailer");
    // The same password stored twice does not look the same.
    ASSERT_EQ(ApiSetMailServer(0, &s), 0);
    // Each write takes a new nonce, so equal passwords cannot be recognised by comparing stored
    // fields.
    EXPECT_NE(Bytes().substr(133, 64), bytes.substr(133, 64));
    EXPECT_EQ((fs::status(MachineKeyPath()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    // A file of an earlier version holds the password in the clear.
    MailServerSettings old = Settings(25, "mailer", "old-plain-pass");
    // Written past ApiSetMailServer, which would have protected the password.
    std::ofstream(File(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(&old), sizeof old);
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_STREQ(back.password, "old-plain-pass");
    EXPECT_EQ(Bytes().find("old-plain-pass"), std::string::npos) << "rewritten protected";
    // The second read goes through the protected form that the first one wrote, so it shows that
    // the conversion lost nothing.
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_STREQ(back.password, "old-plain-pass");

    // Under another machine's key the field does not open: no password, no garbage.
    fs::remove(MachineKeyPath());
    MailServerSettings other = Settings(25, "x", "unrelated");
    char field[64];
    ASSERT_TRUE(ProtectSecret("unrelated", field));  // makes a new key
    // The call succeeds although the password is lost, so the other settings stay usable. A caller
    // sees the loss only in the empty password, not in the result.
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_STREQ(back.password, "");
    (void)other;
}

TEST_F(MailSettingsTest, EveryPasswordTheFieldTakesIsKeptProtected) {
    const std::string side = fs::path(File()).parent_path().string() + "/zemmailpw.dat";
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    // 34 characters is the most the protected field can hold, and 63 the most the 64-byte text
    // field takes with its closing zero. The lengths between them go to the side file. The short
    // one comes last to show that storing returns to the field after the side file was used.
    const struct {
        size_t length;
        bool inField;
    } cases[] = {{34, true}, {35, false}, {50, false}, {63, false}, {8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string secret;
        for (size_t i = 0; i < c.length; ++i) secret += static_cast<char>('A' + i % 26);
        // Makes the searched beginning "QBCDEFGH". Eight characters are compared because the
        // shortest password here has no more.
        secret[0] = 'Q';
        MailServerSettings s = Settings(25, "mailer", secret.c_str());
        ASSERT_EQ(ApiSetMailServer(0, &s), 0);
        EXPECT_EQ(Bytes().find(secret.substr(0, 8)), std::string::npos);
        // The first byte of the password field tells the two forms apart: 0x01 means that the
        // password itself is inside.
        EXPECT_EQ(Bytes()[133] == 0x01, c.inField);
        if (!c.inField) {
            ASSERT_TRUE(fs::exists(side));
            EXPECT_EQ(fs::status(side).permissions() & fs::perms::all, ownerOnly);
            EXPECT_EQ(mailtest::Slurp(side).find(secret.substr(0, 8)), std::string::npos);
        }
        MailServerSettings back;
        ASSERT_EQ(ApiGetMailServer(0, &back), 0);
        EXPECT_EQ(std::string(back.password), secret);
    }

    // An earlier version's file with a long password in the clear is
    // protected on its first read.
    const std::string longPlain = "an-old-plain-password-that-is-far-too-long-for-the-field-42";
    MailServerSettings old = Settings(25, "mailer", longPlain.c_str());
    std::ofstream(File(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(&old), sizeof old);
    MailServerSettings back;
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_EQ(std::string(back.password), longPlain);
    EXPECT_EQ(Bytes().find("old-plain"), std::string::npos) << "rewritten protected";
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_EQ(std::string(back.password), longPlain);

    // The side record opens only for the settings that refer to it.
    std::string field = Bytes().substr(133, 64);
    MailServerSettings other = Settings(25, "mailer", (longPlain + "x").substr(0, 63).c_str());
    ASSERT_EQ(ApiSetMailServer(0, &other), 0);
    std::string head = Bytes();
    // Now an old head stands beside a newer side record. The two do not belong together, and the
    // read must give an empty password rather than the other one's.
    head.replace(133, 64, field);
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << head;
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_STREQ(back.password, "");
    fs::remove(side);
    // A missing side file is treated the same way: the call succeeds and the password is empty.
    ASSERT_EQ(ApiGetMailServer(0, &back), 0);
    EXPECT_STREQ(back.password, "");
}

TEST_F(MailSettingsTest, ALooseModeIsTightenedOnTheNextWrite) {
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const struct {
        const char* what;
        int32_t (*write)();
    } cases[] = {
        {"server settings", [] {
             MailServerSettings s = Settings(25, "u", "p");
             return ApiSetMailServer(0, &s);
         }},
        {"a recipient", [] {
             MailRecipient r = Recipient("ops@example.test", "Ops", kRecipientError);
             return ApiManageRecipient(0, &r, kRecipientAdd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The write of the case before left a file with a tight mode; without the removal the next
        // case would begin with that file.
        fs::remove(File());
        MailServerSettings head = Settings(25, "u", "");
        std::ofstream(File(), std::ios::binary).write(reinterpret_cast<const char*>(&head), sizeof head);
        fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
        // Either kind of write has to bring the mode back to the owner alone, since the head can
        // carry the password whichever part was changed.
        ASSERT_EQ(c.write(), 0);
        EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, ownerOnly);
    }
}

TEST_F(MailSettingsTest, TestMailUsesTheStoredProtectedPassword) {
    mailtest::SmtpServer server(Path("smtp"), {"--auth", "mailer:s3cret", "--mechanisms", "LOGIN"});
    MailServerSettings s = Settings(server.port(), "mailer", "s3cret");
    // The password is protected in the file, so the login the server reports below shows that
    // sending opens it first.
    ASSERT_EQ(ApiSetMailServer(0, &s), 0);
    MailRecipient r = R("ops@example.test", "Ops", kRecipientError);
    // The recipient is handed to the call and was not added to the file, so a test mail needs
    // stored server settings but no stored recipient.
    EXPECT_EQ(ApiSendTestMail(0, &r), 0);
    auto messages = server.WaitForMessages(1, 2000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["login"], "mailer");
    fs::remove(File());
    // Without the file there is no server to send to; the call fails and does not fall back to the
    // settings used before.
    EXPECT_EQ(ApiSendTestMail(0, &r), -1);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST_F(MailSettingsTest, ProtectedFieldOpensOnlyWhole) {
    char field[kSecretFieldSize];
    ASSERT_TRUE(ProtectSecret("pw", field));
    ASSERT_TRUE(IsProtectedSecret(field));
    std::string back;
    ASSERT_TRUE(UnprotectSecret(field, &back));
    EXPECT_EQ(back, "pw");
    // Any changed byte of nonce, tag or ciphertext is caught.
    for (size_t at : {1u, 12u, 13u, 28u, 29u, 62u}) {
        char bad[kSecretFieldSize];
        std::memcpy(bad, field, sizeof bad);
        // One flipped bit is enough: the tag no longer fits, and the whole field is refused
        // instead of giving a partly wrong password.
        bad[at] ^= 0x01;
        EXPECT_FALSE(UnprotectSecret(bad, &back)) << at;
    }
    // The field still holds the protected "pw" from above. A refused secret has to wipe it, or a
    // caller that missed the result would store the old password as the new one.
    EXPECT_FALSE(ProtectSecret(std::string(kMaxSecretLength + 1, 'x'), field));
    EXPECT_FALSE(IsProtectedSecret(field));  // cleared
    // The limit itself is still accepted, so the refusal above begins exactly one character later.
    EXPECT_TRUE(ProtectSecret(std::string(kMaxSecretLength, 'x'), field));
}

}  // namespace
}  // namespace engine
