// The CGI dispatcher in a real server, spoken to with curl, with the
// session clock in the test's hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "pages/page_router.h"
#include "tests/engine/temp_folder.h"
#include "tests/web/net/socket_test_util.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

namespace fs = std::filesystem;

namespace {

int64_t gNow = 5000000;
int64_t TestClock() { return gNow; }

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class Dispatcher : public testing::Test {
protected:
    void SetUp() override {
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        pages::InstallPageRouter();
        ::setenv("ZEM_HARDWARE", (folder_.path() + "/hardware.json").c_str(), 1);
        web::SetSessionClock(TestClock);
        root_ = folder_.path() + "/webguiroot/";
        fs::create_directories(root_);
        port_ = sockettest::FreePort();
        handler_ = new web::WebGuiHandler(root_, 3);
        engine::UserEntry user{};
        std::strcpy(user.name, "RAID");
        std::strcpy(user.password, "pass-word");
        user.rights = 0xFFFFFFFF;
        user.flags = engine::kUserInUse;
        ASSERT_EQ(handler_->sessionManager->UpdateUser(user, engine::kUserAdd), web::kModifyOk);
        server_ = std::make_unique<web::ThreadedServer>(new web::SocketCommAgent(port_, 0), handler_);
        server_->SetLogger(nullptr);
        accept_ = std::thread([this] { server_->Run(); });
        for (int i = 0; i < 200 && !server_->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server_->IsRunning());
    }
    void TearDown() override {
        server_->Shutdown();
        if (accept_.joinable()) accept_.join();
        server_.reset();
        web::SetSessionClock(nullptr);
    }
    // The XPath value in the answer to the request.
    std::string Ask(const std::string& path, const std::string& xpath, const std::string& data = "") {
        std::string file = folder_.path() + "/answer.xml";
        Shell("curl -s --http1.0 --max-time 10 " + (data.empty() ? "" : "--data '" + data + "' ") + "-o '" + file +
            "' 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
        std::string out = Shell("xmllint --xpath '" + xpath + "' '" + file + "' 2>/dev/null");
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string Login() { return Ask("/0/login.cgi", "string(//session_id)", "func=Auth&user=RAID&pwd=pass-word"); }

    testing_support::TempWindowsFolder folder_;
    std::string root_;
    int port_ = 0;
    web::WebGuiHandler* handler_ = nullptr;  // owned by the server
    std::unique_ptr<web::ThreadedServer> server_;
    std::thread accept_;
};

TEST_F(Dispatcher, IdleSessionTimesOutAfterThreeHundredSeconds) {
    std::string sid = Login();
    ASSERT_EQ(sid.rfind("RAID_", 0), 0u) << sid;
    gNow += 300;
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, "string(//session/login)"), "yes");
    gNow += 301;
    std::string block = "concat(//session/login, \" \", //session/session_id)";
    EXPECT_EQ(Ask("/0/arrman.cgi?userid=" + sid, block), "no " + sid);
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

}  // namespace
