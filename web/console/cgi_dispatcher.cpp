// The front controller of the console: under the web lock it turns the page
// name and the "func" parameter into ids, logs users in and out, requires a
// live session for every other page, hands the request to the page's router,
// adds the session block and renders the page. The page is sent after the
// web lock is released: a client that reads slowly holds up neither other
// requests nor the poll thread's events.
//
// Pages are rendered in memory and sent from there, with the header a saved
// page file would get: no file of one process can be read or replaced by
// another between saving and sending, and nothing is left behind when the
// send fails or a router throws.
#include <openssl/crypto.h>

#include <atomic>
#include <memory>

#include "web/console/command_table.h"
#include "web/console/page_router.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"
#include "web/http/http_response.h"
#include "web/http/request_guard.h"
#include "web/http/static_files.h"

namespace web {

namespace {

constexpr const char* kTimeOutText = "Time out. Please login again.";
constexpr const char* kRefusedText = "Connection refused by the remote system.";
constexpr const char* kLoginFailedText =
    "Login failed. Make sure that CAPS Lock key is not accidently on, your account is not disabled, and your "
    "password is not expired.";

// The answer a page file would get from SendStaticFile: "200 OK" with the
// MIME type of the page's extension, or the not-found page when there is
// nothing to send.
HttpAnswer PageAnswer(const XmlPage& page, bool keepAlive) {
    std::string bytes = page.Render();
    if (bytes.empty()) return BuildStaticFileAnswer(std::string(), keepAlive);
    HttpAnswer answer;
    answer.header =
        FormatResponseHeader("200 OK", static_cast<int>(bytes.size()), keepAlive, GetContentType(page.GetFileName()));
    AddPageHeaders(answer.header);
    answer.body = std::make_shared<const AnswerBytes>(bytes.begin(), bytes.end());
    answer.keepAlive = keepAlive;
    answer.styleSheet = page.StyleSheetName();
    return answer;
}

}  // namespace

namespace {
std::atomic<const PageRouter*> gPageRouter{nullptr};
}  // namespace

void SetPageRouter(const PageRouter* router) { gPageRouter = router; }
const PageRouter* GetPageRouter() { return gPageRouter.load(); }

bool WebGuiHandler::HandleCgiRequest(CommClient* connection, HttpRequest& request) {
    HttpAnswer answer = BuildCgiAnswer(request);
    RenderForBrowser(request, answer);
    return SendAnswer(connection, answer);
}

HttpAnswer WebGuiHandler::BuildCgiAnswer(HttpRequest& request) {
    engine::ScopedLock lock(&webLock);
    HeldForRequest held(webLockHeld_);
    std::string sessionId = "administrator";
    bool loggedIn = true;
    bool sessionBlock = true;

    int pageId = GetCommandId(request.path);
    std::string func;
    int funcId = request.GetParam("func", func) ? GetCommandId(func) : 0;

    std::unique_ptr<XmlPage> page;
    if (pageId == kPageLogin) {
        if (funcId == kCmdAuth) {
            page.reset(HandleAuth(request, loggedIn));
            sessionBlock = !loggedIn;
        } else {
            if (funcId == kCmdLogout && request.GetParam("userid", sessionId)) sessionManager->Logout(sessionId);
            page.reset(BuildLoginPage(request));
            loggedIn = false;
        }
    } else if (!request.GetParam("userid", sessionId)) {
        page.reset(BuildLoginPage(request));
        loggedIn = false;
    } else {
        UserContext user(sessionId);
        int result = sessionManager->Check(user);
        if (result != kSessionValid) {
            page.reset(BuildLoginPage(request));
            if (result == kSessionExpired && page) page->AddMessage(kMessageError, kTimeOutText);
            loggedIn = false;
        } else {
            if (const PageRouter* router = GetPageRouter()) page.reset(router->route(*this, pageId, request, user));
        }
    }
    if (!page) {
        if (const PageRouter* router = GetPageRouter()) page.reset(router->fallback(*this, request));
    }
    if (!page) return BuildStaticFileAnswer(std::string(), false);

    if (sessionBlock) page->SetSession(loggedIn, &sessionId);
    return PageAnswer(*page, request.keepAlive != 0);
}

XmlPage* WebGuiHandler::HandleAuth(HttpRequest& request, bool& loggedIn) {
    std::string password;
    std::string user;
    request.GetParam("pwd", password);
    request.GetParam("user", user);
    auto session = std::make_unique<WebSession>(kSessionIdleSeconds);
    // A name or password that decoding shortened would be checked as
    // another text than the one typed: refused like a wrong password.
    int result = request.IsParamExact("user") && request.IsParamExact("pwd")
                     ? sessionManager->Login(user, password, session.get())
                     : kLoginFailed;
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
    request.WipeParam("pwd");

    loggedIn = false;
    XmlPage* page;
    if (result == kLoginOk) {
        loggedIn = true;
        page = RedirectAfterLogin(request);
    } else {
        page = BuildLoginPage(request);
        if (page) page->AddMessage(kMessageError, result == kLoginTooMany ? kRefusedText : kLoginFailedText);
    }
    std::string id = loggedIn ? session->context.id : std::string();
    if (page) page->SetSession(loggedIn, &id);
    // From a successful login on the manager owns the session.
    if (loggedIn) session.release();
    return page;
}

XmlPage* WebGuiHandler::BuildLoginPage(HttpRequest& /*request*/) {
    auto* page = new XmlPage(pageFolder + "login.xml");
    SetPageStyleSheet(page, "login.xsl");
    page->CreateRoot();
    page->SetTitle("Login");
    AddSupportElement(page->root);
    return page;
}

XmlPage* WebGuiHandler::RedirectAfterLogin(HttpRequest& request) {
    return BuildSkipPage(request, GetCommandName(kPageArray), "/0/global.cgi");
}

XmlPage* WebGuiHandler::BuildSkipPage(HttpRequest& /*request*/, const std::string& name, const std::string& url) {
    auto* page = new XmlPage(pageFolder + "skip.xml");
    page->AddStyleSheet("skip.xsl");
    page->CreateRoot();
    auto* skip = new (std::nothrow) PageElement("autoskip");
    if (skip) {
        LinkChild(skip, new (std::nothrow) PageElement("name", name));
        LinkChild(skip, new (std::nothrow) PageElement("url", url));
    }
    LinkChild(page->root, skip);
    return page;
}

}  // namespace web
