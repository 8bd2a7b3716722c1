/*
 * Feeds request texts to web::HttpRequest and compares everything it parsed with what is expected.
 * Most parser tests go through Feed, which cuts a stream into pieces and collects each complete
 * request as a Parsed inside an Outcome; streams are fed whole and again with cuts, and the
 * outcomes must match. Other tests call the parameter, header and number helpers directly with
 * tables of input and result. The upload tests parse a multipart request and then have its content
 * written into a temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "web/http/http_request.h"

namespace {

using web::HttpRequest;

// What one request parsed into, in a form that compares whole.
struct Parsed {
    // The numbers start at -1, which no expected request uses, so a field that is forgotten in an
    // expected value shows up as a difference.
    int method = -1;
    int controller = -1;
    std::string path;
    std::map<std::string, std::string> params;
    int keepAlive = -1;
    std::string host;
    std::string body;
    // Kept apart from the content, because an upload with an empty file differs from no upload at
    // all.
    bool hasUpload = false;
    std::string upload;
    // Compares every member, so a new field counts at once. The printing below has to be extended
    // by hand.
    bool operator==(const Parsed&) const = default;
};

struct Outcome {
    std::vector<Parsed> requests;
    // The tables below write this as a number: 1 is kNeedMore, with everything read and the
    // connection open, and 0 is a complete request that ended the feed.
    int last = HttpRequest::kNeedMore;  // the result that ended the feed
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print a readable difference. Of an upload only the size is shown, since the content
// can be long or binary.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "last=" << o.last << " requests=" << o.requests.size();
    for (const Parsed& p : o.requests) {
        out << " [m=" << p.method << " c=" << p.controller << " path=" << p.path << " ka=" << p.keepAlive
            << " host=" << p.host << " body=" << p.body << " upload=" << p.hasUpload << ":" << p.upload.size()
            << " params=";
        for (auto& [k, v] : p.params) out << k << "=" << v << ";";
        out << "]";
    }
    return out;
}

// Drives a request record the way the connection loop does: pieces in,
// every complete request taken out and the record reset, a bad request or
// another method ends the connection.
Outcome Feed(const std::string& stream, const std::vector<size_t>& cuts) {
    // The cuts are rising offsets into the stream. With 10 bytes and a cut at 4 the pieces are
    // bytes 0 to 3 and 4 to 9; with no cuts the whole stream is one piece.
    Outcome out;
    HttpRequest request;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    size_t next = 0;
    for (;;) {
        int r;
        // Bytes left over from the last piece come before new ones. This is how several requests
        // in one piece all come out, in their order.
        if (request.HasPendingInput()) {
            r = request.ParsePending();
        } else {
            if (next == ends.size()) break;
            size_t end = ends[next++];
            r = request.Parse(stream.data() + at, static_cast<int>(end - at));
            at = end;
        }
        out.last = r;
        // ParsePending must leave nothing pending when it asks for more, or this loop would never
        // reach the next piece.
        if (r == HttpRequest::kNeedMore) continue;
        // A bad request is not recorded, so the outcome holds only the requests before it, with
        // kBad as the last result.
        if (r == HttpRequest::kBad) break;
        Parsed p;
        p.method = request.method;
        p.controller = request.controllerIndex;
        p.path = request.path;
        p.params = request.parameters;
        p.keepAlive = request.keepAlive;
        p.host = request.host;
        p.body = request.body;
        p.hasUpload = request.HasUpload();
        p.upload = request.UploadContent();
        out.requests.push_back(p);
        // Leaves before the reset, so the last result stays kComplete and the rest of the stream
        // is not parsed.
        if (request.method == HttpRequest::kOtherMethod) break;
        // Reset clears the request but has to keep the bytes behind it, which the next round asks
        // for.
        request.Reset();
        out.last = HttpRequest::kNeedMore;
    }
    return out;
}

// The parse of a stream must not depend on how the network cut it.
void ExpectSameAtEverySplit(const std::string& stream, const Outcome& whole) {
    // Starts at 1 and stops before the end, so neither piece is empty. The stream is parsed again
    // for each of its bytes, so this suits short streams only.
    for (size_t i = 1; i < stream.size(); ++i) {
        Outcome split = Feed(stream, {i});
        ASSERT_EQ(split, whole) << "split at " << i;
    }
    // And a piece a byte, the hardest way a peer can send.
    std::vector<size_t> bytes;
    for (size_t i = 1; i < stream.size(); ++i) bytes.push_back(i);
    ASSERT_EQ(Feed(stream, bytes), whole) << "one byte at a time";
}

std::string Multipart(const std::string& query, const std::string& content, const std::string& extraHead = "") {
    // The delimiter in the body is two dashes followed by the boundary from the header: "---xyz"
    // there becomes "-----xyz" here.
    std::string body = "-----xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n-----xyz--\r\n";
    return "POST /1/flash.cgi" + query + " HTTP/1.0\r\n" + extraHead +
           "Content-Type: multipart/form-data; boundary=---xyz\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The controller is given apart from the path, because the parser cuts the one-digit prefix off:
// "/3/images/a.gif" becomes controller 3 and "/images/a.gif".
Parsed Get(const std::string& path, std::map<std::string, std::string> params = {}, int controller = 0,
           int keepAlive = 0, std::string host = "") {
    Parsed p;
    p.method = 0;
    p.controller = controller;
    p.path = path;
    p.params = std::move(params);
    p.keepAlive = keepAlive;
    p.host = std::move(host);
    return p;
}

TEST(HttpRequestParse, StreamsParseTheSameAtEverySplit) {
    Parsed post;
    post.method = 1;
    post.controller = 2;
    post.path = "/arrman.cgi";
    // Parameters from the query and from the form body end up in one map: func comes from the
    // query, a and b from the body.
    post.params = {{"a", "1"}, {"b", "2"}, {"func", "Create"}};
    post.keepAlive = 1;
    post.body = "a=1&b=2";

    Parsed upload;
    upload.method = 1;
    upload.controller = 1;
    upload.path = "/flash.cgi";
    upload.params = {{"ControlId", "ctl_2"}};
    upload.keepAlive = 1;
    upload.hasUpload = true;
    // The length is given because the content holds a NUL. The line end and two dashes in it look
    // like the start of a delimiter and must not end the part.
    upload.upload = std::string("\x01\x02\r\n--not-the-boundary\0z", 24);

    // For any method but GET and POST, only the method is expected to be filled in usefully: path,
    // parameters and host stay empty.
    Parsed other;
    other.method = 2;
    other.controller = 0;
    other.keepAlive = 0;

    // This request keeps its connection through a Keep-Alive header, the others through
    // "Connection: Keep-Alive". Both have to count.
    const std::string postText =
        "POST /2/arrman.cgi?func=Create HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 7\r\nKeep-Alive: 300\r\n\r\na=1&b=2";
    const std::string ka = "Connection: Keep-Alive\r\n";

    struct Case {
        const char* name;
        std::string stream;
        Outcome expected;
    };
    // Only a single digit counts as a controller prefix, so "/12/" and "/a/" stay in the path with
    // controller 0. The two unfinished streams must yield no request and no error, since the rest
    // may still arrive.
    std::vector<Case> cases = {
        {"plain get", "GET /0/global.cgi?userid=admin_1a&x=1 HTTP/1.0\r\n\r\n",
         {{Get("/global.cgi", {{"userid", "admin_1a"}, {"x", "1"}})}, 1}},
        {"host and keep-alive", "GET /3/images/a%20b.gif HTTP/1.0\r\nHost: box:7402\r\n" + ka + "\r\n",
         {{Get("/images/a b.gif", {}, 3, 1, "box:7402")}, 1}},
        {"two-digit prefix is a path", "GET /12/page.cgi HTTP/1.0\r\n\r\n", {{Get("/12/page.cgi")}, 1}},
        {"letter prefix is a path", "GET /a/page.cgi HTTP/1.0\r\n\r\n", {{Get("/a/page.cgi")}, 1}},
        {"lower-case keep-alive is not keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         {{Get("/")}, 1}},
        {"post keeps its controller", postText, {{post}, 1}},
        {"keep-alive sequence in one stream",
         "GET /0/a.gif HTTP/1.0\r\n" + ka + "\r\n" + postText + "GET /4/b.xsl?p=%3Cq%3E HTTP/1.0\r\n\r\n",
         {{Get("/a.gif", {}, 0, 1), post, Get("/b.xsl", {{"p", "q"}}, 4)}, 1}},
        {"upload then a get", Multipart("?ControlId=ctl_2", upload.upload, ka) + "GET /0/x.cgi HTTP/1.0\r\n\r\n",
         {{upload, Get("/x.cgi")}, 1}},
        {"other method ends the connection", "HEAD /0/a.gif HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n",
         {{other}, 0}},
        {"unfinished request waits", "GET /0/a.gif HTTP/1.0\r\nHost: x\r\n", {{}, 1}},
        {"unfinished body waits", postText.substr(0, postText.size() - 1), {{}, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The uncut parse is checked against the table first and then serves as the measure for
        // all the cuts.
        Outcome whole = Feed(c.stream, {});
        EXPECT_EQ(whole, c.expected);
        ExpectSameAtEverySplit(c.stream, whole);
    }
}

TEST(HttpRequestParse, HostileInputIsRefusedWithoutState) {
    // Ends without a length and without the blank line, so that each case can add its own.
    const std::string formHead = "POST /0/a.cgi HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string stream;
    };
    // The lengths need care: 1024001 is just too much, and a value of twenty digits must be
    // refused, not wrapped into a small number that looks allowed. A blank inside a header must
    // not pass for the second blank of the request line.
    std::vector<Case> cases = {
        {"endless request line", "GET /" + std::string(HttpRequest::kMaxHeaderBytes + 10, 'a')},
        {"endless method", std::string(HttpRequest::kMaxHeaderBytes + 10, 'G')},
        {"endless headers", "GET / HTTP/1.0\r\n" + std::string(HttpRequest::kMaxHeaderBytes, 'h') + "\r\n\r\n"},
        {"no second blank", "GET /\r\n\r\n"},
        {"second blank only in a header", "GET /x\r\nHost: a b\r\n\r\n"},
        {"post without type", "POST /0/a.cgi HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1"},
        {"post without length", formHead + "\r\na=1"},
        {"negative length", formHead + "Content-Length: -5\r\n\r\na=1"},
        {"length not a number", formHead + "Content-Length: 7x\r\n\r\na=1"},
        {"empty length", formHead + "Content-Length: \r\n\r\na=1"},
        {"length beyond the limit", formHead + "Content-Length: 1024001\r\n\r\na=1"},
        {"length beyond 32 bits", formHead + "Content-Length: 99999999999999999999\r\n\r\na=1"},
        {"upload beyond what is read and dropped",
         "POST /0/a.cgi HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=bb\r\nContent-Length: " +
             std::to_string(HttpRequest::kMaxUploadBytes + 1) + "\r\n\r\n--bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome whole = Feed(c.stream, {});
        EXPECT_EQ(whole.last, HttpRequest::kBad);
        EXPECT_TRUE(whole.requests.empty());
        // Refusals must not depend on the cut either; huge cases are cut
        // at a few places only.
        for (size_t i : {size_t{1}, size_t{5}, c.stream.size() / 2, c.stream.size() - 1}) {
            // Leaves out cuts that would make an empty piece, for streams too short for the fixed
            // positions.
            if (i == 0 || i >= c.stream.size()) continue;
            EXPECT_EQ(Feed(c.stream, {i}), whole) << "split at " << i;
        }
    }
}

// A broken part costs only the upload. The request itself still completes, so every case yields
// exactly one.
TEST(HttpRequestParse, BrokenMultipartKeepsNothingOrAnEmptyPart) {
    auto post = [](const std::string& body) {
        return "POST /0/flash.cgi?ControlId=ctl_1 HTTP/1.0\r\nContent-Type: multipart/form-data; "
               "boundary=bb\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        std::string body;
        bool kept;
        std::string content;
    };
    // The line end before a delimiter does not belong to the content. With just "Q" between the
    // part headers and the delimiter, taking off those two bytes would give a length of -1; the
    // result has to be an empty part instead. Of two file parts the first one is kept.
    std::vector<Case> cases = {
        {"no file part", "--bb\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--bb--", false, ""},
        {"part headers never end", "--bb\r\nfilename=\"x\"\r\nrest", false, ""},
        {"no closing boundary", "--bb\r\nfilename=\"x\"\r\n\r\ncontent", false, ""},
        {"boundary right after the part headers", "--bb\r\nfilename=\"x\"\r\n\r\n--bb--", true, ""},
        {"boundary one byte after", "--bb\r\nfilename=\"x\"\r\n\r\nQ--bb--", true, ""},
        {"first file part only", "--bb\r\nfilename=\"x\"\r\n\r\none\r\n--bb\r\nfilename=\"y\"\r\n\r\ntwo\r\n--bb--",
         true, "one"},
        {"empty body", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = post(c.body);
        Outcome whole = Feed(stream, {});
        ASSERT_EQ(whole.requests.size(), 1u) << whole;
        EXPECT_EQ(whole.requests[0].hasUpload, c.kept);
        EXPECT_EQ(whole.requests[0].upload, c.content);
        ExpectSameAtEverySplit(stream, whole);
    }
}

TEST(HttpRequestParse, UploadBeyondTheBufferIsCountedButNotKept) {
    // The body fits the limit, but with the request line and headers the
    // request is longer than the buffer: the part's end lies beyond what was
    // kept, so nothing is kept, and the request still completes.
    std::string content(HttpRequest::kUploadBufferSize - 150, 'z');
    std::string stream = Multipart("?ControlId=ctl_0", content) + "GET /0/next.cgi HTTP/1.0\r\n\r\n";
    std::vector<size_t> cuts;
    for (size_t at = 2048; at < stream.size(); at += 2048) cuts.push_back(at);
    Outcome o = Feed(stream, cuts);
    ASSERT_EQ(o.requests.size(), 2u) << o;
    EXPECT_FALSE(o.requests[0].hasUpload);
    // The next request parses only if the dropped upload was counted to the exact byte: one too
    // many or too few would spoil its first line.
    EXPECT_EQ(o.requests[1].path, "/next.cgi");

    // A content longer than the buffer is read to its end, and none of it
    // is kept, even a first part that would fit.
    std::string big = "--" + std::string("bnd") + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n"
                      "small\r\n--bnd\r\nContent-Disposition: form-data; name=\"g\"; filename=\"b\"\r\n\r\n" +
                      std::string(2 * HttpRequest::kUploadBufferSize, 'q') + "\r\n--bnd--\r\n";
    std::string oversized = "POST /0/devman.cgi?ControlId=ctl_0 HTTP/1.0\r\nContent-Type: multipart/form-data; "
                            "boundary=bnd\r\nContent-Length: " +
                            std::to_string(big.size()) + "\r\n\r\n" + big + "GET /0/after.cgi HTTP/1.0\r\n\r\n";
    cuts.clear();
    for (size_t at = 2048; at < oversized.size(); at += 2048) cuts.push_back(at);
    Outcome dropped = Feed(oversized, cuts);
    ASSERT_EQ(dropped.requests.size(), 2u) << dropped;
    EXPECT_FALSE(dropped.requests[0].hasUpload);
    EXPECT_EQ(dropped.requests[1].path, "/after.cgi");

    // The counterpart: an upload that fits is kept whole, even when cuts fall inside its content.
    std::string fits(100000, 'k');
    Outcome ok = Feed(Multipart("?ControlId=ctl_0", fits), {1000, 5000, 70000});
    ASSERT_EQ(ok.requests.size(), 1u);
    EXPECT_EQ(ok.requests[0].upload, fits);
}

TEST(HttpRequestParse, ConsoleLineShowsTargetWithSecretsMasked) {
    struct Case {
        std::string target;
        std::string line;  // empty: no line
    };
    // The controller prefix is left out of the line. Names are decoded before they are compared,
    // so "smtp%5Fpass" is masked, yet printed as it was sent. Raw control bytes are dropped while
    // encoded ones stay encoded, so a target cannot steer the terminal. A target with the "/12/"
    // prefix prints nothing.
    std::vector<Case> cases = {
        {"/0/global.cgi?userid=admin_1a&x=1", "/global.cgi?userid=***&x=1\n"},
        {"/1/login.cgi?func=Auth&user=admin&pwd=s3cret", "/login.cgi?func=Auth&user=admin&pwd=***\n"},
        {"/0/setting.cgi?password=a&confirm=a&passdd=b&smtp%5Fpass=c&n=1",
         "/setting.cgi?password=***&confirm=***&passdd=***&smtp%5Fpass=***&n=1\n"},
        {"/0/x.cgi?a=%1b%5b2J\x01", "/x.cgi?a=%1b%5b2J\n"},
        {"/12/page.cgi?pwd=x", ""},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        std::string text = "GET " + c.target + " HTTP/1.0\r\n\r\n";
        testing::internal::CaptureStdout();
        // The first ten bytes end in the middle of the target. The captured text is compared
        // whole, so a line printed too early or twice would fail.
        EXPECT_EQ(request.Parse(text.data(), 10), HttpRequest::kNeedMore);
        EXPECT_EQ(request.Parse(text.data() + 10, static_cast<int>(text.size() - 10)), HttpRequest::kComplete);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.target;
    }
}

TEST(HttpRequestParse, ParamsAndDecoding) {
    HttpRequest r;
    // The second x replaces the first, "flag" without '=' is not stored, "=3" is stored under the
    // empty name, and the empty piece between "&&" is skipped. Names are decoded like values, so
    // "n%61me" is "name".
    r.ParseParams("x=1&x=2&flag&=3&&n%61me=v%2Bw+z");
    std::map<std::string, std::string> want = {{"x", "2"}, {"", "3"}, {"name", "v+w z"}};
    EXPECT_EQ(r.parameters, want);
    std::string v = "keep";
    // A missing parameter leaves the caller's text alone, so a default can be set beforehand.
    EXPECT_FALSE(r.GetParam("flag", v));
    EXPECT_EQ(v, "keep");
    EXPECT_TRUE(r.GetParam("x", v));
    EXPECT_EQ(v, "2");

    struct Case {
        std::string in, out;
        bool dropped;
    };
    // Only encoded angle brackets are dropped; a raw '<' stays. An escape that cannot be read
    // loses just its percent sign: "%zz%4" becomes "zz4".
    for (const Case& c : std::vector<Case>{{"a+b%3Cc%3E%2", "a bc2", true},
                                           {"<b>", "<b>", false},
                                           {"%zz%4", "zz4", true},
                                           {"..%2f..%2Fx", "../../x", false},
                                           {"%", "", true},
                                           {"%3c", "", true},
                                           {"%41%42", "AB", false}}) {
        std::string s = c.in;
        web::DecodeUrl(s);
        EXPECT_EQ(s, c.out) << c.in;
        // Starts as the wrong answer, so DecodeUrl has to write the flag in both cases.
        bool dropped = !c.dropped;
        s = c.in;
        web::DecodeUrl(s, &dropped);
        EXPECT_EQ(dropped, c.dropped) << c.in;
    }

    // A parameter whose name or value lost characters is told apart; a
    // later exact pair of the same name replaces it.
    HttpRequest p;
    // "pw%3Ed" loses its '>' and becomes "pwd", which replaces the exact pwd=ok and marks the name
    // as not exact. For n the later, damaged value counts.
    p.ParseParams("user=a%3Cb&pwd=ok&pw%3Ed=x&n=1&n=%");
    EXPECT_FALSE(p.IsParamExact("user"));
    EXPECT_FALSE(p.IsParamExact("pwd"));
    EXPECT_FALSE(p.IsParamExact("n"));
    // A second call adds to the parameters already there and does not clear them.
    p.ParseParams("pwd=again");
    EXPECT_TRUE(p.IsParamExact("pwd"));
    // A name that was never sent lost nothing and so counts as exact. GetExactParam still returns
    // false for it, as there is no value to give.
    EXPECT_TRUE(p.IsParamExact("absent"));
    // A decoded NUL would cut the text where it is read as a C text.
    p.ParseParams("name=Nul%00Cut&plain=Nul");
    std::string exact = "kept";
    EXPECT_FALSE(p.IsParamExact("name"));
    EXPECT_FALSE(p.GetExactParam("name", exact));
    EXPECT_FALSE(p.GetExactParam("absent", exact));
    EXPECT_EQ(exact, "kept");
    EXPECT_TRUE(p.GetExactParam("plain", exact));
    EXPECT_EQ(exact, "Nul");

    std::string value;
    // The last header has no line end, so its value may be cut short, and GetHeader must not
    // return it. Header names are compared with their case.
    std::string block = "GET / HTTP/1.0\r\nHost: a\r\nX-Cut: b";
    EXPECT_TRUE(HttpRequest::GetHeader(block, "Host", value));
    EXPECT_EQ(value, "a");
    EXPECT_FALSE(HttpRequest::GetHeader(block, "X-Cut", value));
    EXPECT_FALSE(HttpRequest::GetHeader(block, "host", value));
}

TEST(HttpRequestParse, AcceptLinesAreJoinedWhateverTheirCase) {
    struct Case {
        const char* headers;
        const char* accept;
    };
    const Case cases[] = {
        {"Accept: text/html,*/*;q=0.8\r\n", "text/html,*/*;q=0.8"},
        {"accept: text/html\r\nACCEPT: application/xml\r\n", "text/html,application/xml"},
        {"Accept-Language: en\r\n", ""},
        {"", ""},
    };
    HttpRequest request;
    for (const Case& c : cases) {
        // One record serves all cases, so Reset has to clear the Accept text. Otherwise the third
        // case would still see the second one's.
        request.Reset();
        std::string text = std::string("GET /0/arrman.cgi HTTP/1.0\r\n") + c.headers + "\r\n";
        ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), HttpRequest::kComplete) << c.headers;
        EXPECT_EQ(request.accept, c.accept) << c.headers;
    }
}

TEST(HttpRequestNumbers, ConversionTable) {
    struct Hex {
        std::string text;
        int value;
    };
    // Eight digits fill the 32 bits, so "ffffffff" is -1 as a signed int. Anything larger gives 0
    // and not its low bits: "1001000002" would otherwise become 0x01000002. Leading zeros do not
    // count as too long.
    for (const Hex& c : std::vector<Hex>{{"", 0}, {"1f", 31}, {"1F", 31}, {"1G", 0}, {"ffffffff", -1},
                                         {"100000000", 0}, {"-1", 0}, {"1001000002", 0}, {"100010001", 0},
                                         {"0000000001", 1}, {"ffffffffffffffff1", 0}}) {
        EXPECT_EQ(web::ParseHexInt(c.text), c.value) << c.text;
    }
    // The number starts after the last underscore: "a_b_10" is hex 10, which is 16. Without an
    // underscore there is no id and the result is 0.
    for (const Hex& c : std::vector<Hex>{{"disk_1F", 31}, {"a_b_10", 16}, {"10", 0}, {"arr_", 0}, {"x_1z", 0},
                                         {"arr_101000001", 0}, {"disk_0123456789abcdef", 0}}) {
        EXPECT_EQ(web::ParseHexId(c.text), c.value) << c.text;
    }
    struct Index {
        std::string text;
        bool read;
        uint32_t value;
    };
    // Unlike ParseHexId, this tells id 0 from a text that cannot be read: "con_0" returns true
    // with 0, while "con_x" returns false and leaves the 77 in place.
    for (const Index& c : std::vector<Index>{{"con_0", true, 0}, {"con_1f", true, 31}, {"con_000", true, 0},
                                             {"con_100000000", false, 0}, {"con_x", false, 0}, {"con_", false, 0},
                                             {"0", false, 0}}) {
        uint32_t value = 77;
        EXPECT_EQ(web::ReadHexId(c.text, value), c.read) << c.text;
        EXPECT_EQ(value, c.read ? c.value : 77u) << c.text;
    }
    struct Dec {
        std::string text;
        uint64_t value;
    };
    // The largest 64-bit value is accepted and the next one gives 0. The text ending in 2616 is
    // 1000 above 2 to the power of 64, so a sum that wrapped would show up as 1000.
    for (const Dec& c : std::vector<Dec>{{"", 0},
                                         {"12a", 0},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", 0},
                                         {"18446744073709552616", 0},
                                         {"99999999999999999999999", 0},
                                         {"007", 7}}) {
        EXPECT_EQ(web::ParseDecimalUInt64(c.text), c.value) << c.text;
    }
    struct Leading {
        std::string text;
        bool number;
        long long value;
    };
    // Blanks before the number and text after it are ignored. ReadLeadingDecimal refuses
    // 4294967296, which no int can hold, whereas LeadingDecimalParam still returns it, and stops
    // at LLONG_MAX for longer numbers. The value column belongs to LeadingDecimalParam.
    for (const Leading& c : std::vector<Leading>{{"50", true, 50},
                                                 {" 7x", true, 7},
                                                 {"-3", true, -3},
                                                 {"", false, 0},
                                                 {"x", false, 0},
                                                 {"2147483647", true, 2147483647},
                                                 {"4294967296", false, 4294967296LL},
                                                 {"18446744073709552616", false, LLONG_MAX}}) {
        HttpRequest r;
        r.parameters["v"] = c.text;
        long long value = -99;
        EXPECT_EQ(web::ReadLeadingDecimal(r, "v", value), c.number) << c.text;
        EXPECT_EQ(web::LeadingDecimalParam(r, "v"), c.value) << c.text;
        if (!c.number) {
            EXPECT_EQ(value, -99) << c.text;
        }
    }
    struct Trim {
        std::string in, out;
    };
    // Blanks and line ends go from both ends, but tabs and blanks inside the text stay.
    for (const Trim& c : std::vector<Trim>{{" a b \r\n", "a b"}, {"\ta\t", "\ta\t"}, {" \r\n", ""}, {"", ""}}) {
        std::string s = c.in;
        web::TrimString(s);
        EXPECT_EQ(s, c.out);
    }
}

// Gives each test a new folder for written uploads, so a listing of that folder shows exactly what
// WriteUpload left there.
class HttpUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be an array and not a
        // literal.
        char tmpl[] = "/tmp/zemhttp-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
        prefix_ = dir_ + "/zembios.bin";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_, prefix_;
};

TEST_F(HttpUploadTest, UploadIsWrittenOnlyWhenAskedAndUnderItsControllerNumber) {
    struct Case {
        std::string query;
        std::string file;  // empty: nothing may be written
    };
    // The file name is the prefix plus the controller number in decimal: "c_a" is hex a and gives
    // "zembios.bin10". ControlId goes before EnclosureId, and an EnclosureId alone writes for
    // controller 0, whatever its value.
    std::vector<Case> cases = {
        {"?ControlId=ctl_2", "zembios.bin2"},
        {"?EnclosureId=5", "zembios.bin0"},
        {"?ControlId=c_a&EnclosureId=5", "zembios.bin10"},
        {"?other=1", ""},
        // An id that cannot be read is no controller, not controller 0.
        {"?ControlId=con_zz&EnclosureId=5", ""},
        {"?ControlId=ctl_100000000", ""},
        {"?ControlId=ctl_", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The folder is made anew for each case, so a file from the one before cannot stand in for
        // a missing write.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::string stream = Multipart(c.query, "IMAGE");
        HttpRequest r;
        ASSERT_EQ(r.Parse(stream.data(), static_cast<int>(stream.size())), HttpRequest::kComplete);
        ASSERT_TRUE(r.HasUpload());
        EXPECT_TRUE(Files().empty()) << "parsing alone wrote a file";
        // The result has to agree with the folder: true only when a file was written.
        EXPECT_EQ(r.WriteUpload(prefix_), !c.file.empty());
        if (c.file.empty()) {
            EXPECT_TRUE(Files().empty());
        } else {
            EXPECT_EQ(Files(), std::vector<std::string>{c.file});
            EXPECT_EQ(Slurp(dir_ + "/" + c.file), "IMAGE");
        }
    }
    // An unwritable place leaves nothing behind and says so.
    HttpRequest r;
    std::string stream = Multipart("?ControlId=ctl_1", "IMAGE");
    ASSERT_EQ(r.Parse(stream.data(), static_cast<int>(stream.size())), HttpRequest::kComplete);
    // The upload and its id are fine here, so only the missing folder can make the write fail.
    EXPECT_FALSE(r.WriteUpload(dir_ + "/missing/zembios.bin"));
}

}  // namespace
