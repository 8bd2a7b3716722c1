#include "web/http/http_response.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <new>

#include "platform/os/file_stamp.h"
#include "web/http/static_files.h"

namespace web {

namespace {

std::mutex& ErrorFolderMutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: used during exit
    return *m;
}

std::string& ErrorFolder() {
    static std::string* folder = new std::string;
    return *folder;
}

}  // namespace

engine::CriticalSectionHolder& StaticFileLock() {
    static engine::CriticalSectionHolder* lock = new engine::CriticalSectionHolder;  // never destroyed
    return *lock;
}

void SetErrorPageFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(ErrorFolderMutex());
    ErrorFolder() = folder;
}

std::string ErrorPagePath(const char* page) {
    std::lock_guard<std::mutex> guard(ErrorFolderMutex());
    return ErrorFolder() + page;
}

namespace {

// The file as read: what fstat said of the very file the bytes came from.
int ReadWholeFile(const std::string& path, AnswerBytes& buffer, struct stat& info) {
    buffer.clear();
    info = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    size_t total = 0;
    bool failed = false;
    // A count that would not fit the header's length field is not a file
    // this console serves.
    constexpr size_t kLargest = 0x3FFFFFFF;
    try {
        // A regular file is read once, at the size it has now; a file that
        // grows meanwhile is answered as it was. Anything else has no size
        // to go by and is read until its end.
        const bool known = ::fstat(fd, &info) == 0;
        const bool sized = known && S_ISREG(info.st_mode);
        if (!known || S_ISDIR(info.st_mode) || (sized && static_cast<uint64_t>(info.st_size) > kLargest)) {
            failed = true;
        } else {
            buffer.resize(sized ? static_cast<size_t>(info.st_size) : 15360);
            for (;;) {
                if (total == buffer.size()) {
                    if (sized) break;
                    if (buffer.size() > kLargest) {
                        failed = true;
                        break;
                    }
                    buffer.resize(buffer.size() * 2);
                }
                ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) failed = true;
                if (got <= 0) break;
                total += static_cast<size_t>(got);
            }
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    ::close(fd);
    // A read error leaves a partial file, which is no answer.
    if (failed) total = 0;
    buffer.resize(total);
    return static_cast<int>(total);
}

// Files already read, by path, with what they were when read. The web
// root's stylesheets and pictures never change while the console runs, and
// an answer from here costs one stat instead of an open, a read and a close
// under the two answer locks. Guarded by the static-file lock.
struct CachedFile {
    os::FileStamp stamp;
    std::shared_ptr<const AnswerBytes> bytes;
};
constexpr size_t kLargestCachedFile = size_t(1) << 20;
constexpr size_t kLargestCache = size_t(16) << 20;

std::unordered_map<std::string, CachedFile>& FileCache() {
    static auto* cache = new std::unordered_map<std::string, CachedFile>;  // never destroyed: used during exit
    return *cache;
}
size_t gCachedBytes = 0;

void ForgetCachedFile(const std::string& path) {
    auto& cache = FileCache();
    auto it = cache.find(path);
    if (it == cache.end()) return;
    gCachedBytes -= it->second.bytes->size();
    cache.erase(it);
}

}  // namespace

int ReadWholeFile(const std::string& path, AnswerBytes& buffer) {
    struct stat info;
    return ReadWholeFile(path, buffer, info);
}

std::shared_ptr<const AnswerBytes> ReadFileCached(const std::string& path) {
    auto& cache = FileCache();
    os::FileStamp now = os::ReadFileStamp(path);
    if (now.regular) {
        auto it = cache.find(path);
        if (it != cache.end() && it->second.stamp == now) return it->second.bytes;
    }
    ForgetCachedFile(path);
    auto bytes = std::make_shared<AnswerBytes>();
    struct stat info;
    int count = ReadWholeFile(path, *bytes, info);
    if (count == 0) return nullptr;
    os::FileStamp read = os::FileStampOf(info);
    // A file changed in the last seconds is read again each time: it may
    // change once more and keep its stamp.
    if (read.regular && static_cast<uint64_t>(read.size) == static_cast<uint64_t>(count) &&
        bytes->size() <= kLargestCachedFile && os::FileStampSettled(read)) {
        if (gCachedBytes + bytes->size() > kLargestCache) {
            cache.clear();
            gCachedBytes = 0;
        }
        cache[path] = CachedFile{read, bytes};
        gCachedBytes += bytes->size();
    }
    return bytes;
}

size_t FormatHttpDate(char (&out)[kHttpDateSize]) {
    // English day and month names whatever locale the process was given.
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The text changes once a second; each client thread keeps the last one.
    thread_local std::time_t madeFor = -1;
    thread_local char made[kHttpDateSize];
    thread_local size_t madeLength = 0;
    std::time_t now = std::time(nullptr);
    if (now != madeFor) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        const char* format = "%a, %d %b %Y %H:%M:%S GMT";
        madeLength = classic ? ::strftime_l(made, sizeof made, format, &utc, classic)
                             : std::strftime(made, sizeof made, format, &utc);
        made[madeLength] = 0;
        madeFor = now;
    }
    std::memcpy(out, made, madeLength + 1);
    return madeLength;
}

