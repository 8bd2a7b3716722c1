// The mail server record and the recipients, kept together in the mail
// settings file "zemmailset.dat" that every instance of the machine shares,
// and the management calls that read and change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

#pragma pack(push, 1)

// 389 bytes: the head of the mail settings file.
struct MailServerSettings {
    char server[64];     // host name or dotted IPv4 address
    uint16_t port;
    uint8_t tls;         // not 0: TLS from the first byte of the connection
    uint8_t flags;       // kMailFlagLogin, kMailFlagNotifyOff
    uint8_t reserved;
    char user[64];
    // In the file: the protected form (see secret_box.h), or for a long
    // password the reference to its side record; a plain password written by
    // an earlier version is still read. In memory, after ApiGetMailServer,
    // the plain password.
    char password[64];
    char from[64];
    char subject[128];   // empty: the default subject
};
static_assert(sizeof(MailServerSettings) == 389);
static_assert(offsetof(MailServerSettings, port) == 64);
static_assert(offsetof(MailServerSettings, tls) == 66);
static_assert(offsetof(MailServerSettings, flags) == 67);
static_assert(offsetof(MailServerSettings, user) == 69);
static_assert(offsetof(MailServerSettings, password) == 133);
static_assert(offsetof(MailServerSettings, from) == 197);
static_assert(offsetof(MailServerSettings, subject) == 261);

// 132 bytes, back to back after the head.
struct MailRecipient {
    char address[64];  // the key, compared exactly
    char name[64];
    uint32_t flags;    // kRecipientInfo | kRecipientWarning | kRecipientError, kRecipientInUse
};
static_assert(sizeof(MailRecipient) == 132);
static_assert(offsetof(MailRecipient, name) == 64);
static_assert(offsetof(MailRecipient, flags) == 128);

#pragma pack(pop)

constexpr uint8_t kMailFlagLogin = 0x01;      // greet with EHLO and authenticate
constexpr uint8_t kMailFlagNotifyOff = 0x02;  // notifications off

constexpr uint32_t kRecipientInfo = 0x01;
constexpr uint32_t kRecipientWarning = 0x02;
constexpr uint32_t kRecipientError = 0x04;
constexpr uint32_t kRecipientInUse = 0x80;

// Operations of ApiManageRecipient.
constexpr int kRecipientAdd = 0;
constexpr int kRecipientSetFlags = 1;
constexpr int kRecipientSetName = 2;
constexpr int kRecipientDelete = 3;

constexpr int32_t kResultNotFound = static_cast<int32_t>(0xC0000002u);
constexpr int32_t kResultNoEntry = static_cast<int32_t>(0xC0000005u);
constexpr int32_t kResultRecipientExists = static_cast<int32_t>(0xC000000Fu);
constexpr int32_t kResultFileNotOpened = static_cast<int32_t>(0xC0000010u);
// A mail text holds a control character (CR and LF included), or an
// address holds '<', '>' or a blank: such a text would change the SMTP
// dialogue or the header it lands in, so it is never stored.
constexpr int32_t kResultMailTextInvalid = static_cast<int32_t>(0xC0000021u);
// The SMTP password is longer than kMaxSmtpPasswordLength.
constexpr int32_t kResultPasswordTooLong = static_cast<int32_t>(0xC0000022u);

// The longest SMTP password: all the 64-byte field holds. Up to
// kMaxSecretLength (secret_box.h) its protected form stays in the field; a
// longer one is kept protected in a side record the field refers to.
constexpr size_t kMaxSmtpPasswordLength = 63;

// Level mask of an event's level letter: 'I' 1, 'W' 2, 'E' 4, other 0.
uint32_t EventLevelMask(char level);

// True when the text (up to its NUL, within size bytes) holds no control
// character; addresses also refuse '<', '>' and blanks.
bool IsSafeMailText(const char* text, size_t size);
bool IsSafeMailAddress(const char* text, size_t size);

// MailSettingsFile of the data paths. Before they are settled it is empty
// and every call fails as with a file that cannot be opened.
std::string GetMailSettingsFilePath();

// Management calls; the first argument is the unused server handle.
int32_t ApiGetMailServer(uint32_t handle, MailServerSettings* out);
int32_t ApiSetMailServer(uint32_t handle, const MailServerSettings* settings);
int32_t ApiGetRecipient(uint32_t handle, MailRecipient* out, int n);
int32_t ApiManageRecipient(uint32_t handle, const MailRecipient* recipient, int operation);
int32_t ApiSendTestMail(uint32_t handle, const MailRecipient* recipient);

}  // namespace engine
