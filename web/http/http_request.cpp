#include "web/http/http_request.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include <strings.h>

#include "engine/base/log.h"
#include "platform/os/thread.h"

namespace web {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Content-Length as this console accepts it: decimal digits only (blanks
// around them allowed), within the limit. Anything else is refused.
bool ParseContentLength(std::string text, int64_t limit, int32_t& out) {
    TrimString(text);
    if (text.empty()) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stops growing long before 64 bits overflow, however
        // many digits come. The limit must itself fit in 32 bits for the cast below.
        if (value > limit) return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool IsSecretName(std::string name) {
    // Decoded and lowercased first, so that "p%77d" and "PWD" are both recognised as "pwd".
    DecodeUrl(name);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name == "userid" || name == "pwd" || name == "confirm" ||
           name.find("pass") != std::string::npos || name.find("pwd") != std::string::npos;
}

}  // namespace

HttpRequest::HttpRequest() { Reset(); }

HttpRequest::~HttpRequest() = default;

void HttpRequest::Reset() {
    parameters.clear();
    alteredParams_.clear();
    requestText.clear();
    received = 0;
    headerLength = 0;
    contentLength = 0;
    multipart = 0;
    std::string().swap(uploadBuffer);
    method = kGet;
    controllerIndex = 0;
    keepAlive = 0;
    host.clear();
    accept.clear();
    body.clear();
    path.clear();
    boundary.clear();
    hasUpload_ = false;
    std::string().swap(uploadContent_);
    targetLogged_ = false;
    pending_.append(excess_);
    excess_.clear();
}

// Takes a copy, so callers run it before they cut requestText, where the bytes often lie. A length
// of 0 leaves no excess.
void HttpRequest::KeepExcess(const char* data, size_t length) {
    excess_.assign(data, length);
}

// Parses only what Reset left pending, without new bytes from the socket.
int HttpRequest::ParsePending() { return Parse(nullptr, 0); }

int HttpRequest::Parse(const char* chunk, int length) {
    if (!chunk || length < 0) length = 0;
    // Declared at function level because chunk may point into it until the end of the call. The
    // swap also empties pending_, so its bytes are used once.
    std::string joined;
    if (!pending_.empty()) {
        joined.swap(pending_);
        joined.append(chunk ? chunk : "", static_cast<size_t>(length));
        chunk = joined.data();
        length = static_cast<int>(joined.size());
    }

    if (multipart) {
        // The rest of an upload body: only the bytes that belong to this
        // request count; what follows is the next request.
        int32_t missing = contentLength - (received - headerLength);
        // With a header of 200, a content of 1000 and 900 bytes received, 300 are missing; a chunk
        // of 500 gives 300 to this body and 200 to the next request.
        int32_t take = length < missing ? length : missing;
        if (contentLength <= kUploadBufferSize) {
            // The buffer begins with the header block, so header and body share the limit. The
            // comparison keeps the unsigned subtraction from wrapping.
            size_t room = kUploadBufferSize > uploadBuffer.size() ? kUploadBufferSize - uploadBuffer.size() : 0;
            uploadBuffer.append(chunk, static_cast<size_t>(take) < room ? static_cast<size_t>(take) : room);
        }
        received += take;
        if (received - headerLength < contentLength) return kNeedMore;
        KeepExcess(chunk + take, static_cast<size_t>(length - take));
        StoreUpload();
        // Puts Parse back on its normal path for the next request.
        multipart = 0;
        Complete(requestText.substr(0, static_cast<size_t>(headerLength)));
        return kComplete;
    }

    // Searches start where the new bytes may complete a match, so a peer
    // that sends its headers a byte at a time costs no more than one scan.
    size_t before = requestText.size();
    if (length > 0) requestText.append(chunk, static_cast<size_t>(length));
    received += length;

    // The method ends at the first blank; until one arrives nothing can be decided, and the header
    // limit bounds how much is collected meanwhile.
    size_t blank = requestText.find(' ');
    if (blank == std::string::npos) {
        return requestText.size() > static_cast<size_t>(kMaxHeaderBytes) ? kBad : kNeedMore;
    }
    std::string_view verb(requestText.data(), blank);

    if (verb != "GET" && verb != "POST") {
        // Complete without reading its headers: path and keepAlive keep their reset values, and
        // the handler answers by the method alone.
        method = kOtherMethod;
        return kComplete;
    }

    // headerLength is set only after ParseHeadersDone has accepted the header, so this is a later
    // chunk of an ordinary form body. With a header of 150 and a content of 40 it waits for 190
    // bytes; at 200, ten are excess.
    if (verb == "POST" && headerLength > 0) {
        method = kPost;
        if (received - headerLength < contentLength) return kNeedMore;
        size_t end = static_cast<size_t>(headerLength) + static_cast<size_t>(contentLength);
        KeepExcess(requestText.data() + end, requestText.size() - end);
        requestText.resize(end);
        received = static_cast<int32_t>(end);
        body = requestText.substr(static_cast<size_t>(headerLength));
        ParseParams(body);
        Complete(requestText.substr(0, static_cast<size_t>(headerLength)));
        return kComplete;
    }

    // The terminator has four bytes, of which at most three can lie in the old text: after 100 old
    // bytes the search starts at 97.
    size_t headerEnd = requestText.find(kHeaderEnd, before >= 3 ? before - 3 : 0);
    if (headerEnd == std::string::npos) {
        return requestText.size() > static_cast<size_t>(kMaxHeaderBytes) ? kBad : kNeedMore;
    }
    size_t blockLength = headerEnd + kHeaderEnd.size();
    // Applies the limit again, since a header that arrives whole in one call skips the check
    // above.
    if (blockLength > static_cast<size_t>(kMaxHeaderBytes)) return kBad;

    if (verb == "GET") {
        method = kGet;
        // A GET has no body here: whatever follows the blank line is read as the next request.
        KeepExcess(requestText.data() + blockLength, requestText.size() - blockLength);
        requestText.resize(blockLength);
        received = static_cast<int32_t>(blockLength);
        if (!ParseRequestLine()) return kBad;
        Complete(requestText);
        return kComplete;
    }

    method = kPost;
    // Passes a copy, because ParseHeadersDone may cut requestText while it still uses the block.
    return ParseHeadersDone(requestText.substr(0, blockLength));
}

// A POST whose header block is complete: its type and length decide how the
// body is collected. Nothing of the request is kept when they are unusable.
int HttpRequest::ParseHeadersDone(const std::string& headerBlock) {
    if (!ParseRequestLine()) return kBad;
    std::string type;
    if (!GetHeader(headerBlock, "Content-Type", type)) return kBad;
    std::string lengthText;
    if (!GetHeader(headerBlock, "Content-Length", lengthText)) return kBad;
    size_t marker = type.find("boundary=");
    // The rfind from position 0 is a starts-with test. Multipart without a boundary is handled as
    // an ordinary body under that body's limit.
    bool isMultipart = type.rfind("multipart/form-data", 0) == 0 && marker != std::string::npos;
    int32_t length = 0;
    if (!ParseContentLength(lengthText, isMultipart ? kMaxUploadBytes : kMaxBodyBytes, length)) return kBad;
    // Set only once type and length are accepted, because a headerLength above 0 tells Parse that
    // the header is done.
    headerLength = static_cast<int32_t>(headerBlock.size());
    contentLength = length;
    size_t end = headerBlock.size() + static_cast<size_t>(length);
    bool whole = requestText.size() >= end;
    if (whole) {
        KeepExcess(requestText.data() + end, requestText.size() - end);
        requestText.resize(end);
        received = static_cast<int32_t>(end);
    }

    if (isMultipart) {
        // Skips the 9 characters of "boundary=". In the body each delimiter carries two more
        // dashes in front, so "boundary=abc" is searched as "--abc".
        boundary = "--" + type.substr(marker + 9);
        // A content longer than the buffer is never stored: its bytes are
        // only counted as they come.
        if (length <= kUploadBufferSize) {
            // Copies the header along with the first body bytes; StoreUpload counts on the content
            // starting at headerLength.
            uploadBuffer.assign(requestText, 0,
                                requestText.size() < static_cast<size_t>(kUploadBufferSize)
                                    ? requestText.size()
                                    : static_cast<size_t>(kUploadBufferSize));
        }
        if (whole) {
            StoreUpload();
            Complete(headerBlock);
            return kComplete;
        }
        // Sends the following chunks to the upload branch of Parse, which no longer adds them to
        // requestText.
        multipart = 1;
        return kNeedMore;
    }

    // The rest arrives through the POST branch of Parse, which headerLength has now opened.
    if (!whole) return kNeedMore;
    body = requestText.substr(headerBlock.size());
    // Runs after the query string was parsed, so a body field replaces a query field of the same
    // name.
    ParseParams(body);
    Complete(headerBlock);
    return kComplete;
}

// The file part of a complete multipart body, from the bytes the buffer
// holds; nothing of a content longer than the buffer.
void HttpRequest::StoreUpload() {
    hasUpload_ = false;
    uploadContent_.clear();
    // A buffer shorter than the header holds no content, and the subtraction below would wrap.
    if (contentLength > kUploadBufferSize || uploadBuffer.size() < static_cast<size_t>(headerLength)) return;
    size_t stored = uploadBuffer.size() - static_cast<size_t>(headerLength);
    if (stored > static_cast<size_t>(contentLength)) stored = static_cast<size_t>(contentLength);
    SaveUpload(uploadBuffer.data() + headerLength, static_cast<int>(stored));
}

// Target, path and query of the request line (the text up to the first line
// end). A request line without a second blank is bad.
bool HttpRequest::ParseRequestLine() {
    size_t lineEnd = requestText.find("\r\n");
    size_t first = requestText.find(' ');
    // A blank behind the line end belongs to a header: in "GET /a" followed by a "Host: x" line
    // the second blank comes too late, and the request is bad.
    if (first == std::string::npos || first >= lineEnd) return false;
    size_t second = requestText.find(' ', first + 1);
    if (second == std::string::npos || second >= lineEnd) return false;
    std::string target = requestText.substr(first + 1, second - first - 1);
    ApplyControllerRule(target);
    // The target is split while still encoded, so a "%3F" inside the path does not start the
    // query. Complete decodes the path later.
    size_t query = target.find('?');
    parameters.clear();
    alteredParams_.clear();
    if (query == std::string::npos) {
        path = target;
    } else {
        path = target.substr(0, query);
        ParseParams(target.substr(query + 1));
    }
    return true;
}

// "/N/..." names controller N; only a single digit is a controller index.
void HttpRequest::ApplyControllerRule(std::string& target) {
    controllerIndex = 0;
    // "/2/a.xml" selects controller 2 and leaves "/a.xml". "/12/a.xml" has a digit at position 2
    // instead of a slash, so it stays as it is with controller 0.
    if (target.size() < 3 || target[0] != '/' || target[2] != '/') return;
    if (target[1] < '0' || target[1] > '9') return;
    controllerIndex = target[1] - '0';
    target.erase(0, 2);
    // Limits the console line to one per request until Reset clears the flag.
    if (targetLogged_) return;
    targetLogged_ = true;
    engine::ConsoleWriteLine(MaskTarget(target).c_str());
}

void HttpRequest::Complete(const std::string& headerBlock) {
    DecodeUrl(path);
    std::string value;
    if (GetHeader(headerBlock, "Host", value)) host = value;
    // Every Accept line counts (a list may be split over several), whatever
    // the case of the name.
    accept.clear();
    for (size_t at = headerBlock.find("\r\n"); at != std::string::npos; at = headerBlock.find("\r\n", at + 2)) {
        if (headerBlock.size() - at < 9 || strncasecmp(headerBlock.c_str() + at + 2, "Accept:", 7) != 0) continue;
        size_t end = headerBlock.find("\r\n", at + 9);
        if (end == std::string::npos) end = headerBlock.size();
        size_t from = headerBlock.find_first_not_of(" \t", at + 9);
        if (from == std::string::npos || from > end) from = end;
        if (!accept.empty()) accept += ',';
        accept.append(headerBlock, from, end - from);
    }
    keepAlive = (headerBlock.find("\nConnection: Keep-Alive") != std::string::npos ||
                 headerBlock.find("\nKeep-Alive:") != std::string::npos)
                    ? 1
                    : 0;
}

// Copies the target piece by piece and hides the values of secret names: "/a?userid=5&x=1" becomes
// "/a?userid=***&x=1". The name itself is printed as it was sent, still encoded.
std::string HttpRequest::MaskTarget(const std::string& target) {
    std::string out;
    size_t query = target.find('?');
    out = target.substr(0, query);
    if (query != std::string::npos) {
        out += '?';
        std::string_view rest(target);
        rest.remove_prefix(query + 1);
        bool firstPiece = true;
        for (;;) {
            size_t amp = rest.find('&');
            std::string_view piece = rest.substr(0, amp);
            if (!firstPiece) out += '&';
            firstPiece = false;
            size_t eq = piece.find('=');
            if (eq != std::string_view::npos && IsSecretName(std::string(piece.substr(0, eq)))) {
                out.append(piece.substr(0, eq + 1));
                out += "***";
            } else {
                out.append(piece);
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    // The line goes to the console: no control characters from outside.
    std::string clean;
    for (char c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) clean += c;
    }
    return clean;
}

bool HttpRequest::GetExactParam(const std::string& name, std::string& value) const {
    std::string text;
    if (!GetParam(name, text) || !IsParamExact(name)) return false;
    value.swap(text);
    return true;
}

// Leaves value untouched when the name is missing; a parameter sent with an empty value counts as
// found.
bool HttpRequest::GetParam(const std::string& name, std::string& value) const {
    auto it = parameters.find(name);
    if (it == parameters.end()) return false;
    value = it->second;
    return true;
}

bool HttpRequest::GetHeader(const std::string& headerBlock, const std::string& name, std::string& value) {
    // Starting with a line end keeps the name from matching inside another header's value. Exactly
    // one blank must follow the colon, and the first match wins.
    std::string needle = "\r\n" + name + ": ";
    size_t at = headerBlock.find(needle);
    if (at == std::string::npos) return false;
    size_t start = at + needle.size();
    size_t end = headerBlock.find("\r\n", start);
    if (end == std::string::npos) return false;
    value = headerBlock.substr(start, end - start);
    return true;
}

void HttpRequest::ParseParams(const std::string& text) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos) amp = text.size();
        std::string piece = text.substr(pos, amp - pos);
        pos = amp + 1;
        size_t eq = piece.find('=');
        if (piece.empty() || eq == std::string::npos) continue;
        std::string name = piece.substr(0, eq);
        std::string value = piece.substr(eq + 1);
        bool nameDropped = false;
        bool valueDropped = false;
        DecodeUrl(name, &nameDropped);
        DecodeUrl(value, &valueDropped);
        parameters[name] = value;
        // A decoded NUL cuts the value wherever it is read as a C text: it
        // counts as altered, as a dropped character does.
        const bool hasNul = name.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
        if (nameDropped || valueDropped || hasNul) {
            alteredParams_.insert(name);
        } else {
            alteredParams_.erase(name);
        }
    }
}

// The value may also stand in the body or the query, so both raw texts are wiped whole. Call it
// when nothing needs them any more; the parameter itself remains, with an empty value.
void HttpRequest::WipeParam(const std::string& name) {
    auto wipe = [](std::string& text) {
        // Through a volatile pointer, so the stores are not left out as
        // dead writes before the text is given up.
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
        text.clear();
    };
    auto it = parameters.find(name);
    if (it != parameters.end()) wipe(it->second);
    wipe(body);
    wipe(requestText);
}

void HttpRequest::SaveUpload(const char* data, int length) {
    hasUpload_ = false;
    uploadContent_.clear();
    if (!data || length < 1 || length > kUploadBufferSize || boundary.empty()) return;
    std::string_view all(data, static_cast<size_t>(length));
    // Finds the first part that names a file, then the blank line ending its headers, then the
    // next boundary. If one of them is missing, no upload is recorded.
    size_t name = all.find("filename=");
    if (name == std::string_view::npos) return;
    size_t partHeaders = all.find(kHeaderEnd, name);
    if (partHeaders == std::string_view::npos) return;
    size_t begin = partHeaders + kHeaderEnd.size();
    // For the content AB, CR LF and the boundary, next is begin + 4 and the stored part ends at
    // begin + 2.
    size_t next = all.find(boundary, begin);
    if (next == std::string_view::npos) return;
    // The CR LF before the boundary ends the content; a boundary that follows
    // the part headers at once leaves an empty part.
    size_t end = next >= begin + 2 ? next - 2 : begin;
    uploadContent_.assign(all.substr(begin, end - begin));
    hasUpload_ = true;
}

bool HttpRequest::WriteUpload(const std::string& imagePathPrefix) const {
    if (!hasUpload_ || imagePathPrefix.empty()) return false;
    std::string value;
    uint32_t number = 0;
    bool named = false;
    if (GetParam("ControlId", value)) {
        // An unreadable id names no controller, never controller 0.
        if (!ReadHexId(value, number)) return false;
        named = true;
    }
    if (GetParam("EnclosureId", value)) named = true;
    if (!named) return false;

    std::string target = imagePathPrefix + std::to_string(number);
    std::string temporary = target + "." + std::to_string(os::GetCurrentProcessId()) + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(uploadContent_.data(), 1, uploadContent_.size(), file) == uploadContent_.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

void DecodeUrl(std::string& text) { DecodeUrl(text, nullptr); }

void DecodeUrl(std::string& text, bool* dropped) {
    bool lost = false;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A '%' without two hex digits is dropped alone and the text after it kept: "50%zz"
            // becomes "50zz" and is reported as altered.
            if (i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
                int value = ParseHexInt(text.substr(i + 1, 2));
                // Encoded angle brackets are dropped so that a decoded value
                // cannot open markup in a page.
                if (value != '<' && value != '>') {
                    out += static_cast<char>(value);
                } else {
                    lost = true;
                }
                // Steps over the two digits in both cases, so "%3Cb" becomes "b" and not "3Cb".
                i += 2;
            } else {
                lost = true;
            }
        } else {
            out += c;
        }
    }
    if (dropped) *dropped = lost;
    text.swap(out);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int ParseHexId(const std::string& text) {
    // Uses the last underscore: "a_b_1F" gives 31. Without an underscore the result is 0, the same
    // as for id 0.
    size_t underscore = text.rfind('_');
    if (underscore == std::string::npos) return 0;
    return ParseHexInt(text.substr(underscore + 1));
}

bool ReadHexId(const std::string& text, uint32_t& value) {
    const size_t underscore = text.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == text.size()) return false;
    const std::string digits = text.substr(underscore + 1);
    const uint32_t read = static_cast<uint32_t>(ParseHexInt(digits));
    if (read == 0 && digits.find_first_not_of('0') != std::string::npos) return false;
    value = read;
    return true;
}