std::string FormatHttpDate() {
    char text[kHttpDateSize];
    size_t n = FormatHttpDate(text);
    return std::string(text, n);
}

std::string FormatResponseHeader(const char* status, int length, bool keepAlive, const std::string& contentType) {
    char date[kHttpDateSize];
    size_t dateLength = FormatHttpDate(date);
    char count[16];
    int countLength = std::snprintf(count, sizeof count, "%d", length);
    std::string header;
    header.reserve(160 + dateLength + contentType.size());
    header += "HTTP/1.0 ";
    header += status;
    header += "\r\nDate: ";
    header.append(date, dateLength);
    header += "\r\nServer: ";
    header += kServerName;
    header += "\r\nAccept-Ranges: bytes\r\nContent-Length: ";
    header.append(count, static_cast<size_t>(countLength));
    header += "\r\nConnection: ";
    header += keepAlive ? "Keep-Alive" : "close";
    header += "\r\nContent-Type: ";
    header += contentType;
    header += "\r\n\r\n";
    return header;
}

bool BuildFileAnswer(const char* status, const std::string& path, bool keepAlive, HttpAnswer* answer) {
    std::shared_ptr<const AnswerBytes> content;
    {
        engine::ScopedLock lock(&StaticFileLock());
        content = ReadFileCached(path);
    }
    if (!content) return false;
    int count = static_cast<int>(content->size());
    answer->header = FormatResponseHeader(status, count, keepAlive, GetContentType(path));
    answer->body = std::move(content);
    answer->keepAlive = keepAlive;
    return true;
}

HttpAnswer BuildStaticFileAnswer(const std::string& path, bool keepAlive) {
    HttpAnswer answer;
    engine::ScopedLock lock(&StaticFileLock());
    try {
        // The path is opened exactly as given: a NUL byte inside it would
        // cut it short and name another file.
        if (path.find('\0') == std::string::npos && BuildFileAnswer("200 OK", path, keepAlive, &answer)) return answer;
        BuildFileAnswer("404 Resource not found", ErrorPagePath(kNotFoundPage), false, &answer);
        answer.keepAlive = false;
    } catch (const std::exception&) {
        answer = HttpAnswer();
        answer.keepAlive = keepAlive;
    }
    return answer;
}

bool SendAnswer(CommClient* connection, const HttpAnswer& answer) {
    if (answer.header.empty()) return answer.keepAlive;
    size_t size = answer.body ? answer.body->size() : 0;
    if (size > 0x7FFFFFFF - answer.header.size()) return false;
    int headLength = static_cast<int>(answer.header.size());
    int bodyLength = static_cast<int>(size);
    int sent = connection->SendAnswer(answer.header.data(), headLength, answer.body ? answer.body->data() : nullptr,
                                      bodyLength, kSendTimeoutSeconds);
    return sent == headLength + bodyLength && answer.keepAlive;
}

int SendFileResponse(CommClient* connection, const char* status, const std::string& path, bool keepAlive) {
    HttpAnswer answer;
    if (!BuildFileAnswer(status, path, keepAlive, &answer)) return -1;
    answer.keepAlive = true;
    return SendAnswer(connection, answer) ? 0 : kSendFailed;
}

bool SendStaticFile(CommClient* connection, const std::string& path, bool keepAlive) {
    return SendAnswer(connection, BuildStaticFileAnswer(path, keepAlive));
}

}  // namespace web
