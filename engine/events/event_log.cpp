#include "engine/events/event_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/packed_time.h"

namespace engine {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

struct File {
    explicit File(const std::string& path, const char* mode) : f(path.empty() ? nullptr : std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    explicit operator bool() const { return f != nullptr; }
    std::FILE* f;
};

long FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

bool ReadAll(std::FILE* f, std::string* out) {
    long size = FileSize(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    out->resize(static_cast<size_t>(size));
    size_t got = size ? std::fread(out->data(), 1, out->size(), f) : 0;
    out->resize(got);
    return !std::ferror(f);
}

void MakeOwnerOnly(const std::string& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
}

// A controller letter that would not be a printable character (an absurd
// controller number) would break the line; such an event is written as of
// no known controller.
char ControllerLetter(uint8_t controller) {
    int letter = 'A' + controller;
    return letter <= '~' ? static_cast<char>(letter) : 'A';
}

char Printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F ? ' ' : c;
}

std::string FormatLine(char level, uint8_t controller, PackedTime time, const char* text, size_t maxText) {
    char date[40];
    std::snprintf(date, sizeof date, "%02d/%02d/%d %02d:%02d:%02d\t", PackedMonth(time), PackedDay(time),
                  PackedYearField(time), PackedHour(time), PackedMinute(time), PackedSecond(time));
    size_t length = text ? strnlen(text, maxText) : 0;
    std::string line;
    line.reserve(16 + sizeof date + length);
    line += ControllerLetter(controller);
    line += "\t0\t";
    line += Printable(level);
    line += '\t';
    line += date;
    for (size_t i = 0; i < length; ++i) line += Printable(text[i]);
    line += "\r\n";
    return line;
}

// A writer killed in the middle of its line leaves the log without its last
// newline (the system stops a killed write at a page boundary). No reader
// takes that piece for a line; it goes, so that the next line does not run
// on from it and vanish into its text. The new size; the old one when the
// piece cannot be dropped.
long DropTornTail(std::FILE* f, long size) {
    char last = 0;
    if (size <= 0 || std::fseek(f, size - 1, SEEK_SET) != 0 || std::fread(&last, 1, 1, f) != 1 || last == '\n')
        return size;
    std::vector<char> chunk(kReadChunk);
    long keep = 0;
    for (long pos = size; pos > 0 && keep == 0;) {
        long start = std::max(0L, pos - static_cast<long>(kReadChunk));
        size_t len = static_cast<size_t>(pos - start);
        if (std::fseek(f, start, SEEK_SET) != 0 || std::fread(chunk.data(), 1, len, f) != len) return size;
        for (size_t i = len; i > 0; --i) {
            if (chunk[i - 1] == '\n') {
                keep = start + static_cast<long>(i);
                break;
            }
        }
        pos = start;
    }
    if (std::fflush(f) != 0 || ::ftruncate(::fileno(f), keep) != 0) return size;
    return keep;
}

void AppendLine(const std::string& line, const std::function<void(long)>& beforeWrite = nullptr) {
    const std::string& path = EventLogFile();
    if (path.empty()) return;
    long sizeBefore = -1;
    {
        // The file is opened under the mutex: a trim replaces it by rename,
        // and a line written to a handle opened before that would be lost.
        FileMutexLock lock(kEventFileMutex);
        bool existed = std::filesystem::exists(path);
        File file(path, "a+b");
        if (!file) return;
        if (!existed) MakeOwnerOnly(path);
        sizeBefore = DropTornTail(file.f, FileSize(file.f));
        std::fseek(file.f, 0, SEEK_END);  // a write may follow a read only after a seek
        if (beforeWrite) beforeWrite(sizeBefore);
        std::fwrite(line.data(), 1, line.size(), file.f);
        std::fflush(file.f);
    }
    if (sizeBefore > kEventLogTrimSize) TrimEventLog();
}

// Offsets of the lines counted from the newest: line n runs from begin to
// end (the newline excluded). A last line without a newline is not a line.
struct LineSpan {
    long begin, end;
};

// Reads backwards from the end in chunks until line n is bounded, so a read
// near the newest lines does not read the whole log.
bool FindLineFromEnd(std::FILE* f, int n, LineSpan* span, std::string* text) {
    if (n < 0) return false;
    long size = FileSize(f);
    if (size <= 0) return false;
    int newlines = 0;
    long lineEnd = -1, lineBegin = -1;
    std::vector<char> chunk(kReadChunk);
    long pos = size;
    while (pos > 0 && lineBegin < 0) {
        long start = std::max(0L, pos - static_cast<long>(kReadChunk));
        size_t len = static_cast<size_t>(pos - start);
        if (std::fseek(f, start, SEEK_SET) != 0 || std::fread(chunk.data(), 1, len, f) != len) return false;
        for (long i = static_cast<long>(len) - 1; i >= 0; --i) {
            if (chunk[static_cast<size_t>(i)] != '\n') continue;
            ++newlines;
            if (newlines == n + 1) lineEnd = start + i;
            if (newlines == n + 2) {
                lineBegin = start + i + 1;
                break;
            }
        }
        pos = start;
    }
    if (lineEnd < 0) return false;
    if (lineBegin < 0) lineBegin = 0;  // exactly n + 1 newlines: the first line of the file
    span->begin = lineBegin;
    span->end = lineEnd;
    size_t len = static_cast<size_t>(lineEnd - lineBegin);
    text->resize(len);
    if (len && (std::fseek(f, lineBegin, SEEK_SET) != 0 || std::fread(text->data(), 1, len, f) != len)) return false;
    if (!text->empty() && text->back() == '\r') text->pop_back();
    return true;
}

// The older form starts with the mailed flag and has the date right after
// the level; the current one has a tab after its third field. Looking at the
// structure rather than at the first character keeps every controller letter
// (and every flag character) apart from the older form.
bool IsOlderForm(const char* line, size_t length) {
    if (length < 6) return line[0] < 'A';
    return line[5] != '\t';
}

size_t ParseNumber(const char* s, size_t length, size_t pos, int maxDigits, int* value) {
    int v = 0, digits = 0;
    while (pos < length && s[pos] == ' ') ++pos;
    while (pos < length && digits < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    *value = v;
    return digits ? pos : std::string::npos;
}

bool Expect(const char* s, size_t length, size_t* pos, char c) {
    if (*pos == std::string::npos || *pos >= length || s[*pos] != c) return false;
    ++*pos;
    return true;
}

struct ParsedLine {
    char level = 0;
    char mailed = 0;
    uint8_t controller = 0;
    PackedTime time = 0;
    size_t textBegin = std::string::npos;
};

// Fields that cannot be read stay 0, as with a scanf of the head; the text
// is what follows the tab after the time.
ParsedLine ParseLine(const char* s, size_t length) {
    ParsedLine p;
    if (length == 0) return p;
    size_t pos = 0;
    if (IsOlderForm(s, length)) {
        p.mailed = s[0];
        pos = 1;
    } else {
        p.controller = static_cast<uint8_t>(s[0] - 'A');
        pos = 1;
        if (!Expect(s, length, &pos, '\t') || pos >= length) return p;
        p.mailed = s[pos++];
    }
    if (!Expect(s, length, &pos, '\t') || pos >= length) return p;
    p.level = s[pos++];
    if (!Expect(s, length, &pos, '\t')) return p;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    pos = ParseNumber(s, length, pos, 2, &month);
    if (!Expect(s, length, &pos, '/')) return p;
    pos = ParseNumber(s, length, pos, 2, &day);
    if (!Expect(s, length, &pos, '/')) return p;
    pos = ParseNumber(s, length, pos, 9, &year);
    if (pos == std::string::npos) return p;
    pos = ParseNumber(s, length, pos, 2, &hour);
    if (!Expect(s, length, &pos, ':')) return p;
    pos = ParseNumber(s, length, pos, 2, &minute);
    if (!Expect(s, length, &pos, ':')) return p;
    pos = ParseNumber(s, length, pos, 2, &second);
    if (pos == std::string::npos) return p;
    p.time = MakePackedTime(2000 + year, month, day, hour, minute, second);
    if (Expect(s, length, &pos, '\t')) p.textBegin = pos;
    return p;
}

// The line as the reader's buffer holds it: at most keep characters.
bool ReadLine(int n, size_t keep, std::string* line) {
    File file(EventLogFile(), "rb");
    if (!file) return false;
    LineSpan span;
    if (!FindLineFromEnd(file.f, n, &span, line)) return false;
    if (line->size() > keep) line->resize(keep);
    return true;
}

template <typename Record>
size_t FillRecord(Record* record, const std::string& line, size_t textMax) {
    ParsedLine p = ParseLine(line.data(), line.size());
    record->level = p.level;
    record->flags = static_cast<uint8_t>(p.mailed);
    record->controller = p.controller;
    record->event.time = p.time;
    size_t length = 0;
    if (p.textBegin != std::string::npos && p.textBegin < line.size()) {
        length = std::min(line.size() - p.textBegin, textMax);
        std::memcpy(record->text, line.data() + p.textBegin, length);
    }
    record->text[length] = 0;
    return length;
}

}  // namespace

void AppendEvent(EventRecord* record) {
    if (!record) return;
    PackedTimeNow(&record->event.time);
    AppendLine(FormatLine(record->level, record->controller, record->event.time, record->text, kEventTextMax));
}

void AppendEventNoted(EventRecord* record, bool keepTime, void (*noted)(const EventRecord& stamped, long logSize)) {
    if (!record) return;
    if (!keepTime) PackedTimeNow(&record->event.time);
    AppendLine(FormatLine(record->level, record->controller, record->event.time, record->text, kEventTextMax),
               [&](long size) {
                   if (noted) noted(*record, size);
               });
}

bool IsEventLineLogged(const EventRecord& stamped, long logSize) {
    const std::string line =
        FormatLine(stamped.level, stamped.controller, stamped.event.time, stamped.text, kEventTextMax);
    std::string all;
    {
        FileMutexLock lock(kEventFileMutex);
        File file(EventLogFile(), "rb");
        if (!file || !ReadAll(file.f, &all)) return false;
    }
    // Byte 2 is the mailed flag, which the mail thread may have set since.
    auto lineAt = [&](size_t at) {
        if (at > all.size() || all.size() - at < line.size()) return false;
        for (size_t i = 0; i < line.size(); ++i)
            if (i != 2 && all[at + i] != line[i]) return false;
        return true;
    };
    if (logSize < 0) return false;
    if (logSize <= kEventLogTrimSize) return lineAt(static_cast<size_t>(logSize));
    for (size_t at = 0; at < all.size();) {
        if (lineAt(at)) return true;
        size_t end = all.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

void AppendEventLong(LongEventRecord* record) {
    if (!record) return;
    PackedTimeNow(&record->event.time);
    AppendLine(FormatLine(record->level, record->controller, record->event.time, record->text, kLongEventTextMax));
}

void LogTextEvent(char level, const char* text) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.level = level;
    if (text) {
        size_t length = strnlen(text, kEventTextMax);
        std::memcpy(record.text, text, length);
    }
    AppendEvent(&record);
}

int ReadEvent(EventRecord* record, int n) {
    if (!record) return -1;
    std::string line;
    if (!ReadLine(n, kEventTextMax, &line)) return -1;
    FillRecord(record, line, kEventTextMax);
    return 0;
}

int ReadEventLong(LongEventRecord* record, int n) {
    if (!record) return -1;
    std::string line;
    if (!ReadLine(n, kLongEventTextMax - 1, &line)) return -1;
    record->textLength = static_cast<uint32_t>(FillRecord(record, line, kLongEventTextMax - 1));
    return 0;
}

int MarkEventMailed(int n, char flag) {
    if (n < 0) return -1;
    FileMutexLock lock(kEventFileMutex);
    File file(EventLogFile(), "r+b");
    if (!file) return -1;
    LineSpan span;
    std::string line;
    if (!FindLineFromEnd(file.f, n, &span, &line) || line.empty()) return -1;
    long offset = span.begin + (IsOlderForm(line.data(), line.size()) ? 0 : 2);
    if (offset >= span.end) return -1;
    if (std::fseek(file.f, offset, SEEK_SET) != 0 || std::fputc(static_cast<unsigned char>(flag), file.f) == EOF)
        return -1;
    return std::fflush(file.f) == 0 ? 0 : -1;
}

int CountLogLines() {
    FileMutexLock lock(kEventFileMutex);
    File file(EventLogFile(), "rb");
    if (!file) return -1;
    std::vector<char> chunk(kReadChunk);
    long count = 0;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.f)) > 0)
        count += std::count(chunk.begin(), chunk.begin() + static_cast<long>(got), '\n');
    if (std::ferror(file.f)) return -1;
    return static_cast<int>(count);
}

