// The CGI dispatcher in a real server, spoken to with curl, with the
// session clock in the test's hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "pages/page_router.h"
#include "tests/engine/temp_folder.h"
#include "tests/web/net/loopback_server.h"
#include "web/console/page_router.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

namespace fs = std::filesystem;

namespace {

using sockettest::Shell;

// Read by the server's client threads while the test moves it on.
std::atomic<int64_t> gNow{5000000};
// Time stands still unless a test adds to gNow. The value carries over from one test to the next
// in the same process, so tests may rely on differences only, not on the starting number.
int64_t TestClock() { return gNow.load(); }
// Reports failure without touching the buffer, as a source does that cannot deliver.
bool FailingRandom(unsigned char*, size_t) { return false; }

// Each test gets its own folder, handler and running server. Requests go out through curl and come
// back through xmllint, so a test sees what a browser would get, while handler_ gives it a direct
// look at sessions and locks.
class Dispatcher : public testing::Test {
protected:
    void SetUp() override {
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        pages::InstallPageRouter();
        ::setenv("ZEM_HARDWARE", (folder_.path() + "/hardware.json").c_str(), 1);
        // Installed before the server starts, so no client thread sees the clock being swapped
        // under it.
        web::SetSessionClock(TestClock);
        root_ = folder_.path() + "/webguiroot/";
        fs::create_directories(root_);
        handler_ = new web::WebGuiHandler(root_, 3);
        engine::UserEntry user{};
        std::strcpy(user.name, "RAID");
        std::strcpy(user.password, "pass-word");
        user.rights = 0xFFFFFFFF;
        user.flags = engine::kUserInUse;
        // The user is in place before the first request can arrive. When this assertion fails,
        // SetUp returns here and gtest skips the test body.
        ASSERT_EQ(handler_->sessionManager->UpdateUser(user, engine::kUserAdd), web::kModifyOk);
        server_.Start(handler_);
        port_ = server_.port();
    }
    void TearDown() override {
        // The server stops first: its client threads read the session clock and the random source,
        // which are put back after it.
        server_.Stop();
        web::SetSessionClock(nullptr);
        // Done after every test, though only one installs a failing source. Null brings back a
        // source that works, as the last login of that test shows.
        web::SetSessionRandomSource(nullptr);
    }
    // snprintf cuts a text that is too long for its field and still ends it with a NUL. The
    // assertion leaves only this helper, so the calling test goes on after a failure.
    void AddUser(const char* name, const char* password) {
        engine::UserEntry user{};
        std::snprintf(user.name, sizeof user.name, "%s", name);
        std::snprintf(user.password, sizeof user.password, "%s", password);
        user.rights = 0xFFFFFFFF;
        user.flags = engine::kUserInUse;
        ASSERT_EQ(handler_->sessionManager->UpdateUser(user, engine::kUserAdd), web::kModifyOk);
    }
    // The whole answer (header and body) to a GET of the path.
    std::string Raw(const std::string& path, const std::string& header = "") {
        // The path and the header stand between single quotes, so the shell passes '&' and '?' on
        // unchanged, and neither text may hold a single quote itself. The time limit turns a
        // server that hangs into a failed test.
        return Shell("curl -s -i --http1.0 --max-time 10 " + (header.empty() ? "" : "-H '" + header + "' ") +
                     "'http://127.0.0.1:" + std::to_string(port_) + path + "'");
    }
    // The XPath value in the answer to the request.
    std::string Ask(const std::string& path, const std::string& xpath, const std::string& data = "") {
        // With data curl sends a form POST, without it a GET. The answer goes through a file, and
        // each call fetches a single value, so checking two values of one page means sending the
        // request twice.
        std::string file = folder_.path() + "/answer.xml";
        Shell("curl -s --http1.0 --max-time 10 " + (data.empty() ? "" : "--data '" + data + "' ") + "-o '" + file +
            "' 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
        std::string out = Shell("xmllint --xpath '" + xpath + "' '" + file + "' 2>/dev/null");
        // xmllint ends its output with a line feed that is not part of the value.
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string Login() { return Ask("/0/login.cgi", "string(//session_id)", "func=Auth&user=RAID&pwd=pass-word"); }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the server
    // and the handler that use its files.
    testing_support::TempWindowsFolder folder_;
    std::string root_;
    int port_ = 0;
    web::WebGuiHandler* handler_ = nullptr;  // owned by the server
    sockettest::LoopbackServer server_;
};

// The limit is inclusive: 300 seconds after the login the session still answers, and after 301
// more it does not. The clock then stands 601 past the login and 301 past the last request, which
// is too late by either count.
TEST_F(Dispatcher, IdleSessionTimesOutAfterThreeHundredSeconds) {
    std::string sid = Login();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(sid.rfind("RAID_", 0), 0u) << sid;
    gNow += 300;
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, "string(//session/login)"), "yes");
    gNow += 301;
    std::string block = "concat(//session/login, \" \", //session/session_id)";
    // The page refuses the session but still repeats the id it was asked with.
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, block), "no " + sid);
    // The id has already been refused once by now. An expired session must go on giving the
    // time-out message until a logout removes it.
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, "string(//messages/message[@type=\"error\"])"),
              "Time out. Please login again.");
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, "count(/zem_morvane_page/support)"), "1") << "the login page";
    // After a logout the same id is simply unknown: no time-out message.
    Ask("/0/login.cgi?func=Logout&userid=" + sid, "string(//session/login)");
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, "count(//messages)"), "0");
    // The expired place is free again for a new login.
    EXPECT_NE(Login(), "");
    EXPECT_TRUE(fs::is_empty(handler_->PageFolder()) || !fs::exists(handler_->PageFolder()));
}

