// Every answer of the web console is one whole file sent with an HTTP/1.0
// header: a static file, the event log, the record file, a page just saved
// by the CGI dispatcher, or one of the two error pages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/locks.h"
#include "web/net/comm_client.h"

namespace web {

constexpr const char* kServerName = "Quorvanta Morvane WebServer/0.1b";
constexpr const char* kNotFoundPage = "HTML/fnf.html";
constexpr const char* kNotImplementedPage = "HTML/mna.html";
// SendFileResponse results besides 0 (sent) and -1 (nothing to send).
constexpr int kSendFailed = 0xFE;
// No answer waits for ever on a client that stopped reading.
constexpr int kSendTimeoutSeconds = 30;

// Bytes that are written before they are read: growing the buffer leaves
// the new room as it is instead of filling it with zeros first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using AnswerBytes = std::vector<char, UninitializedAllocator<char>>;

// The bytes of the file, read whole; 0 when it cannot be opened or read (a
// folder, a read error), is empty, or memory runs out.
int ReadWholeFile(const std::string& path, AnswerBytes& buffer);

// The current time in UTC, "Tue, 05 Mar 2024 14:07:09 GMT".
std::string FormatHttpDate();
// The same into a caller's array; its length.
constexpr size_t kHttpDateSize = 128;
size_t FormatHttpDate(char (&out)[kHttpDateSize]);

// The whole header of an answer, exactly as it goes out.
std::string FormatResponseHeader(const char* status, int length, bool keepAlive, const std::string& contentType);

// One whole answer, made before anything of it is sent: the answers are
// made under the response lock (and a page under the web lock), and sent
// after both are released, so a client that reads slowly, or not at all,
// holds up no other answer and no event.
struct HttpAnswer {
    std::string header;                        // empty: nothing to send
    std::shared_ptr<const AnswerBytes> body;   // shared with the file cache; none: no body
    bool keepAlive = false;                    // the connection stays open once it went out
    // An XML page's stylesheet, as its processing instruction names it, for
    // a server that may render the page itself; empty for every other answer.
    std::string styleSheet;
};

// The answer with the file's bytes; false, and the answer untouched, when
// the file could not be read or is empty.
bool BuildFileAnswer(const char* status, const std::string& path, bool keepAlive, HttpAnswer* answer);

// What SendStaticFile sends: "200 OK" with the file, else "404 Resource not
// found" with the not-found page (connection "close"), else nothing (the
// connection closes). Reads the file under the static-file lock.
HttpAnswer BuildStaticFileAnswer(const std::string& path, bool keepAlive);

// Sends header and body in one write. The answer's keep-alive when everything went out
// (nothing to send counts as sent), false when a send failed.
bool SendAnswer(CommClient* connection, const HttpAnswer& answer);

// 0 when the header and the whole file went out, kSendFailed when sending
// failed, -1 when the file could not be read or is empty (nothing is sent).
int SendFileResponse(CommClient* connection, const char* status, const std::string& path, bool keepAlive);

// "200 OK" with the file, or "404 Resource not found" with the not-found
// page; true when the connection may stay open.
bool SendStaticFile(CommClient* connection, const std::string& path, bool keepAlive);

// The error pages' paths are relative to this folder (with its trailing
// "/"); empty, as at start, means the process's current folder. The web
// handler points it at its web root's "images/" folder, where they live.
void SetErrorPageFolder(const std::string& folder);
std::string ErrorPagePath(const char* page);

// One static-file read at a time in the process; taken inside the
// response lock, never the other way round. It also guards the file cache.
engine::CriticalSectionHolder& StaticFileLock();

// The bytes of a file as they are now, from the cache of files already
// read when the file is unchanged (same file, size and times), else read
// whole and kept for the next time when that is safe. Null when the file
// cannot be read or is empty. Called under the static-file lock.
std::shared_ptr<const AnswerBytes> ReadFileCached(const std::string& path);

}  // namespace web