int ClearEventLog() {
    const std::string& path = EventLogFile();
    if (path.empty()) return -1;
    FileMutexLock lock(kEventFileMutex);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::filesystem::exists(path, ec) ? -1 : 0;
}

void TrimEventLog() {
    const std::string& path = EventLogFile();
    if (path.empty()) return;
    FileMutexLock lock(kEventFileMutex);
    std::string content;
    {
        File file(path, "rb");
        if (!file || !ReadAll(file.f, &content)) return;
    }
    if (content.size() <= static_cast<size_t>(kEventLogTrimSize)) return;
    // The cut goes to the end of the line open at the cut offset, however
    // long that line is; without a newline after it there is nothing whole
    // to drop yet, and the next append brings one.
    size_t newline = content.find('\n', static_cast<size_t>(kEventLogTrimCut));
    if (newline == std::string::npos) return;
    std::string temp = path + ".trim";
    {
        File out(temp, "wb");
        if (!out) return;
        MakeOwnerOnly(temp);
        size_t rest = content.size() - (newline + 1);
        if ((rest && std::fwrite(content.data() + newline + 1, 1, rest, out.f) != rest) || std::fflush(out.f) != 0) {
            std::fclose(out.f);
            out.f = nullptr;
            std::remove(temp.c_str());
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

EventLogSnapshot::EventLogSnapshot() {
    File file(EventLogFile(), "rb");
    if (!file || !ReadAll(file.f, &content_)) {
        content_.clear();
        return;
    }
    // A last line without its newline is not a line yet.
    size_t end = content_.rfind('\n');
    while (end != std::string::npos) {
        size_t begin = end == 0 ? std::string::npos : content_.rfind('\n', end - 1);
        size_t first = begin == std::string::npos ? 0 : begin + 1;
        size_t length = end - first;
        if (length && content_[first + length - 1] == '\r') --length;
        lines_.push_back({first, length});
        end = begin;
    }
}

bool EventLogSnapshot::Line(int n, size_t keep, std::string* line) const {
    if (n < 0 || n >= LineCount()) return false;
    const Span& span = lines_[static_cast<size_t>(n)];
    line->assign(content_, span.begin, std::min(span.length, keep));
    return true;
}

int EventLogSnapshot::Read(EventRecord* record, int n) const {
    std::string line;
    if (!record || !Line(n, kEventTextMax, &line)) return -1;
    FillRecord(record, line, kEventTextMax);
    return 0;
}

int EventLogSnapshot::ReadLong(LongEventRecord* record, int n) const {
    std::string line;
    if (!record || !Line(n, kLongEventTextMax - 1, &line)) return -1;
    record->textLength = static_cast<uint32_t>(FillRecord(record, line, kLongEventTextMax - 1));
    return 0;
}

}  // namespace engine