// Each refused form turns into the right name and password once the decoder has dropped characters
// or a C text has ended at its NUL. "a%3Cb" without its '<' is "ab", and "secret%00x" reads as
// "secret". Comparing only what is left would let them all in.
TEST_F(Dispatcher, LoginRefusesTextsThatAreNotWhatWasTyped) {
    AddUser("ab", "secret");
    const std::string ok = "string(//session/login)";
    struct Case {
        const char* what;
        const char* form;
        const char* login;
    } cases[] = {
        {"the name as typed", "func=Auth&user=ab&pwd=secret", "yes"},
        {"an encoded '<' dropped from the name", "func=Auth&user=a%3Cb&pwd=secret", "no"},
        {"an encoded '>' dropped from the password", "func=Auth&user=ab&pwd=sec%3Eret", "no"},
        {"a stray percent sign dropped", "func=Auth&user=ab%&pwd=secret", "no"},
        {"a NUL in the name", "func=Auth&user=ab%00x&pwd=secret", "no"},
        {"a NUL in the password", "func=Auth&user=ab&pwd=secret%00x", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ask("/0/login.cgi", ok, c.form), c.login);
        if (std::string(c.login) == "no") {
            EXPECT_EQ(Ask("/0/login.cgi", "count(//messages/message[@type=\"error\"])", c.form), "1");
        }
    }
}

// Without random bytes no session id can be made, so even the right password must end in an
// ordinary page with an error message. The session count shows that the failed login takes up no
// place, and the final login that the server recovers without a restart.
TEST_F(Dispatcher, AFailingRandomSourceAnswersTheLoginFailedPage) {
    web::SetSessionRandomSource(FailingRandom);
    const std::string form = "func=Auth&user=RAID&pwd=pass-word";
    EXPECT_EQ(Ask("/0/login.cgi", "concat(//session/login, \" \", //session/session_id)", form), "no administrator");
    // "Login failed." is 13 characters long. Whatever follows it in the message is not compared.
    EXPECT_EQ(Ask("/0/login.cgi", "substring(//messages/message[@type=\"error\"], 1, 13)", form), "Login failed.");
    EXPECT_EQ(handler_->sessionManager->SessionCount(), 0u);
    web::SetSessionRandomSource(nullptr);
    EXPECT_NE(Login(), "");
}

