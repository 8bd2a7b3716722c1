#include "engine/users/users_file.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/events/event_log.h"
#include "engine/users/password_codec.h"
#include "platform/os/accounts.h"
#include "platform/os/private_file.h"

namespace engine {

namespace {

constexpr const char kDefaultUserName[] = "RAID";
constexpr const char kDefaultUserDescription[] = "Automatically created user for management";
constexpr const char kInitialPasswordFile[] = "initial_password";
constexpr const char kWindowsPrefix[] = "sys\\";

void (*gCompactionHook)() = nullptr;

// One line of the file as it stands there: where it starts and its bytes,
// line end included.
struct RawLine {
    long start;
    std::string text;
};

// The text of a line without its CR LF or LF end.
std::string LineBody(const std::string& text) {
    size_t n = text.size();
    if (n > 0 && text[n - 1] == '\n') {
        --n;
        if (n > 0 && text[n - 1] == '\r') --n;
    }
    return text.substr(0, n);
}

// False when the file cannot be opened for reading.
bool ReadLines(const std::string& path, std::vector<RawLine>* lines) {
    lines->clear();
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string all;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, got);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) return false;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string::npos ? all.size() : end + 1;
        lines->push_back(RawLine{static_cast<long>(pos), all.substr(pos, end - pos)});
        pos = end;
    }
    return true;
}

void CopyCut(char* dest, size_t destSize, const char* from, size_t length) {
    if (length > destSize - 1) length = destSize - 1;
    std::memcpy(dest, from, length);
    dest[length] = '\0';
}

