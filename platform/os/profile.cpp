/*
 * Reads and writes INI files and keeps nothing in memory between calls. A read parses the whole
 * file afresh into sections and entries, takes the first match and copies it out, so a change by
 * another process shows at the next call. A write edits the raw lines instead of the parsed form,
 * so comments, blank lines and unrelated keys survive it. It takes the lock first, then reads,
 * changes one place and renames the result over the file.
 */
#include "platform/os/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <strings.h>

namespace os {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// An unreadable file and an empty one both give no lines. Carriage returns go here because Replace
// adds one to each line again; kept ones would double at every write.
std::vector<std::string> ReadLines(const char* file) {
    std::vector<std::string> lines;
    if (!file) return lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Text after the closing bracket is ignored, so "[ a ] x" gives "a". "[]" is a section with an
// empty name, "[a" is none at all.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return std::nullopt;
    auto close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// Splits at the first '=', so "a=b=c" is key "a" with value "b=c". Only the value loses its
// quotes; a quoted key keeps them. With an empty key, as in "=x", the outputs are already written
// though the result is false.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    auto eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(t.substr(0, eq));
    if (value) *value = Unquote(Trim(t.substr(eq + 1)));
    return !key->empty();
}

struct Entry {
    std::string key, value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};

// Keeps file order and duplicates: two "[a]" sections stay apart, and FindSection sees just the
// first. Keys before the first section line have no section to go to and are dropped.
std::vector<Section> Parse(const char* file) {
    std::vector<Section> out;
    Section* cur = nullptr;
    for (const auto& line : ReadLines(file)) {
        if (auto name = SectionOf(line)) {
            out.push_back(Section{*name, {}});
            // The pointer leads into the vector, which push_back may move, so it is taken anew
            // after each added section.
            cur = &out.back();
            continue;
        }
        std::string k, v;
        if (cur && KeyOf(line, &k, &v)) cur->entries.push_back(Entry{k, v});
    }
    return out;
}

const Section* FindSection(const std::vector<Section>& all, const std::string& name) {
    for (const auto& s : all)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

// The result counts the NUL behind each item but not the list's final one: "a" and "bc" in 16
// bytes become a, NUL, b, c, NUL, NUL and give 5.
uint32_t CopyList(const std::vector<std::string>& items, char* buf, uint32_t size) {
    if (!buf || size == 0) return 0;
    if (size == 1) {
        buf[0] = 0;
        return 0;
    }
    uint32_t pos = 0;
    for (const auto& item : items) {
        // Room for the item, its NUL and the list's final NUL.
        if (pos + item.size() + 2 > size) {
            size_t room = size - 2 - pos;
            std::memcpy(buf + pos, item.data(), room);
            pos += room;
            buf[pos] = 0;
            buf[pos + 1] = 0;
            return size - 2;
        }
        std::memcpy(buf + pos, item.data(), item.size());
        pos += item.size();
        buf[pos++] = 0;
    }
    buf[pos] = 0;
    // Without items no NUL stands before the final one; clearing the second byte lets an empty
    // list end in two as well.
    if (pos == 0 && size > 1) buf[1] = 0;
    return pos;
}

uint32_t CopyText(const std::string& text, char* buf, uint32_t size) {
    if (!buf || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return static_cast<uint32_t>(n);
}

// The one temporary file of a profile file, beside it under a fixed name.
// A writer holds an flock on it from before it reads the file until the
// new text is renamed over the file, so writers of every process take
// their turns, and a writer killed halfway leaves at most this one file,
// which the next writer takes over.
class TempFileLock {
public:
    explicit TempFileLock(const std::string& file) : path_(file + ".tmp") {
        for (;;) {
            // Opened without O_TRUNC, because another writer may hold the lock and be filling this
            // file; Replace empties it once the lock is held.
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) return;
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
            // The name may have been renamed over the file (or removed) by
            // the writer before, while this one waited: then lock anew.
            struct stat held, named;
            // An flock belongs to the opened file, not to its name. Inode and device tell whether
            // the locked file is still the one a new writer would open; if not, two writers could
            // hold locks on different files at once.
            if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return;
            ::close(fd_);
        }
    }
    // The name is removed while the lock is still held. After a rename path_ may already name the
    // file of the next writer, so it must be left alone then.
    ~TempFileLock() {
        if (fd_ < 0) return;
        // Nothing was written (or the write failed): no file is left behind.
        if (!renamed_) ::unlink(path_.c_str());
        ::close(fd_);
    }
    TempFileLock(const TempFileLock&) = delete;
    TempFileLock& operator=(const TempFileLock&) = delete;

    bool Held() const { return fd_ >= 0; }

    // Writes the lines into the temporary file and renames it over file.
    bool Replace(const char* file, const std::vector<std::string>& lines) {
        struct stat st;
        // The new file takes the mode of the one it replaces, or 0644 when there is none;
        // otherwise it would keep the 0600 it was created with.
        bool ok = ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0 &&
                  ::fchmod(fd_, ::stat(file, &st) == 0 ? (st.st_mode & 07777) : 0644) == 0;
        std::string data;
        for (const auto& l : lines) {
            data += l;
            data += "\r\n";
        }
        const char* p = data.data();
        size_t left = data.size();
        while (ok && left > 0) {
            ssize_t w = ::write(fd_, p, left);
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        // The data must reach the disk before the rename, or a system crash could leave the final
        // name on an empty or partial file.
        if (ok && ::fsync(fd_) != 0) ok = false;
        if (!ok || ::rename(path_.c_str(), file) != 0) return false;
        renamed_ = true;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                                 uint32_t size, const char* file) {
    auto all = Parse(file);
    if (!section) {
        std::vector<std::string> names;
        for (const auto& s : all) names.push_back(s.name);
        return CopyList(names, buf, size);
    }
    const Section* s = FindSection(all, section);
    if (!key) {
        std::vector<std::string> keys;
        if (s)
            for (const auto& e : s->entries) keys.push_back(e.key);
        return CopyList(keys, buf, size);
    }
    if (s) {
        for (const auto& e : s->entries)
            if (SameName(e.key, key)) return CopyText(e.value, buf, size);
    }
    return CopyText(Unquote(Trim(def ? def : "")), buf, size);
}

// Reading stops at the first character that is no digit: "12ab" gives 12, "-5" gives -5, and "abc"
// gives 0 rather than def, since the key does exist.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
    if (!section || !key) return def;
    const Section* s = nullptr;
    auto all = Parse(file);
    s = FindSection(all, section);
    if (!s) return def;
    for (const auto& e : s->entries) {
        if (!SameName(e.key, key)) continue;
        const char* p = e.value.c_str();
        bool neg = false;
        if (*p == '-' || *p == '+') neg = *p++ == '-';
        long long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            // Clamping at each digit keeps v from overflowing however long the number is. Values
            // above the int range wrap in the cast, so 4294967295 comes back as -1.
            if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
        }
        return static_cast<int>(neg ? -v : v);
    }
    return def;
}

uint32_t GetPrivateProfileSectionNames(char* buf, uint32_t size, const char* file) {
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buf, size, file);
}

uint32_t GetPrivateProfileSection(const char* section, char* buf, uint32_t size, const char* file) {
    std::vector<std::string> items;
    if (section) {
        auto all = Parse(file);
        if (const Section* s = FindSection(all, section))
            for (const auto& e : s->entries) items.push_back(e.key + "=" + e.value);
    }
    return CopyList(items, buf, size);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (!section || !file) return false;
    // The lock comes before the read: with the lines read first, a change that another writer
    // renamed into place meanwhile would be lost.
    TempFileLock temp(file);
    if (!temp.Held()) return false;
    std::vector<std::string> lines = ReadLines(file);
    // Locate the first section of that name: [begin, end) are its lines.
    size_t begin = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionOf(lines[i]);
        if (!name) continue;
        if (begin == lines.size()) {
            if (SameName(*name, section)) begin = i;
        } else {
            end = i;
            break;
        }
    }
    bool found = begin < lines.size();
    if (!key) {
        // Nothing to delete counts as success; the file stays untouched and the destructor removes
        // the temporary one.
        if (!found) return true;
        lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
        return temp.Replace(file, lines);
    }
    if (!found) {
        if (!value) return true;
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(std::string(key) + "=" + value);
        return temp.Replace(file, lines);
    }
    // A new key goes right after the last key, ahead of trailing blank lines and comments: with
    // "[a]", "x=1", "", "[b]" lastKey ends at 1 and the insert happens at index 2. In a section
    // without keys it goes just below the section line.
    size_t lastKey = begin;
    for (size_t i = begin + 1; i < end; ++i) {
        std::string k;
        if (!KeyOf(lines[i], &k, nullptr)) continue;
        if (SameName(k, key)) {
            if (value)
                lines[i] = std::string(key) + "=" + value;
            else
                lines.erase(lines.begin() + static_cast<long>(i));
            return temp.Replace(file, lines);
        }
        lastKey = i;
    }
    if (!value) return true;
    lines.insert(lines.begin() + static_cast<long>(lastKey + 1), std::string(key) + "=" + value);
    return temp.Replace(file, lines);
}

// Unlike the buffer form, this returns def exactly as given, neither trimmed nor unquoted.
std::string ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def) {
    auto all = Parse(file.c_str());
    if (const Section* s = FindSection(all, section))
        for (const auto& e : s->entries)
            if (SameName(e.key, key)) return e.value;
    return def;
}

std::vector<std::string> ReadProfileSectionNames(const std::string& file) {
    std::vector<std::string> names;
    for (const auto& s : Parse(file.c_str())) names.push_back(s.name);
    return names;
}

std::vector<std::string> ReadProfileKeys(const std::string& file, const std::string& section) {
    std::vector<std::string> keys;
    auto all = Parse(file.c_str());
    if (const Section* s = FindSection(all, section))
        for (const auto& e : s->entries) keys.push_back(e.key);
    return keys;
}

}  // namespace os