TEST_F(Dispatcher, NamesWithUrlCharactersLogInAndStayLoggedIn) {
    const std::string name = "a+b&c%d#e f~g";
    AddUser(name.c_str(), "pass-word");
    // The form spells the name in its encoded shape: %2B is '+', %26 is '&', %25 is '%', %23 is
    // '#', and the bare '+' is the blank.
    std::string sid = Ask("/0/login.cgi", "string(//session_id)", "func=Auth&user=a%2Bb%26c%25d%23e+f~g&pwd=pass-word");
    ASSERT_FALSE(sid.empty());
    // Links carry the id as it is: it holds nothing a URL would change.
    for (char c : sid) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
        EXPECT_TRUE(plain) << sid;
    }
    EXPECT_EQ(Ask("/0/global.cgi?userid=" + sid, "string(//session/login)"), "yes");
    // Here the id is the second parameter and has to come back unchanged, which it would not if
    // anything in it were decoded or cut.
    EXPECT_EQ(Ask("/0/global.cgi?x=1&userid=" + sid, "string(//session/session_id)"), sid);
}

// The names asked for are made up. The ending chooses the file: .log answers with the engine's
// event log and .rec with its record file. Without a session neither the status nor a single copy
// of the content may come through.
TEST_F(Dispatcher, EventLogAndRecordFileGoToAValidSessionOnly) {
    std::string sid = Login();
    ASSERT_FALSE(sid.empty());
    const std::string log = "A\t1\tE\t03/05/26 07:08:09\tsome event\r\n";
    // Nearly all of the record is NUL bytes, so an answer handled as a C text anywhere on the way
    // would come out short.
    std::string record(2048, '\0');
    record.replace(0, 4, "YRRA");
    struct Case {
        // References work whether the engine functions return a string or a reference to one,
        // because brace initialisation keeps a temporary alive as long as the array.
        const std::string& file;
        const std::string& content;
        const char* path;
    } cases[] = {{engine::EventLogFile(), log, "/0/whatever.log"}, {engine::RecordFile(), record, "/0/x.rec"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        {
            // The stream closes at the end of this block, so the content is in the file before the
            // server is asked for it.
            std::ofstream out(c.file, std::ios::binary);
            out << c.content;
        }
        std::string answer = Raw(std::string(c.path) + "?userid=" + sid);
        ASSERT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
        size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(answer.substr(body + 4), c.content);
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.content.size()) + "\r\n"), std::string::npos);
        for (const std::string& refused : {std::string("?userid=nobody"), std::string()}) {
            std::string other = Raw(std::string(c.path) + refused);
            EXPECT_EQ(other.find("200 OK"), std::string::npos) << refused;
            EXPECT_EQ(other.find(c.content), std::string::npos) << refused;
        }
    }
}

