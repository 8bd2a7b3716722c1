// The web handler behind the real threaded server on a loopback port, asked
// by curl and by raw sockets; the MIME table, the file kinds, the header and
// the recent-event rings in-process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/locks.h"
#include "tests/web/net/loopback_server.h"
#include "web/console/web_gui_handler.h"
#include "web/http/http_response.h"
#include "web/http/static_files.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up as a
// wrong comparison.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the missing folders and replaces what was in the file. The temporary stream is closed on
// return, so the server can read the whole content at once.
void Write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Repeatable noise: the same size and seed give the same bytes, so a test can compute an expected
// body again instead of keeping it. The multiplication wraps around in unsigned arithmetic, and
// the byte is taken from bits 16 to 23 because the low bits of such a generator repeat quickly.
// The result can hold zero bytes and line ends, which a body must carry unchanged.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

using sockettest::Shell;

// "Tue, 05 Mar 2024 14:07:09 GMT": English names, two-digit day.
bool IsHttpDate(const std::string& text) {
    // The text is read by the format and written out by it again, and must come back the same.
    // Reading alone is too lenient: "5 Mar" would be accepted, but it is written back as "05 Mar"
    // and so differs. The classic locale fixes the English names whatever the machine is set to.
    const char* format = "%a, %d %b %Y %H:%M:%S GMT";
    std::tm t{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&t, format);
    if (in.fail()) return false;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&t, format);
    return out.str() == text;
}

// The header is kept twice: headerLines holds the lines in the order sent, headers finds a value
// by name. The flag stays false until a whole answer was taken, which tells an empty answer from
// none.
struct Answer {
    std::string statusLine;
    std::vector<std::string> headerLines;
    std::map<std::string, std::string> headers;
    std::string body;
    bool complete = false;
};

// Splits one answer off the front of text; false while it is incomplete.
bool TakeAnswer(std::string& text, Answer& answer) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = text.substr(0, end);
    // Filled on the side and copied out at the end, so a call that returns false leaves both the
    // text and the caller's answer as they were.
    Answer a;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    // getline stops at the newline and leaves the carriage return in front of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    a.statusLine = line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        a.headerLines.push_back(line);
        size_t colon = line.find(": ");
        // A header may have no value, as the Content-Type of an .ico file. "Name: " gives an empty
        // value here; "Name:" without the blank is caught by the next line.
        if (colon != std::string::npos) a.headers[line.substr(0, colon)] = line.substr(colon + 2);
        else if (!line.empty() && line.back() == ':') a.headers[line.substr(0, line.size() - 1)] = "";
    }
    // A missing Content-Length makes stoul throw on the empty string, which fails the test.
    size_t length = std::stoul(a.headers["Content-Length"]);
    // The 4 is the blank line's own length. With the header ending at byte 200 and a body of 700,
    // at least 904 bytes must have arrived.
    if (text.size() < end + 4 + length) return false;
    a.body = text.substr(end + 4, length);
    a.complete = true;
    // Removes this answer alone; the start of the next one may already stand behind it when
    // requests were sent together.
    text.erase(0, end + 4 + length);
    answer = a;
    return true;
}

