#include "web/http/http_response.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <iomanip>
#include <locale>
#include <mutex>
#include <new>
#include <sstream>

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

bool SendAll(CommClient* connection, const char* data, int length) {
    return connection->Send(data, length, kSendTimeoutSeconds) == length;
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

int ReadWholeFile(const std::string& path, std::vector<char>& buffer) {
    buffer.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    size_t total = 0;
    try {
        buffer.assign(15360, 0);
        for (;;) {
            size_t room = buffer.size() - total;
            size_t got = std::fread(buffer.data() + total, 1, room, file);
            total += got;
            if (got < room) break;
            // A count that would not fit the header's length field is not
            // a file this console serves.
            if (buffer.size() > 0x3FFFFFFF) {
                total = 0;
                break;
            }
            buffer.resize(buffer.size() * 2, 0);
        }
    } catch (const std::bad_alloc&) {
        total = 0;
    }
    // A folder opens on this platform but cannot be read; a read error
    // leaves a partial file. Neither is an answer.
    if (std::ferror(file)) total = 0;
    std::fclose(file);
    buffer.resize(total);
    return static_cast<int>(total);
}

std::string FormatHttpDate() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
    std::string text = out.str();
    if (text.size() > 127) text.resize(127);
    return text;
}

std::string FormatResponseHeader(const char* status, int length, bool keepAlive, const std::string& contentType) {
    std::string header = "HTTP/1.0 ";
    header += status;
    header += "\r\nDate: " + FormatHttpDate();
    header += "\r\nServer: ";
    header += kServerName;
    header += "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length);
    header += "\r\nConnection: ";
    header += keepAlive ? "Keep-Alive" : "close";
    header += "\r\nContent-Type: " + contentType + "\r\n\r\n";
    return header;
}

bool BuildFileAnswer(const char* status, const std::string& path, bool keepAlive, HttpAnswer* answer) {
    std::vector<char> content;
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
    if (!SendAll(connection, answer.header.data(), static_cast<int>(answer.header.size()))) return false;
    if (!answer.body.empty() && !SendAll(connection, answer.body.data(), static_cast<int>(answer.body.size())))
        return false;
    return answer.keepAlive;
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