TEST_F(Dispatcher, AClientThatNeverReadsHoldsNoLockWhileItsPageWaits) {
    web::ConnectionLimits saved = web::GetConnectionLimits();
    web::ConnectionLimits limits = saved;
    // Gives a blocked send 8000 milliseconds, so that the answer is still waiting while the checks
    // below run.
    limits.sendMs = 8000;
    web::SetConnectionLimits(limits);
    std::string sid = Login();
    // A page of about a megabyte (the session block repeats the id it was
    // asked with) for a client with a tiny receive buffer that never reads.
    SOCKET stuck = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before the connect, so that the small window already applies when the connection is
    // made.
    int small = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The body has 1000007 bytes, less than the 1024001 that the request parser refuses.
    std::string body = "userid=" + std::string(1000000, 'x');
    ASSERT_TRUE(sockettest::SendAll(stuck, "POST /0/arrman.cgi HTTP/1.0\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body));
    char head[8];
    bool started = false;
    // Peeking leaves the bytes in the socket, so the client has still read nothing. Once eight
    // bytes are there, the page has been built and is on its way out. The loop gives up after
    // about 5 seconds.
    for (int i = 0; i < 500 && !started; ++i) {
        started = ::recv(stuck, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof head);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started);

    // The web lock (taken by the poll thread's events) and the response lock
    // are free while that answer waits to go out.
    for (engine::CriticalSectionHolder* lock : {&handler_->webLock, &handler_->responseLock}) {
        // Another thread takes the lock and gets a second for it. If it is late, the check fails,
        // and the future's destructor then waits until the thread is done.
        auto taken = std::async(std::launch::async, [lock] { engine::ScopedLock hold(lock); });
        EXPECT_EQ(taken.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("/0/global.cgi?userid=" + sid, "string(//session/login)"), "yes");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    closesocket(stuck);
    web::SetConnectionLimits(saved);
}

TEST_F(Dispatcher, APageRenderedForTheBrowserKeepsThePageHeaders) {
    std::string xml = Raw("/0/login.cgi");
    // The style sheet's name is taken from the server's own page, so the test can put a sheet
    // exactly where the server will look for it.
    size_t at = xml.find("href=\"", xml.find("<?xml-stylesheet"));
    ASSERT_NE(at, std::string::npos) << xml;
    at += 6;
    const std::string sheet = xml.substr(at, xml.find('"', at) - at);
    fs::create_directories(root_ + "xsl");
    // The unnamed stream closes at the end of the statement, so the sheet is complete before the
    // next request.
    std::ofstream(root_ + "xsl/" + sheet)
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body>rendered</body></html>"
           "</xsl:template></xsl:stylesheet>";
    for (const std::string& accept : {std::string(), std::string("Accept: text/html")}) {
        SCOPED_TRACE(accept);
        std::string answer = Raw("/0/login.cgi", accept);
        // The two extra characters keep the line end of the last header. Each search text begins
        // and ends with a line end, so it matches in any position after the status line.
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        // The page is rendered to HTML only for a client that names text/html. Without it the XML
        // goes out, and both must carry the same headers.
        EXPECT_EQ(answer.find("rendered") != std::string::npos, !accept.empty()) << answer;
        for (const char* line : {"\r\nCache-Control: no-store\r\n", "\r\nReferrer-Policy: no-referrer\r\n",
                                 "\r\nX-Frame-Options: DENY\r\n"})
            EXPECT_NE(head.find(line), std::string::npos) << line << head;
    }
}

// How many of the request's two locks another thread can take now.
int LocksOthersCanTake(web::WebGuiHandler& handler) {
    int free = 0;
    for (engine::CriticalSectionHolder* lock : {&handler.webLock, &handler.responseLock}) {
        // Tried from a new thread, because the caller may hold the lock itself and a critical
        // section lets its owner in again. The get waits for each try before the next one starts.
        free += std::async(std::launch::async, [lock] {
                    if (!lock->section.TryEnter()) return 0;
                    lock->section.Leave();
                    return 1;
                }).get();
    }
    return free;
}

// Written by the server's thread and read by the test. A value of -1 left at the end means that
// the page function never ran.
std::atomic<int> gFreeWhileLeft{-1};
std::atomic<int> gFreeAfter{-1};

TEST_F(Dispatcher, APageThatWaitsOnAPeerLeavesBothLocksForTheWaitOnly) {
    // The router holds plain functions, so these lambdas can capture nothing and hand their
    // results over through the two atomics.
    static const web::PageRouter router = {
        [](web::WebGuiHandler& h, int, web::HttpRequest& request, web::UserContext&) -> web::XmlPage* {
            {
                web::RequestLocksLeft left(h);
                gFreeWhileLeft = LocksOthersCanTake(h);
            }
            // The inner block has ended, so both locks must be back with this thread before it
            // goes on building the page.
            gFreeAfter = LocksOthersCanTake(h);
            return h.BuildLoginPage(request);
        },
        [](web::WebGuiHandler& h, web::HttpRequest& request) { return h.BuildLoginPage(request); }};
    std::string sid = Login();
    // Swapped in after the login, which still goes through the real router, and swapped out again
    // before the results are checked.
    web::SetPageRouter(&router);
    Ask("/0/setting.cgi?userid=" + sid, "string(//session/login)");
    pages::InstallPageRouter();
    EXPECT_EQ(gFreeWhileLeft.load(), 2);
    EXPECT_EQ(gFreeAfter.load(), 0);

    // A thread that answers no request leaves nothing, not even a lock it
    // holds for its own reasons.
    engine::ScopedLock hold(&handler_->webLock);
    {
        web::RequestLocksLeft left(*handler_);
        EXPECT_EQ(std::async(std::launch::async, [this] {
                      if (!handler_->webLock.section.TryEnter()) return false;
                      handler_->webLock.section.Leave();
                      return true;
                  }).get(),
                  false);
    }
}

}  // namespace