// One raw connection, for what curl does not let a test control: several requests in one piece, a
// request cut in two, and whether the server closed. Bytes received beyond the current answer wait
// in buffer_ for the next Read.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Small requests leave at once instead of being held back to be joined with later ones,
        // which would spoil the timings and the test with a cut request.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // After five silent seconds recv fails, so a server that does not answer fails a test
        // instead of hanging it.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const std::string& text) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would end the whole
        // test process with SIGPIPE. A partial send counts as failure.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next whole answer; false when the server closed or went quiet.
    bool Read(Answer& answer) {
        for (;;) {
            // The buffer is tried before receiving: after requests sent together the next answer
            // may be here already, and recv would wait for bytes that never come.
            if (TakeAnswer(buffer_, answer)) return true;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // True when the server closed the connection (and sent nothing more).
    bool ClosedByServer() {
        char c;
        // Bytes left from earlier reads mean the server sent more than the answers taken so far.
        if (!buffer_.empty()) return false;
        ssize_t n = ::recv(fd_, &c, 1, 0);
        // A reset counts as closed too, because the system sends one when the server closes with
        // input still unread. A timeout sets another error and gives false.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

class WebHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/zemweb-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("ZEM_WINDOWS_DIR", (dir_ + "/windows").c_str(), 1);
        ::setenv("ZEM_HARDWARE", (dir_ + "/hardware.json").c_str(), 1);
        fs::create_directories(dir_ + "/windows");
        // Ends in a slash, since names are appended to it directly here and in the tests.
        root_ = dir_ + "/webguiroot/";
        // The real error pages of the tree, beside pictures of the test's own.
        fs::create_directories(root_ + "images/HTML");
        fs::copy_file(std::string(ZEM_SOURCE_DIR) + "/webguiroot/images/HTML/fnf.html", root_ + "images/HTML/fnf.html");
        fs::copy_file(std::string(ZEM_SOURCE_DIR) + "/webguiroot/images/HTML/mna.html", root_ + "images/HTML/mna.html");
        Write(root_ + "images/logo.gif", Bytes(20000, 1));
        // 15360 bytes is also the middle one of three neighbouring sizes in the whole-file test
        // below; here the same length travels through the server.
        Write(root_ + "images/exact.png", Bytes(15360, 2));
        Write(root_ + "images/sub/a.jpg", Bytes(700, 3));
        Write(root_ + "images/favicon.ico", Bytes(300, 4));
        Write(root_ + "images/page.htm", "<html>page</html>");
        // An empty file and, below, a folder named like a picture. Both exist, and both must be
        // answered as not found.
        Write(root_ + "images/empty.gif", "");
        fs::create_directories(root_ + "images/folder.gif");
        Write(root_ + "xsl/arrman.xsl", "<?xml version=\"1.0\"?><xsl:stylesheet/>");
        // Lies outside the root, exactly two levels above images, so a request with "../../" would
        // reach it if the path were simply joined.
        Write(dir_ + "/secret.gif", "secret");

        handler_ = new web::WebGuiHandler(root_, 3);
        // The port is known once the server has started, so it is read afterwards.
        server_.Start(handler_);
        port_ = server_.port();
    }
    void TearDown() override {
        // The server stops first, so no request is still reading files while the folder is
        // removed.
        server_.Stop();
        fs::remove_all(dir_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // curl's whole answer, header and body, for one request.
    Answer Curl(const std::string& path, const std::string& options = "") {
        // Without --path-as-is curl would resolve "/../" itself and the server would never see it.
        // The options go into the command as they are and need their own quotes.
        std::string out = Shell("curl -s -i --http1.0 --path-as-is --max-time 10 " + options + " '" + Url(path) + "'");
        Answer a;
        // When curl returns nothing whole, the answer stays marked incomplete and the caller's
        // check fails.
        TakeAnswer(out, a);
        return a;
    }

    std::string dir_, root_;
    int port_ = 0;
    web::WebGuiHandler* handler_ = nullptr;  // owned by the server
    sockettest::LoopbackServer server_;
};

TEST_F(WebHandlerTest, CurlGetsFilesWithExactHeadersAndRefusals) {
    const std::string fnf = Slurp(root_ + "images/HTML/fnf.html");
    const std::string mna = Slurp(root_ + "images/HTML/mna.html");
    struct Case {
        std::string path;
        std::string options;
        std::string status;
        std::string type;
        std::string body;
        std::string connection;
    };
    const std::string ka = "-H 'Connection: Keep-Alive'";
    // Pictures are found under images and style sheets under xsl, whatever name stands in the
    // address. The icon is served with an empty type. An error answer closes the connection even
    // when the client asked to keep it. Paths that leave the root, plain or percent-encoded, and
    // those with an encoded zero byte or backslash get the same page as a missing file.
    std::vector<Case> cases = {
        {"/0/logo.gif", "", "200 OK", "image/gif", Slurp(root_ + "images/logo.gif"), "close"},
        {"/0/logo.gif", ka, "200 OK", "image/gif", Slurp(root_ + "images/logo.gif"), "Keep-Alive"},
        {"/0/exact.png", "", "200 OK", "image/png", Slurp(root_ + "images/exact.png"), "close"},
        {"/1/sub/a.jpg", "", "200 OK", "image/jpeg", Slurp(root_ + "images/sub/a.jpg"), "close"},
        {"/0/arrman.xsl", "", "200 OK", "application/xml", Slurp(root_ + "xsl/arrman.xsl"), "close"},
        {"/0/page.htm", "", "200 OK", "text/html", "<html>page</html>", "close"},
        {"/0/favicon.ico", "", "200 OK", "", Slurp(root_ + "images/favicon.ico"), "close"},
        {"/0/missing.gif", ka, "404 Resource not found", "text/html", fnf, "close"},
        {"/0/empty.gif", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/folder.gif", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/../../secret.gif", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/..%2f..%2fsecret.gif", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/%2e%2e/%2e%2e/secret.gif", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/logo.gif%00.xsl", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/sub%5ca.jpg", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/zem_anything.log", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/zem_anything.log?userid=admin_0123456789abcdef0123456789abcdef", ka, "404 Resource not found",
         "text/html", fnf, "close"},
        {"/0/zemrec.rec?userid=x", "", "404 Resource not found", "text/html", fnf, "close"},
        {"/0/logo.gif", "-X PUT", "501 Not Implemented", "text/html", mna, "close"},
        {"/0/logo.gif", "-X DELETE " + ka, "501 Not Implemented", "text/html", mna, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.options);
        Answer a = Curl(c.path, c.options);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.statusLine, "HTTP/1.0 " + c.status);
        std::vector<std::string> names;
        // The names are taken from the lines because the map would sort them, and their order is
        // part of what is checked.
        for (const std::string& line : a.headerLines) names.push_back(line.substr(0, line.find(':')));
        EXPECT_EQ(names, (std::vector<std::string>{"Date", "Server", "Accept-Ranges", "Content-Length",
                                                    "Connection", "Content-Type"}));
        // The form is checked, not the time, which the test cannot know to the second.
        EXPECT_TRUE(IsHttpDate(a.headers["Date"])) << a.headers["Date"];
        EXPECT_EQ(a.headers["Server"], "Quorvanta Morvane WebServer/0.1b");
        EXPECT_EQ(a.headers["Accept-Ranges"], "bytes");
        EXPECT_EQ(a.headers["Content-Length"], std::to_string(c.body.size()));
        EXPECT_EQ(a.headers["Connection"], c.connection);
        EXPECT_EQ(a.headers["Content-Type"], c.type);
        // Compared to a bool so that a failure does not print thousands of binary bytes.
        EXPECT_EQ(a.body == c.body, true);
    }
    // HEAD is another method too: the answer's header only, and a close.
    std::string head = Shell("curl -s -I --http1.0 --max-time 10 '" + Url("/0/logo.gif") + "'");
    // The status line has 28 characters, and the carriage return makes 29, so longer wording would
    // fail too.
    EXPECT_EQ(head.substr(0, 29), "HTTP/1.0 501 Not Implemented\r");
}

TEST_F(WebHandlerTest, KeepAliveSequencesAndPipelinedRequestsOnOneConnection) {
    const std::string logo = Slurp(root_ + "images/logo.gif");
    const std::string get = "GET /0/logo.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    // Asks to keep the connection by the header Keep-Alive alone, without Connection. The request
    // sent behind it is answered, so that is enough.
    const std::string post =
        "POST /0/arrman.xsl HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\nKeep-Alive: 300\r\n\r\na=1";
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    Answer a;
    // One by one, then three in one piece, then one cut in the middle.
    ASSERT_TRUE(c.Send(get));
    ASSERT_TRUE(c.Read(a));
    EXPECT_EQ(a.body, logo);
    // The server must hold on to what it has read beyond the first request, and must use the
    // length of 3 to see that the body ends at "a=1" and the next GET begins.
    ASSERT_TRUE(c.Send(get + post + get));
    for (const std::string& want : {logo, Slurp(root_ + "xsl/arrman.xsl"), logo}) {
        ASSERT_TRUE(c.Read(a));
        EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(a.body, want);
    }
    ASSERT_TRUE(c.Send(get.substr(0, 9)));
    // The pause lets the server read the first nine bytes, "GET /0/lo", on their own before the
    // rest arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.Send(get.substr(9)));
    ASSERT_TRUE(c.Read(a));
    EXPECT_EQ(a.body, logo);
    // A request that does not ask to keep the connection ends it.
    ASSERT_TRUE(c.Send("GET /0/logo.gif HTTP/1.0\r\n\r\n" + get));
    ASSERT_TRUE(c.Read(a));
    EXPECT_EQ(a.headers["Connection"], "close");
    // Another request was sent in the same piece, and it must go unanswered: any further byte
    // would make this false.
    EXPECT_TRUE(c.ClosedByServer());
}

// Files already answered are kept, so every way a file can change must
// show in the next answer: rewritten in place with the same length, replaced
// by a rename, grown, removed, and changed twice within one second.
TEST_F(WebHandlerTest, AFileIsAnsweredAsItIsNowAfterItChanges) {
    const std::string fnf = Slurp(root_ + "images/HTML/fnf.html");
    const std::string logo = root_ + "images/logo.gif";
    const std::string jpg = root_ + "images/sub/a.jpg";
    const std::string htm = root_ + "images/page.htm";
    // Only files left alone for a few seconds are known by their times;
    // wait until the set-up's files are, so the first answers are kept.
    auto settled = [&] {
        struct stat st{};
        ::stat(jpg.c_str(), &st);
        // The picture speaks for the other files, which were written within moments of it. Whole
        // seconds are compared, so the difference must be at least three.
        return std::time(nullptr) - st.st_ctim.tv_sec > 2;
    };
    // Waits at most about five seconds, then the assertion below decides.
    for (int i = 0; i < 100 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled());
    // The first round lets the server keep the files, the second can be answered from what it
    // kept. Both must give the bytes on disk.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Curl("/0/logo.gif").body, Slurp(logo));
        EXPECT_EQ(Curl("/0/sub/a.jpg").body, Slurp(jpg));
        EXPECT_EQ(Curl("/0/page.htm").body, "<html>page</html>");
    }
    // The expected body is a function because it has to be worked out after the change has been
    // made.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string path;
        std::string status;
        std::function<std::string()> body;
    };
    // The cases run in this order and build on each other. The fourth change follows the third at
    // once and keeps its length of 30 bytes, so neither the size nor a time in whole seconds tells
    // the two apart. The last one removes the picture that the second put in place.
    std::vector<Case> cases = {
        {"rewritten in place, same length",
         [&] {
             // Opening for both reading and writing keeps the old content, so seven bytes change
             // while the length stays 20000 and the file stays the same one.
             std::fstream f(logo, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f.write("CHANGED", 7);
         },
         "/0/logo.gif", "200 OK", [&] { return Slurp(logo); }},
        {"replaced by a rename, same length",
         [&] {
             // The rename puts a different file of the same 700 bytes under the old name.
             Write(jpg + ".new", Bytes(700, 99));
             fs::rename(jpg + ".new", jpg);
         },
         "/0/sub/a.jpg", "200 OK", [] { return Bytes(700, 99); }},
        {"grown", [&] { std::ofstream(htm, std::ios::app) << "<!-- more -->"; }, "/0/page.htm", "200 OK",
         [] { return std::string("<html>page</html><!-- more -->"); }},
        {"changed again at once", [&] { Write(htm, "<html>PAGE</html><!-- more -->"); }, "/0/page.htm", "200 OK",
         [] { return std::string("<html>PAGE</html><!-- more -->"); }},
        {"removed", [&] { fs::remove(jpg); }, "/0/sub/a.jpg", "404 Resource not found", [&] { return fnf; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Asked for right after the change, without a pause that would let times move on.
        c.change();
        Answer a = Curl(c.path);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.statusLine, "HTTP/1.0 " + c.status);
        EXPECT_EQ(a.body, c.body());
        EXPECT_EQ(a.headers["Content-Length"], std::to_string(a.body.size()));
    }
}

TEST_F(WebHandlerTest, HostileRequestsCloseTheConnectionWithoutAnAnswer) {
    const std::string form = "POST /0/a.xsl HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    // Two headers longer than the limit, one in the request line and one in a later line; three
    // lengths that are negative, followed by letters, or far too large; a POST that does not name
    // the form type; and a request line without a version. In each case the server must close and
    // send nothing.
    std::vector<std::string> cases = {
        "GET /" + std::string(web::HttpRequest::kMaxHeaderBytes + 100, 'a'),
        "GET / HTTP/1.0\r\n" + std::string(web::HttpRequest::kMaxHeaderBytes + 100, 'h'),
        form + "Content-Length: -1\r\n\r\n",
        form + "Content-Length: 12abc\r\n\r\n",
        form + "Content-Length: 999999999999\r\n\r\n",
        "POST /0/a.xsl HTTP/1.0\r\nContent-Length: 1\r\n\r\nx",
        "GET /\r\n\r\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        Client c(port_);
        ASSERT_TRUE(c.Connected());
        // The result is ignored on purpose: the server may close while the long texts are still
        // being sent, and then the send fails.
        c.Send(text);
        EXPECT_TRUE(c.ClosedByServer());
    }
    // The server still answers afterwards.
    Answer a = Curl("/0/logo.gif");
    EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
}

// Answers on a kept connection come at once, a static file as well as a
// console page, while another client has stopped reading its answers: its
// answers wait in its own send, not in anybody else's.
// The sanitizers make every answer about three times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kLatencyBoundMs = 15.0;
#else
// In milliseconds, for the time from sending a request to having its whole answer.
constexpr double kLatencyBoundMs = 5.0;
#endif

TEST_F(WebHandlerTest, KeptConnectionsAnswerQuicklyBesideAClientThatNeverReads) {
    // Must live until the end of the test: its destructor closes the socket, and then no answer
    // would be held up any more.
    Client stalled(port_);
    ASSERT_TRUE(stalled.Connected());
    std::string flood;
    // 400 answers of 20000 bytes make about 8 MB that nobody reads, meant to be more than the
    // socket buffers take, so that the server's send has to wait.
    for (int i = 0; i < 400; ++i) flood += "GET /0/logo.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    ASSERT_TRUE(stalled.Send(flood));

    Client c(port_);
    ASSERT_TRUE(c.Connected());
    for (const std::string path : {"/0/sub/a.jpg", "/0/login.cgi"}) {
        SCOPED_TRACE(path);
        const std::string get = "GET " + path + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
        Answer a;
        // Five answers outside the measurement, so that opening the connection and first reading
        // the file do not count.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(c.Send(get));
            ASSERT_TRUE(c.Read(a));
        }
        // A server held up by the stalled client is slow in every round; a
        // machine busy with other tests is seldom slow in all three.
        std::string rounds;
        bool quick = false;
        // Ends with the first quick round, so a good run measures once per path.
        for (int round = 0; round < 3 && !quick; ++round) {
            std::vector<double> ms;
            for (int i = 0; i < 20; ++i) {
                // The clock covers sending, the server's work and reading the whole body, and
                // cannot jump when the system time is changed.
                auto start = std::chrono::steady_clock::now();
                ASSERT_TRUE(c.Send(get));
                ASSERT_TRUE(c.Read(a));
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                ASSERT_EQ(a.statusLine, "HTTP/1.0 200 OK");
                ASSERT_EQ(a.headers["Connection"], "Keep-Alive");
            }
            std::sort(ms.begin(), ms.end());
            // After sorting, index 17 is the eighteenth of 20, so the two slowest answers of a
            // round may go over the bound.
            quick = ms[17] < kLatencyBoundMs;
            // Each round's figures are kept for the failure message, where they tell a steady
            // delay from a single slow one.
            rounds += " " + std::to_string(ms[17]) + " (slowest " + std::to_string(ms.back()) + ")";
        }
        EXPECT_TRUE(quick) << "90th percentile of 20 answers per round, in ms, against " << kLatencyBoundMs << ":"
                           << rounds;
    }
}

TEST(StaticFiles, KindsTypesAndSafePaths) {
    struct Kind {
        std::string path;
        int kind;
    };
    // 13 is the answer for whatever has no kind of its own. The comparison is exact, so PAGE.XML
    // gets it, and the last extension counts, so a.gif.cgi does too. Kinds are separate from
    // content types: a.html and a.jpeg have a type but fall under 13.
    for (const Kind& c : std::vector<Kind>{{"a.htm", 0},       {"a.xml", 1},   {"b/a.gif", 2},    {"a.png", 3},
                                           {"a.xsl", 4},       {"a.ico", 5},   {"a.bmp", 6},      {"a.jpg", 7},
                                           {"zem_x.log", 8},   {"a.jar", 9},   {"a.js", 10},      {"a.class", 11},
                                           {"zemrec.rec", 12}, {"PAGE.XML", 13}, {"index.html", 13}, {"a.jpeg", 13},
                                           {"a.css", 13},      {"arrman.cgi", 13}, {"", 13},      {"a.gif.cgi", 13},
                                           {"noext", 13}}) {
        EXPECT_EQ(web::ClassifyFileKind(c.path), c.kind) << c.path;
    }
    struct Type {
        std::string path, type;
    };
    // a.ico and a.jar have a kind above but no type here, which is why the icon goes out with an
    // empty Content-Type.
    for (const Type& c : std::vector<Type>{{"a.xsl", "application/xml"},
                                           {"a.log", "application/octet-stream"},
                                           {"a.html", "text/html"},
                                           {"a.jpeg", "image/jpeg"},
                                           {"a.css", "text/css"},
                                           {"a.def", "text/plain"},
                                           {"a.isa", "wwwserver/isapi"},
                                           {"a.aifc", "audio/aiff"},
                                           {"a.GIF", ""},
                                           {"a.ico", ""},
                                           {"a.rec", ""},
                                           {"a.jar", ""},
                                           {"noext", ""}}) {
        EXPECT_EQ(web::GetContentType(c.path), c.type) << c.path;
    }
    struct Safe {
        std::string path;
        bool safe;
    };
    // Two dots in a row are refused wherever they stand, even inside a name as in a..b.gif, and so
    // are a backslash, a colon, a zero byte and the empty path. The length 6 is given because the
    // string would otherwise end at its zero byte and be just "a".
    for (const Safe& c : std::vector<Safe>{{"a.gif", true},
                                           {"sub/a.gif", true},
                                           {"images/a.gif", true},
                                           {"../a.gif", false},
                                           {"a/../../b.gif", false},
                                           {"a..b.gif", false},
                                           {"a\\b.gif", false},
                                           {"c:a.gif", false},
                                           {std::string("a\0.gif", 6), false},
                                           {"", false}}) {
        EXPECT_EQ(web::IsSafeRelativePath(c.path), c.safe) << c.path;
    }
}

TEST(HttpResponse, HeaderIsExactAndFileReadsAreWhole) {
    std::string h = web::FormatResponseHeader("200 OK", 20000, true, "image/gif");
    std::string date = web::FormatHttpDate();
    // Compared as one string, so the order of the lines, the blanks and the empty line at the end
    // all count.
    EXPECT_EQ(h, "HTTP/1.0 200 OK\r\nDate: " + date +
                     "\r\nServer: Quorvanta Morvane WebServer/0.1b\r\nAccept-Ranges: bytes\r\n"
                     "Content-Length: 20000\r\nConnection: Keep-Alive\r\nContent-Type: image/gif\r\n\r\n");

    char tmpl[] = "/tmp/zemread-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // The sizes lie just below, at and just above 15360, and well beyond it, where a read in
    // pieces could lose or repeat bytes at a seam.
    for (size_t size : {size_t{1}, size_t{15359}, size_t{15360}, size_t{15361}, size_t{20000}, size_t{100000}}) {
        std::string content = Bytes(size, static_cast<unsigned>(size));
        Write(dir + "/f", content);
        web::AnswerBytes buffer;
        EXPECT_EQ(web::ReadWholeFile(dir + "/f", buffer), static_cast<int>(size));
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()) == content, true) << size;
    }
    web::AnswerBytes buffer;
    Write(dir + "/empty", "");
    // An empty file, a missing one and a folder all give 0, so the caller cannot tell them apart
    // by the result.
    EXPECT_EQ(web::ReadWholeFile(dir + "/empty", buffer), 0);
    EXPECT_EQ(web::ReadWholeFile(dir + "/missing", buffer), 0);
    EXPECT_EQ(web::ReadWholeFile(dir, buffer), 0);
    // A pipe has no size: it is read to its end, past the first buffer.
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    // 40000 bytes is more than twice 15360, so one refill is not enough.
    const std::string piped = Bytes(40000, 7);
    // Needs its own thread: opening a pipe for writing waits until somebody opens it for reading.
    // The reader sees the end when the stream closes at the end of the statement.
    std::thread writer([&] { std::ofstream(dir + "/pipe", std::ios::binary) << piped; });
    EXPECT_EQ(web::ReadWholeFile(dir + "/pipe", buffer), static_cast<int>(piped.size()));
    // Joined before the strings are compared and the folder goes, because the thread uses both by
    // reference.
    writer.join();
    EXPECT_TRUE(std::string(buffer.begin(), buffer.end()) == piped);
    fs::remove_all(dir);
}

