#include "web/http/http_response.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>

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

int ReadWholeFile(const std::string& path, AnswerBytes& buffer) {
    buffer.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    size_t total = 0;
    bool failed = false;
    struct stat info = {};
    // A count that would not fit the header's length field is not a file
    // this console serves.
    constexpr size_t kLargest = 0x3FFFFFFF;
    try {
        if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            failed = true;
        } else if (S_ISREG(info.st_mode)) {
            // One read of the size the file has now; a file that grows
            // meanwhile is answered as it was.
            if (static_cast<uint64_t>(info.st_size) > kLargest) {
                failed = true;
            } else {
                buffer.resize(static_cast<size_t>(info.st_size));
                while (total < buffer.size()) {
                    ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) failed = true;
                    if (got <= 0) break;
                    total += static_cast<size_t>(got);
                }
            }
        } else {
            // Anything else has no size to go by: read until its end.
            buffer.resize(15360);
            for (;;) {
                if (total == buffer.size()) {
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

size_t FormatHttpDate(char (&out)[kHttpDateSize]) {
    // English day and month names whatever locale the process was given.
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const char* format = "%a, %d %b %Y %H:%M:%S GMT";
    size_t n = classic ? ::strftime_l(out, sizeof out, format, &utc, classic) : std::strftime(out, sizeof out, format, &utc);
    out[n] = 0;
    return n;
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
    AnswerBytes content;
    int count = ReadWholeFile(path, content);
    if (count == 0) return false;
    answer->header = FormatResponseHeader(status, count, keepAlive, GetContentType(path));
    answer->body.swap(content);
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
    if (answer.body.size() > 0x7FFFFFFF - answer.header.size()) return false;
    int headLength = static_cast<int>(answer.header.size());
    int bodyLength = static_cast<int>(answer.body.size());
    int sent = connection->SendAnswer(answer.header.data(), headLength, answer.body.data(), bodyLength,
                                      kSendTimeoutSeconds);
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
