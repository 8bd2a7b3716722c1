// Shared pieces of the mail tests: a fresh Windows folder per test and the
// real SMTP server of tests/mail/smtp_server.py (aiosmtpd) as a child
// process on a free loopback port.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/mail/mail_settings.h"
#include "engine/mail/smtp_client.h"

namespace mailtest {

// A file that is missing or cannot be opened gives an empty string, not an error; the port wait in
// SmtpServer relies on that.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the unique name over the X characters, so the template must be a writable
        // array; path_ copies the result before the array goes out of scope.
        char tmpl[] = "/tmp/zemmail-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A port nothing listens on right now.
inline int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick an unused one; getsockname then reads back which.
    // The socket is closed before the return, so the port is free at that moment but not reserved.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Owns the child process and the write end of the pipe that serves as its standard input; Stop
// gives up both.
class SmtpServer {
public:
    // args: options of smtp_server.py (--auth, --mechanisms, --tls DIR, ...).
    SmtpServer(const std::string& folder, std::vector<std::string> args) : folder_(folder) {
        spool_ = folder + "/spool";
        std::filesystem::create_directories(spool_);
        std::string portFile = folder + "/port";
        // A port file left by an earlier server in the same folder would end the wait below at
        // once with the old port.
        std::filesystem::remove(portFile);
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZEM_SOURCE_DIR) + "/tests/mail/smtp_server.py",
                                         "--spool", spool_, "--port-file", portFile};
        argv.insert(argv.end(), args.begin(), args.end());
        int fds[2];
        // Leaves pid_ and stdin_ at -1 and port_ at 0, so Stop has nothing to do.
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            // execv wants a null-terminated array of writable pointers. They point into the
            // strings of argv, which live until the process image is replaced.
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        stdin_ = fds[1];  // closing it (also by our death) ends the server
        // The constructor does not report a timeout: if no port file turns up in 20 seconds,
        // port() stays 0.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = Slurp(portFile);
            if (!text.empty()) {
                port_ = std::atoi(text.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SmtpServer() { Stop(); }
    // Both handles go back to -1, so the destructor does nothing more after an explicit Stop.
    // waitpid blocks until the child has ended and leaves no zombie.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    int port() const { return port_; }
    const std::string& spool() const { return spool_; }

    std::vector<nlohmann::json> Messages() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(spool_)) {
            std::string n = e.path().filename().string();
            // Skips dot files and other extensions; a bare ".json" is too short to count.
            if (n.size() > 5 && n[0] != '.' && n.substr(n.size() - 5) == ".json") names.push_back(e.path().string());
        }
        // Directory order is unspecified; sorting by path makes the message order repeatable.
        std::sort(names.begin(), names.end());
        std::vector<nlohmann::json> out;
        for (auto& n : names) out.push_back(nlohmann::json::parse(Slurp(n)));
        return out;
    }
    // Waits for at least count messages and may return more. After the timeout it returns what is
    // there, so callers must check the size before indexing.
    std::vector<nlohmann::json> WaitForMessages(size_t count, int timeoutMs) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto m = Messages();
            if (m.size() >= count || std::chrono::steady_clock::now() > deadline) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    std::string folder_, spool_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// A fresh Windows folder and mail settings file for one test.
class MailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZEM_WINDOWS_DIR", dir_.path().c_str(), 1);
        ::setenv("ZEM_HARDWARE", (dir_.path() + "/hardware.json").c_str(), 1);
        engine::SetDrvSvrIniFile(dir_.path() + "/DrvSvr.ini");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("Ctl1");
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        engine::SmtpTimeouts t;
        t.recvMs = 5000;
        t.sendMs = 5000;
        t.connectMs = 5000;
        t.handshakeMs = 5000;
        engine::SetSmtpTimeouts(t);
    }
    void TearDown() override {
        // The certificate variable below is not set in SetUp; clearing it here keeps a test that
        // sets it from affecting the next.
        engine::SetDrvSvrIniFile("");
        ::unsetenv("SSL_CERT_FILE");
    }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

    static engine::MailServerSettings Settings(int port, const char* user = "", const char* password = "",
                                               bool tls = false, const char* server = "127.0.0.1") {
        // Zero-filled first, so flags start empty. snprintf cuts strings that are too long and
        // still terminates them.
        engine::MailServerSettings s{};
        std::snprintf(s.server, sizeof s.server, "%s", server);
        s.port = static_cast<uint16_t>(port);
        s.tls = tls ? 1 : 0;
        std::snprintf(s.user, sizeof s.user, "%s", user);
        // An empty user leaves the login flag off, even when a password is given.
        if (*user) s.flags |= engine::kMailFlagLogin;
        std::snprintf(s.password, sizeof s.password, "%s", password);
        std::snprintf(s.from, sizeof s.from, "%s", "raid@example.test");
        return s;
    }
    static engine::MailRecipient Recipient(const char* address, const char* name, uint32_t levels) {
        engine::MailRecipient r{};
        std::snprintf(r.address, sizeof r.address, "%s", address);
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.flags = levels | engine::kRecipientInUse;
        return r;
    }
    static engine::EventRecord Event(char level, const char* text) {
        engine::EventRecord e{};
        e.level = level;
        std::snprintf(e.text, sizeof e.text, "%s", text);
        return e;
    }

    TempFolder dir_;
};

}  // namespace mailtest