// One overload for each record type, so both rings can be checked by the same lines.
std::string TextOf(const engine::EventRecord& r) { return r.text; }
std::string TextOf(const engine::LongEventRecord& r) { return r.text; }

template <typename Record>
Record MakeRecord(int n) {
    // Zeroed first, so fields not set here have a fixed value. The number in the text is what
    // later tells which push a record came from.
    Record r{};
    r.level = 'I';
    std::snprintf(r.text, sizeof r.text, "event %d", n);
    return r;
}

TEST(RecentEventRings, KeepTheNewestTwentyInOrder) {
    char tmpl[] = "/tmp/zemring-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    ::setenv("ZEM_WINDOWS_DIR", dir.c_str(), 1);
    ::setenv("ZEM_HARDWARE", (dir + "/hardware.json").c_str(), 1);
    // Empty, partly filled, one below, at and one above the capacity of 20, and far enough beyond
    // it to go round twice.
    for (int pushes : {0, 1, 3, 19, 20, 21, 25, 45}) {
        SCOPED_TRACE(pushes);
        web::WebGuiHandler handler(dir + "/root/", 3);
        for (int n = 1; n <= pushes; ++n) {
            handler.AddRecentEvent(MakeRecord<engine::EventRecord>(n));
            handler.AddRecentLongEvent(MakeRecord<engine::LongEventRecord>(n));
        }
        int kept = std::min(pushes, 20);
        EXPECT_EQ(handler.eventRing.Count(), kept);
        // Next is the slot for the following push: 0 again after 20 pushes and 5 after 25.
        EXPECT_EQ(handler.eventRing.Next(), pushes % 20);
        EXPECT_EQ(handler.longEventRing.Count(), kept);
        EXPECT_EQ(handler.longEventRing.Next(), pushes % 20);
        engine::EventRecord e;
        engine::LongEventRecord l;
        for (int i = 0; i < kept; ++i) {
            ASSERT_TRUE(handler.GetRecentEvent(e, i));
            // Index 0 is the oldest record kept. After 25 pushes 20 are left, so it reads "event
            // 6", and index 19 reads "event 25".
            EXPECT_EQ(TextOf(e), "event " + std::to_string(pushes - kept + 1 + i));
            ASSERT_TRUE(handler.GetRecentLongEvent(l, i));
            EXPECT_EQ(TextOf(l), "event " + std::to_string(pushes - kept + 1 + i));
        }
        // The first index past the newest and a negative one are refused. After 0 pushes this also
        // covers index 0 of an empty ring.
        EXPECT_FALSE(handler.GetRecentEvent(e, kept));
        EXPECT_FALSE(handler.GetRecentEvent(e, -1));
        EXPECT_FALSE(handler.GetRecentLongEvent(l, kept));
    }

    // Interface level 2: no long-event ring; pushes change nothing.
    web::WebGuiHandler old(dir + "/root/", 2);
    old.AddRecentLongEvent(MakeRecord<engine::LongEventRecord>(1));
    engine::LongEventRecord l;
    EXPECT_EQ(old.longEventRing.Count(), 0);
    // Even index 0 has nothing to give, although one record was pushed.
    EXPECT_FALSE(old.GetRecentLongEvent(l, 0));

    // The pushes take the web lock again inside a request that holds it.
    {
        // With a lock that one thread cannot take twice, the push below would wait for itself and
        // the test would hang. The inner block releases the lock before the record is read back.
        engine::ScopedLock request(&old.webLock);
        old.AddRecentEvent(MakeRecord<engine::EventRecord>(7));
    }
    engine::EventRecord e;
    ASSERT_TRUE(old.GetRecentEvent(e, 0));
    EXPECT_EQ(TextOf(e), "event 7");
    fs::remove_all(dir);
}

}  // namespace