uint32_t ParseHexField(const char* from, const char* to) {
    uint32_t value = 0;
    for (const char* p = from; p < to; ++p) {
        char c = *p;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

bool HasWindowsPrefix(const char* name) {
    for (int i = 0; i < 4; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kWindowsPrefix[i]) return false;
    }
    return true;
}

// ParseUserLine that also tells where the flags field starts in the line.
bool ParseLine(const char* line, UserEntry* entry, bool* comment, size_t* flagsOffset) {
    std::memset(entry, 0, sizeof *entry);
    *comment = false;
    const char* p = line;
    while (*p == ' ') ++p;
    if (*p == '#') {
        *comment = true;
        return false;
    }
    const char* colons[5];
    const char* cursor = line;
    for (int i = 0; i < 5; ++i) {
        const char* c = std::strchr(cursor, ':');
        if (c == nullptr) return false;
        colons[i] = c;
        cursor = c + 1;
    }
    CopyCut(entry->name, sizeof entry->name, line, static_cast<size_t>(colons[0] - line));
    CopyCut(entry->password, sizeof entry->password, colons[0] + 1, static_cast<size_t>(colons[1] - colons[0] - 1));
    entry->rights = ParseHexField(colons[1] + 1, colons[2]);
    entry->rights2 = ParseHexField(colons[2] + 1, colons[3]);
    entry->flags = ParseHexField(colons[3] + 1, colons[4]);
    *flagsOffset = static_cast<size_t>(colons[3] + 1 - line);
    if ((entry->flags & kUserWindowsAccount) && HasWindowsPrefix(entry->name))
        std::memmove(entry->name, entry->name + 4, std::strlen(entry->name + 4) + 1);
    std::string rest = colons[4] + 1;
    // A CR LF end reads as the single "\n" a text-mode read gives.
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") == 0) rest.erase(rest.size() - 2, 1);
    CopyCut(entry->description, sizeof entry->description, rest.data(), rest.size());
    return true;
}

// A line counts when bit 0 of its flags is set and the field was not marked
// with a leading '0' (the in-place mark of a superseded line).
bool InUse(const UserEntry& entry, const std::string& line, size_t flagsOffset) {
    return (entry.flags & kUserInUse) != 0 && flagsOffset < line.size() && line[flagsOffset] != '0';
}

bool IsWindowsKind(const UserEntry& entry) { return (entry.flags & kUserWindowsAccount) != 0; }

// Calls visit(entry, raw line, flags offset) for every in-use entry line
// until it returns true. False when the file cannot be read.
template <typename Visit>
bool ForEachInUse(Visit visit) {
    std::vector<RawLine> lines;
    if (!ReadLines(UsersFile(), &lines)) return false;
    for (const RawLine& raw : lines) {
        UserEntry entry;
        bool comment;
        size_t flagsOffset = 0;
        if (!ParseLine(raw.text.c_str(), &entry, &comment, &flagsOffset)) continue;
        if (!InUse(entry, raw.text, flagsOffset)) continue;
        if (visit(entry, raw, flagsOffset)) break;
    }
    return true;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The line an entry is written as, or false when it cannot be written safely.
bool FormatUserLine(const UserEntry& entry, std::string* line) {
    std::string name = FieldText(entry.name, 63);
    if (IsWindowsKind(entry)) name = (kWindowsPrefix + name).substr(0, 63);
    std::string password = FieldText(entry.password, sizeof entry.password);
    std::string description = FieldText(entry.description, 127);
    // A description read from the file ends with its line's end; that end is
    // not part of the text written back.
    if (!description.empty() && description.back() == '\n') {
        description.pop_back();
        if (!description.empty() && description.back() == '\r') description.pop_back();
    }
    std::string plainName = FieldText(entry.name, 63);
    size_t firstNonBlank = plainName.find_first_not_of(' ');
    if (plainName.empty() || firstNonBlank == std::string::npos || plainName[firstNonBlank] == '#') return false;
    if (name.find(':') != std::string::npos || HasLineBreak(name)) return false;
    if (password.find(':') != std::string::npos || HasLineBreak(password)) return false;
    if (HasLineBreak(description)) return false;
    char head[64];
    std::snprintf(head, sizeof head, ":%x:%x:%x:", entry.rights, entry.rights2, entry.flags | kUserInUse);
    *line = name + ":" + password + head + description + "\r\n";
    return true;
}

// Appends one finished line, starting a new line first when the file's
// last line lacks its end (a hand edit), so two entries never run together.
bool AppendRawLine(const std::string& line) {
    const std::string& path = UsersFile();
    if (path.empty()) return false;
    bool needBreak = false;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(in, -1, SEEK_END) == 0) needBreak = std::fgetc(in) != '\n';
        std::fclose(in);
    }
    FILE* f = os::OpenPrivateFile(path, "ab");
    if (f == nullptr) return false;
    std::string text = needBreak ? "\r\n" + line : line;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && os::FlushFileToDisk(f);
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// Marks the first in-use line of that name and kind unused and appends
// the new line, in one step: the changed file is written whole to the
// temporary file and renamed over the users file, so a process killed
// during a change leaves the old file or the new one, and the user keeps
// exactly one in-use line either way. False when the user has no in-use
// line or the file cannot be written; the file is then as it was.
bool ReplaceUserLine(const UserEntry& stored, bool windows, const std::string& line) {
    const std::string& path = UsersFile();
    std::vector<RawLine> lines;
    if (path.empty() || !ReadLines(path, &lines)) return false;
    std::string text;
    bool marked = false;
    for (const RawLine& raw : lines) {
        std::string copy = raw.text;
        UserEntry entry;
        bool comment;
        size_t flagsOffset = 0;
        if (!marked && ParseLine(raw.text.c_str(), &entry, &comment, &flagsOffset) &&
            InUse(entry, raw.text, flagsOffset) && IsWindowsKind(entry) == windows &&
            std::strcmp(entry.name, stored.name) == 0) {
            copy[flagsOffset] = '0';
            marked = true;
        }
        text += copy;
    }
    if (!marked) return false;
    // A last line without its end (a hand edit) ends before the new one.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += line;
    return os::WriteFileDurably(path, path + "_1", text.data(), text.size(), os::FileAccess::kOwnerOnly);
}

}  // namespace

bool ParseUserLine(const char* line, UserEntry* entry, bool* comment) {
    size_t flagsOffset = 0;
    return ParseLine(line, entry, comment, &flagsOffset);
}

int GetUserByIndex(UserEntry* entry, int n) {
    FileMutexLock lock(kUserFileMutex);
    int index = 0;
    bool found = false;
    bool read = ForEachInUse([&](const UserEntry& e, const RawLine&, size_t) {
        if (index++ != n) return false;
        *entry = e;
        found = true;
        return true;
    });
    if (!read) return -1;
    return found ? 0 : kUserNoEntry;
}

bool FindUser(const char* name, UserEntry* entry, bool windows) {
    if (name == nullptr) return false;
    FileMutexLock lock(kUserFileMutex);
    bool found = false;
    ForEachInUse([&](const UserEntry& e, const RawLine&, size_t) {
        if (IsWindowsKind(e) != windows || std::strcmp(e.name, name) != 0) return false;
        *entry = e;
        found = true;
        return true;
    });
    return found;
}

