#include "engine/mail/mail_settings.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/mail/secret_box.h"
#include "engine/mail/smtp_client.h"
#include "platform/os/private_file.h"
#include "platform/os/thread.h"

namespace engine {

namespace {

void WipeString(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

constexpr long kHeadSize = sizeof(MailServerSettings);
constexpr long kRecordSize = sizeof(MailRecipient);



class File {
public:
    explicit File(FILE* f) : f_(f) {}
    ~File() {
        if (f_) std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }

private:
    FILE* f_;
};

// A password too long for the protected form of the 64-byte field is kept
// in a side record, "zemmailpw.dat" beside the settings file (owner-only):
// the reference that the field holds, then the sealed password. The field
// holds the marker and the reference, so the side record opens only for the
// settings that refer to it.
constexpr char kReferenceMarker = 0x02;
constexpr size_t kReferenceLength = 32;

bool IsPasswordReference(const char* field) { return field[0] == kReferenceMarker; }

std::string SideRecordPath() {
    std::string path = GetMailSettingsFilePath();
    if (path.empty()) return path;
    return std::filesystem::path(path).parent_path().string() + "/zemmailpw.dat";
}

// Writes the side record and the reference into the field. The caller holds
// the mail settings mutex.
bool StoreLongPassword(const std::string& plain, char field[kSecretFieldSize]) {
    std::memset(field, 0, kSecretFieldSize);
    std::string path = SideRecordPath();
    unsigned char random[kReferenceLength / 2];
    if (path.empty() || RAND_bytes(random, sizeof random) != 1) return false;
    char reference[kReferenceLength + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(reference + 2 * i, 3, "%02x", random[i]);
    std::string sealed;
    if (!ProtectLongSecret(plain, reference, &sealed)) return false;
    os::DurableFileWrite side(path, path + "." + std::to_string(os::GetCurrentProcessId()) + ".tmp",
                              os::FileAccess::kOwnerOnly);
    if (!side.Write(reference, kReferenceLength) || !side.Write(sealed.data(), sealed.size()) || !side.Commit())
        return false;
    field[0] = kReferenceMarker;
    std::memcpy(field + 1, reference, kReferenceLength);
    return true;
}

bool ReadLongPassword(const char field[kSecretFieldSize], std::string* plain) {
    std::string reference(field + 1, strnlen(field + 1, kSecretFieldSize - 1));
    if (reference.size() != kReferenceLength) return false;
    std::string path = SideRecordPath();
    File f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    std::string bytes(kReferenceLength + SealedLongSecretSize() + 1, '\0');
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (got != kReferenceLength + SealedLongSecretSize() || bytes.compare(0, kReferenceLength, reference) != 0)
        return false;
    return UnprotectLongSecret(bytes.substr(kReferenceLength, SealedLongSecretSize()), reference, plain);
}

// The protected form of a plain password into the field: in the field
// itself when it fits, else in the side record. The caller holds the mail
// settings mutex.
bool ProtectPassword(const std::string& plain, char field[kSecretFieldSize]) {
    if (plain.size() <= kMaxSecretLength) return ProtectSecret(plain, field);
    return StoreLongPassword(plain, field);
}

bool ReadAt(FILE* f, long offset, void* data, size_t size) {
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(data, 1, size, f) == size;
}

// The whole settings file, read for a change under the mail settings mutex.
// It is opened for update as a change always opened it: a file this user
// may not write fails here, and a loose mode an operator's copy came with
// is tightened (it holds the protected password). A missing file reads as
// an empty one.
bool ReadForChange(const std::string& path, std::string* bytes) {
    bytes->clear();
    if (path.empty()) return false;
    File f(os::OpenPrivateFile(path, "r+b"));
    if (!f) return errno == ENOENT;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes->append(buffer, got);
    return std::ferror(f.get()) == 0;
}

// Puts the bytes where a write at that offset would have put them: what
// follows stays, and the file grows when they reach past its end.
void PutAt(std::string& bytes, long offset, const void* data, size_t size) {
    size_t at = static_cast<size_t>(offset);
    if (bytes.size() < at + size) bytes.resize(at + size);
    std::memcpy(bytes.data() + at, data, size);
}

// The changed file replaces the old one whole, owner-only: a reader, which
// takes no lock, or a writer killed at any moment leaves the old file or the
// new one, never a torn head or record. The caller holds the mail settings
// mutex, which also makes the one temporary name safe; one left by a killed
// writer is never read and is overwritten by the next change.
bool StoreSettingsFile(const std::string& path, const std::string& bytes) {
    return os::WriteFileDurably(path, path + ".tmp", bytes.data(), bytes.size(), os::FileAccess::kOwnerOnly);
}

void TerminateServerFields(MailServerSettings* s) {
    s->server[sizeof s->server - 1] = 0;
    s->user[sizeof s->user - 1] = 0;
    s->password[sizeof s->password - 1] = 0;
    s->from[sizeof s->from - 1] = 0;
    s->subject[sizeof s->subject - 1] = 0;
}

void TerminateRecipientFields(MailRecipient* r) {
    r->address[sizeof r->address - 1] = 0;
    r->name[sizeof r->name - 1] = 0;
}

// Stores a plain password found in the file in its protected form, unless
// the head changed meanwhile.
void ConvertPlainPassword(const MailServerSettings& seen) {
    FileMutexLock lock(kMailSetFileMutex);
    const std::string path = GetMailSettingsFilePath();
    std::string bytes;
    MailServerSettings now;
    if (!ReadForChange(path, &bytes) || bytes.size() < sizeof now) return;
    std::memcpy(&now, bytes.data(), sizeof now);
    if (std::memcmp(&now, &seen, sizeof now) != 0) return;
    std::string plain(now.password, strnlen(now.password, sizeof now.password));
    bool ok = ProtectPassword(plain, now.password);
    WipeString(plain);
    if (ok) {
        PutAt(bytes, 0, &now, sizeof now);
        StoreSettingsFile(path, bytes);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

uint32_t EventLevelMask(char level) {
    switch (level) {
        case 'I': return kRecipientInfo;
        case 'W': return kRecipientWarning;
        case 'E': return kRecipientError;
        default: return 0;
    }
}

bool IsSafeMailText(const char* text, size_t size) {
    for (size_t i = 0; i < size && text[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool IsSafeMailAddress(const char* text, size_t size) {
    if (!IsSafeMailText(text, size)) return false;
    for (size_t i = 0; i < size && text[i]; ++i) {
        if (text[i] == '<' || text[i] == '>' || text[i] == ' ') return false;
    }
    return true;
}

std::string GetMailSettingsFilePath() { return MailSettingsFile(); }

int32_t ApiGetMailServer(uint32_t, MailServerSettings* out) {
    if (!out) return -1;
    std::string path = GetMailSettingsFilePath();
    MailServerSettings stored;
    {
        File f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
        if (!f) return kResultFileNotOpened;
        if (!ReadAt(f.get(), 0, &stored, sizeof stored)) return -1;
    }
    *out = stored;
    if (IsProtectedSecret(stored.password) || IsPasswordReference(stored.password)) {
        std::string plain;
        std::memset(out->password, 0, sizeof out->password);
        // A field that does not open (another machine's key, a side record
        // that is gone) reads as no password: the login fails instead of
        // sending garbage.
        bool opened = IsProtectedSecret(stored.password) ? UnprotectSecret(stored.password, &plain)
                                                         : ReadLongPassword(stored.password, &plain);
        if (opened && plain.size() < sizeof out->password) std::memcpy(out->password, plain.data(), plain.size());
        WipeString(plain);
    } else if (stored.password[0]) {
        ConvertPlainPassword(stored);
    }
    TerminateServerFields(out);
    return 0;
}

int32_t ApiSetMailServer(uint32_t, const MailServerSettings* settings) {
    if (!settings) return -1;
    MailServerSettings record = *settings;
    TerminateServerFields(&record);
    if (!IsSafeMailText(record.server, sizeof record.server) || std::strchr(record.server, ' ') ||
        !IsSafeMailAddress(record.from, sizeof record.from) || !IsSafeMailText(record.user, sizeof record.user) ||
        !IsSafeMailText(record.subject, sizeof record.subject))
        return kResultMailTextInvalid;
    FileMutexLock lock(kMailSetFileMutex);
    if (!IsProtectedSecret(record.password) && !IsPasswordReference(record.password)) {
        if (!IsSafeMailText(record.password, sizeof record.password)) return kResultMailTextInvalid;
        std::string plain(record.password, strnlen(record.password, sizeof record.password));
        if (plain.size() > kMaxSmtpPasswordLength) return kResultPasswordTooLong;
        bool ok = plain.empty() || ProtectPassword(plain, record.password);
        WipeString(plain);
        if (!ok) return -1;
    }
    const std::string path = GetMailSettingsFilePath();
    std::string bytes;
    if (!ReadForChange(path, &bytes)) return -1;
    PutAt(bytes, 0, &record, sizeof record);
    return StoreSettingsFile(path, bytes) ? 0 : -1;
}

int32_t ApiGetRecipient(uint32_t, MailRecipient* out, int n) {
    if (!out) return -1;
    std::string path = GetMailSettingsFilePath();
    File f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!f) return kResultFileNotOpened;
    MailServerSettings head;
    if (!ReadAt(f.get(), 0, &head, sizeof head)) return -1;
    int seen = 0;
    MailRecipient record;
    while (n >= 0 && std::fread(&record, 1, sizeof record, f.get()) == sizeof record) {
        if (!(record.flags & kRecipientInUse)) continue;
        if (seen++ == n) {
            TerminateRecipientFields(&record);
            *out = record;
            return 0;
        }
    }
    return kResultNoEntry;
}

int32_t ApiManageRecipient(uint32_t, const MailRecipient* recipient, int operation) {
    if (!recipient || operation < kRecipientAdd || operation > kRecipientDelete) return -1;
    MailRecipient given = *recipient;
    TerminateRecipientFields(&given);
    if (operation == kRecipientAdd &&
        (!given.address[0] || !IsSafeMailAddress(given.address, sizeof given.address) ||
         !IsSafeMailText(given.name, sizeof given.name)))
        return kResultMailTextInvalid;
    if (operation == kRecipientSetName && !IsSafeMailText(given.name, sizeof given.name))
        return kResultMailTextInvalid;

    FileMutexLock lock(kMailSetFileMutex);
    const std::string path = GetMailSettingsFilePath();
    std::string bytes;
    if (!ReadForChange(path, &bytes)) return -1;
    // An empty file gets its zero head, and keeps it whatever the result.
    bool changed = bytes.empty();
    if (changed) bytes.assign(kHeadSize, '\0');
    if (bytes.size() < static_cast<size_t>(kHeadSize)) return -1;
    // Whole records only: a torn tail is no record, and stays as it is
    // unless an addition lands on it.
    std::vector<MailRecipient> records((bytes.size() - kHeadSize) / kRecordSize);
    if (!records.empty()) std::memcpy(records.data(), bytes.data() + kHeadSize, records.size() * kRecordSize);
    auto offsetOf = [](size_t i) { return kHeadSize + static_cast<long>(i) * kRecordSize; };
    auto sameAddress = [&](const MailRecipient& r) {
        return strncmp(r.address, given.address, sizeof r.address) == 0;
    };
    auto put = [&](size_t i, const MailRecipient& r) {
        PutAt(bytes, offsetOf(i), &r, sizeof r);
        changed = true;
    };

    int32_t result = kResultNotFound;
    switch (operation) {
        case kRecipientAdd: {
            given.flags |= kRecipientInUse;
            size_t slot = records.size();
            for (size_t i = 0; i < records.size(); ++i) {
                if ((records[i].flags & kRecipientInUse) && sameAddress(records[i])) return kResultRecipientExists;
                if (!(records[i].flags & kRecipientInUse) && slot == records.size()) slot = i;
            }
            put(slot, given);
            result = 0;
            break;
        }
        case kRecipientSetFlags:
        case kRecipientSetName:
            for (size_t i = 0; i < records.size(); ++i) {
                if (!(records[i].flags & kRecipientInUse) || !sameAddress(records[i])) continue;
                if (operation == kRecipientSetFlags) {
                    records[i].flags = given.flags | kRecipientInUse;
                } else {
                    std::memcpy(records[i].name, given.name, sizeof records[i].name);
                }
                put(i, records[i]);
                result = 0;
                break;
            }
            break;
        case kRecipientDelete:
            for (size_t i = 0; i < records.size(); ++i) {
                if (!sameAddress(records[i])) continue;
                put(i, MailRecipient{});
                result = 0;
                break;
            }
            break;
    }
    if (changed && !StoreSettingsFile(path, bytes)) return -1;
    return result;
}

int32_t ApiSendTestMail(uint32_t handle, const MailRecipient* recipient) {
    if (!recipient) return -1;
    MailServerSettings settings;
    if (ApiGetMailServer(handle, &settings) != 0) return -1;
    int32_t result = SendTestMail(settings, *recipient);
    OPENSSL_cleanse(settings.password, sizeof settings.password);
    return result;
}

}  // namespace engine