int ParseHexInt(const std::string& text) {
    // Kept wide so that a value beyond 32 bits reads as 0, never as the
    // id its low bits name.
    uint64_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return 0;
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<int>(static_cast<uint32_t>(value));
}

uint64_t ParseDecimalUInt64(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // An overflow reads as 0, never as the number it wraps to.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool ReadLeadingDecimal(const HttpRequest& request, const char* name, long long& value) {
    std::string text;
    if (!request.GetParam(name, text)) return false;
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // The number is read as a 32-bit "%ld" reads it: one beyond that range
    // is no number, never the value it would wrap to.
    if (end == text.c_str() || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    value = number;
    return true;
}

long long LeadingDecimalParam(const HttpRequest& request, const char* name, bool* present) {
    std::string text;
    bool found = request.GetParam(name, text);
    if (present) *present = found;
    if (!found) return 0;
    char* end = nullptr;
    // Reads as far as the digits go, so "12a" gives 12; a sign is accepted and an out-of-range
    // value is clamped by strtoll. Through present a caller can tell a missing parameter from a 0.
    long long value = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : value;
}

void TrimString(std::string& text) {
    // Tabs are not trimmed. A text made only of these characters becomes empty.
    auto trimmed = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    size_t begin = 0;
    while (begin < text.size() && trimmed(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && trimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

}  // namespace web