bool CheckUserPassword(const char* name, const char* scrambled, bool windows) {
    if (name == nullptr || scrambled == nullptr) return false;
    FileMutexLock lock(kUserFileMutex);
    bool found = false;
    ForEachInUse([&](const UserEntry& e, const RawLine&, size_t) {
        found = IsWindowsKind(e) == windows && std::strcmp(e.name, name) == 0 && std::strcmp(e.password, scrambled) == 0;
        return found;
    });
    return found;
}

bool IsWindowsAccount(const char* name) { return name != nullptr && os::LocalAccountExists(name); }

bool SetUserLineFlag(const UserEntry* entry, bool flag, bool windows) {
    std::string name = FieldText(entry->name, sizeof entry->name);
    FileMutexLock lock(kUserFileMutex);
    long offset = -1;
    bool read = ForEachInUse([&](const UserEntry& e, const RawLine& raw, size_t flagsOffset) {
        if (IsWindowsKind(e) != windows || name != e.name) return false;
        // The line's own start, taken before it was read: the rewrite lands
        // on the flags character whatever the line ends are.
        offset = raw.start + static_cast<long>(flagsOffset);
        return true;
    });
    if (!read || offset < 0) return false;
    FILE* f = os::OpenPrivateFile(UsersFile(), "r+b");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fputc(flag ? '1' : '0', f) != EOF;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool AppendUserLine(const UserEntry* entry) {
    std::string line;
    if (entry == nullptr || !FormatUserLine(*entry, &line)) return false;
    FileMutexLock lock(kUserFileMutex);
    return AppendRawLine(line);
}

int ManageUser(const UserEntry* given, int operation) {
    if (given == nullptr) return -1;
    UserEntry entry = *given;
    entry.name[sizeof entry.name - 1] = '\0';
    entry.password[sizeof entry.password - 1] = '\0';
    entry.description[sizeof entry.description - 1] = '\0';
    bool windows = IsWindowsKind(entry);
    FileMutexLock lock(kUserFileMutex);
    UserEntry stored;
    std::string line;
    switch (operation) {
        case kUserAdd:
            if (windows && !IsWindowsAccount(entry.name)) return kUserNotFound;
            if (FindUser(entry.name, &stored, windows)) return kUserExists;
            return AppendUserLine(&entry) ? 0 : -1;
        case kUserSetPassword:
        case kUserSetRights:
            if (!FindUser(entry.name, &stored, windows)) return kUserNotFound;
            // The stored description is written back up to its first line
            // break (the parsed line's end, or a stray CR of a hand edit).
            stored.description[std::strcspn(stored.description, "\r\n")] = '\0';
            if (operation == kUserSetPassword) {
                std::memcpy(stored.password, entry.password, sizeof stored.password);
            } else {
                stored.rights = entry.rights;
                stored.rights2 = entry.rights2;
            }
            // Checked before anything is written, so a refused change
            // leaves the user as it was.
            if (!FormatUserLine(stored, &line)) return -1;
            return ReplaceUserLine(stored, windows, line) ? 0 : -1;
        case kUserDelete:
            if (!FindUser(entry.name, &stored, windows)) return -1;
            return SetUserLineFlag(&stored, false, windows) ? 0 : -1;
        default:
            return -1;
    }
}

int CheckUserLogin(UserEntry* entry) {
    if (entry == nullptr) return kUserNotFound;
    entry->name[sizeof entry->name - 1] = '\0';
    entry->password[sizeof entry->password - 1] = '\0';
    FileMutexLock lock(kUserFileMutex);
    UserEntry stored;
    if (!FindUser(entry->name, &stored, false)) return kUserNotFound;
    entry->rights = stored.rights;
    entry->rights2 = stored.rights2;
    entry->flags = stored.flags;
    ScramblePassword(entry->password);
    return CheckUserPassword(entry->name, entry->password, false) ? 0 : kUserNotFound;
}

namespace {

// "initial_password" beside DrvSvr.ini.
std::string InitialPasswordFile() {
    std::string ini = DrvSvrIniFile();
    size_t slash = ini.rfind('/');
    return (slash == std::string::npos ? std::string(".") : ini.substr(0, slash)) + "/" + kInitialPasswordFile;
}

constexpr const char kUnusablePassword[] =
    "holds a control character, '<' or '>', or more than 63 characters, so it could never be typed at the "
    "login page";

// Once the users file holds a user the initial password has served its
// turn: it is never read again, so it is not left lying in the clear.
void RemoveInitialPasswordFile() {
    std::error_code ec;
    std::filesystem::remove(InitialPasswordFile(), ec);
}

}  // namespace

bool IsUsablePassword(const std::string& password) {
    if (password.size() > 63) return false;
    for (unsigned char c : password)
        if (c < 0x20 || c == '<' || c == '>') return false;
    return true;
}

bool ReadInitialPassword(std::string* password, std::string* reason) {
    password->clear();
    reason->clear();
    const char* fromEnv = std::getenv("ZEM_INITIAL_PASSWORD");
    if (fromEnv != nullptr && *fromEnv != '\0') {
        if (!IsUsablePassword(fromEnv)) {
            *reason = std::string("ZEM_INITIAL_PASSWORD ") + kUnusablePassword;
            return false;
        }
        *password = fromEnv;
        return true;
    }
    const std::string path = InitialPasswordFile();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    if (!os::IsPrivateFile(path)) {
        *reason = std::string(kInitialPasswordFile) + " beside DrvSvr.ini may be read by other users and was ignored";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *reason = std::string(kInitialPasswordFile) + " beside DrvSvr.ini is empty";
        return false;
    }
    if (!IsUsablePassword(line)) {
        OPENSSL_cleanse(line.data(), line.size());
        *reason = std::string(kInitialPasswordFile) + " beside DrvSvr.ini " + kUnusablePassword;
        return false;
    }
    *password = line;
    OPENSSL_cleanse(line.data(), line.size());
    return true;
}

namespace {

// Compacts the file; false when the compaction could not run. count: the
// in-use entries left.
bool CompactUsersFile(int* count) {
    *count = 0;
    const std::string& path = UsersFile();
    if (path.empty()) return false;
    // Opened before the read: a folder where the compacted file cannot be
    // written fails the compaction whether or not the file is there.
    os::DurableFileWrite replacement(path, path + "_1", os::FileAccess::kOwnerOnly);
    if (!replacement.IsOpen()) return false;
    std::vector<RawLine> lines;
    if (!ReadLines(path, &lines)) {
        std::error_code ec;
        // A file that is there but cannot be read is not an empty one.
        return !std::filesystem::exists(path, ec) && !ec;
    }
    std::string out;
    for (const RawLine& raw : lines) {
        UserEntry entry;
        bool comment;
        size_t flagsOffset = 0;
        bool parsed = ParseLine(raw.text.c_str(), &entry, &comment, &flagsOffset);
        if (!comment && !(parsed && InUse(entry, raw.text, flagsOffset))) continue;
        if (!comment) ++*count;
        out += LineBody(raw.text) + "\r\n";
    }
    // The compacted lines replace the file in one rename: a crash leaves the
    // old file or the new one, never an empty file that would bring the
    // default user back with every right.
    if (!replacement.Write(out.data(), out.size()) || !replacement.Commit(gCompactionHook)) {
        *count = -1;
        return false;
    }
    return true;
}

}  // namespace

int EnsureDefaultUser() {
    std::string missing;
    {
        FileMutexLock lock(kUserFileMutex);
        int count = 0;
        if (!CompactUsersFile(&count)) return -1;
        if (count > 0) {
            RemoveInitialPasswordFile();
            return 0;
        }
        std::string initial;
        std::string reason;
        if (ReadInitialPassword(&initial, &reason)) {
            char scrambled[64] = {};
            CopyCut(scrambled, sizeof scrambled, initial.data(), initial.size());
            OPENSSL_cleanse(initial.data(), initial.size());
            ScramblePassword(scrambled);
            char line[300];
            std::snprintf(line, sizeof line, "%s:%s:%x:%x:%c:%s\r\n", kDefaultUserName, scrambled, 0xFFFFFFFFu,
                          0xFFFFFFFFu, '1', kDefaultUserDescription);
            if (AppendRawLine(line)) RemoveInitialPasswordFile();
            return 0;
        }
        missing = "No initial management password is configured; no management user was created";
        if (!reason.empty()) missing += " (" + reason + ")";
    }
    // Logged outside the users-file mutex: a thread holds one file mutex at a time.
    LogTextEvent('E', missing.c_str());
    return 0;
}

void SetUsersCompactionHook(void (*hook)()) { gCompactionHook = hook; }

}  // namespace engine
