// One HTTP/1.0 request of the web console, fed chunk by chunk by the
// connection loop, and the small text-to-number routines of the page
// handlers.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "engine/base/data_paths.h"

namespace web {

class HttpRequest {
public:
    // Parse results.
    static constexpr int kComplete = 0;
    static constexpr int kNeedMore = 1;
    static constexpr int kBad = 2;

    // Methods.
    static constexpr int kGet = 0;
    static constexpr int kPost = 1;
    static constexpr int kOtherMethod = 2;

    // A multipart request is kept from its first byte on in a buffer of this
    // size; bytes beyond it are counted but not kept.
    static constexpr int kUploadBufferSize = 1024000;
    // Nothing a browser sends to this console comes near these; a peer that
    // goes beyond them is not a browser of ours and loses the connection.
    static constexpr int kMaxHeaderBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = kUploadBufferSize;
    // A multipart body beyond the upload buffer is read and dropped up to
    // this size, so the page can answer that nothing was stored.
    static constexpr int kMaxUploadBytes = 64 * 1024 * 1024;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Feeds the next bytes of the connection: kComplete, kNeedMore or kBad.
    // Bytes that follow a complete request (a client that sends its next
    // request without waiting) are kept for the next one: after Reset,
    // HasPendingInput tells whether ParsePending should run before the
    // connection is read again.
    int Parse(const char* chunk, int length);
    bool HasPendingInput() const { return !pending_.empty(); }
    int ParsePending();

    // Clears the record for the next request on the same connection; bytes
    // already received for that next request stay pending.
    void Reset();

    // A POST whose header block is complete and whose body is still coming.
    bool HeaderComplete() const { return headerLength > 0; }

    bool GetParam(const std::string& name, std::string& value) const;
    // False when decoding the parameter's name or value dropped characters
    // (an encoded '<' or '>', a stray '%') or gave a NUL that would cut it:
    // its value is not what was sent.
    bool IsParamExact(const std::string& name) const { return alteredParams_.count(name) == 0; }
    // GetParam for a text that is used as it was sent (a name, a password):
    // false, value untouched, when the parameter is absent or not exact.
    bool GetExactParam(const std::string& name, std::string& value) const;
    // Overwrites a parameter's value and every copy of the request's bytes
    // (its text and body) that may still hold it, once it has been used.
    void WipeParam(const std::string& name);
    static bool GetHeader(const std::string& headerBlock, const std::string& name, std::string& value);
    void ParseParams(const std::string& text);

    // Picks the first file part of a multipart body out of data and keeps it
    // with the request; nothing is written here.
    void SaveUpload(const char* data, int length);
    bool HasUpload() const { return hasUpload_; }
    const std::string& UploadContent() const { return uploadContent_; }
    // Writes the kept file part beside the image path prefix (the data
    // folder's "zembios.bin") followed by the controller number of the
    // request's "ControlId" (0 without one; an unreadable one writes
    // nothing), through a temporary file that is renamed into place. Only a
    // page that has checked the session and the user's privilege calls this.
    // False when there is nothing to write or the file could not be written.
    bool WriteUpload(const std::string& imagePathPrefix) const;
    bool WriteUpload() const { return WriteUpload(engine::BiosImageFile()); }

    // The request line's target as the console shows it: the values of
    // session ids and passwords replaced by "***".
    static std::string MaskTarget(const std::string& target);

    uint8_t multipart = 0;
    std::map<std::string, std::string> parameters;
    int32_t received = 0;
    int32_t headerLength = 0;
    int32_t contentLength = 0;
    int32_t method = kGet;
    int32_t controllerIndex = 0;
    uint8_t keepAlive = 0;
    std::string requestText;
    std::string host;
    // The Accept header's value (several lines joined by ","); empty without one.
    std::string accept;
    std::string body;
    std::string path;
    std::string boundary;
    // The multipart request's bytes from its first byte on, at most
    // kUploadBufferSize of them; empty when the request is not multipart.
    std::string uploadBuffer;

private:
    int ParseHeadersDone(const std::string& headerBlock);
    void StoreUpload();
    bool ParseRequestLine();
    void ApplyControllerRule(std::string& target);
    void Complete(const std::string& headerBlock);
    void KeepExcess(const char* data, size_t length);

    std::set<std::string> alteredParams_;
    bool hasUpload_ = false;
    bool targetLogged_ = false;
    std::string uploadContent_;
    std::string pending_;
    std::string excess_;
};

void DecodeUrl(std::string& text);
// The same; *dropped tells whether any character was left out.
void DecodeUrl(std::string& text, bool* dropped);
bool IsHexDigit(char c);
// A hexadecimal value that does not fit in 32 bits, like any text that is
// not hexadecimal, reads as 0: no id ever names another by its low bits.
int ParseHexId(const std::string& text);
int ParseHexInt(const std::string& text);
// For a number where 0 is a valid value (a controller): true with it when
// the text after the last "_" is hexadecimal and fits in 32 bits.
bool ReadHexId(const std::string& text, uint32_t& value);
// Digits only; an overflow of 64 bits reads as 0.
uint64_t ParseDecimalUInt64(const std::string& text);
// The leading signed decimal number of a parameter, as a 32-bit "%ld" reads
// it: true with the value when the parameter is there and begins with a
// number in that range; false, value untouched, otherwise.
bool ReadLeadingDecimal(const HttpRequest& request, const char* name, long long& value);
// The leading number as a count or page number: 0 when the parameter is
// absent or does not begin with a number; one beyond 64 bits stays the
// largest, beyond every page. *present tells whether it was given at all.
long long LeadingDecimalParam(const HttpRequest& request, const char* name, bool* present = nullptr);
void TrimString(std::string& text);

}  // namespace web
