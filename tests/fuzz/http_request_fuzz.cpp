// Feeds the request parser a byte stream twice, whole and cut into pieces of
// at most 2048 bytes as the connection loop reads them, and requires the same
// requests out of both. The sanitizers catch every read or write out of
// bounds on the way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/http/http_request.h"

namespace {

struct Seen {
    int method;
    int controller;
    int keepAlive;
    std::string path, host, body, upload;
    bool hasUpload;
    std::string params;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Run(const uint8_t* data, size_t size, bool split, int& last) {
    std::vector<Seen> out;
    web::HttpRequest request;
    uint32_t state = 2463534242u ^ static_cast<uint32_t>(size);
    for (size_t i = 0; i < size && i < 4; ++i) state = state * 31 + data[i];
    size_t at = 0;
    last = web::HttpRequest::kNeedMore;
    for (;;) {
        int r;
        if (request.HasPendingInput()) {
            r = request.ParsePending();
        } else {
            if (at == size) break;
            size_t n = size - at;
            if (split) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                size_t piece = 1 + state % 2048;
                if (piece < n) n = piece;
            }
            r = request.Parse(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
            at += n;
        }
        last = r;
        if (request.uploadBuffer.size() > static_cast<size_t>(web::HttpRequest::kUploadBufferSize)) std::abort();
        if (r == web::HttpRequest::kNeedMore) continue;
        if (r == web::HttpRequest::kBad) break;
        Seen s{request.method, request.controllerIndex, request.keepAlive, request.path, request.host,
               request.body, request.UploadContent(), request.HasUpload(), {}};
        for (auto& [k, v] : request.parameters) s.params += k + "=" + v + "&";
        out.push_back(s);
        if (request.method == web::HttpRequest::kOtherMethod) break;
        request.Reset();
        last = web::HttpRequest::kNeedMore;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's console lines would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int lastWhole = 0, lastSplit = 0;
    std::vector<Seen> whole = Run(data, size, false, lastWhole);
    std::vector<Seen> split = Run(data, size, true, lastSplit);
    if (whole != split || lastWhole != lastSplit) std::abort();
    return 0;
}
