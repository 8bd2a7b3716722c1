#include "web/console/web_gui_handler.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/base/data_paths.h"
#include "engine/model/raid_system.h"
#include "platform/os/folders.h"
#include "web/console/session_manager.h"
#include "web/http/http_response.h"
#include "web/http/request_guard.h"
#include "web/http/static_files.h"
#include "web/render/page_renderer.h"

namespace web {

thread_local bool WebGuiHandler::responseLockHeld_ = false;
thread_local bool WebGuiHandler::webLockHeld_ = false;

RequestLocksLeft::RequestLocksLeft(WebGuiHandler& handler) {
    // Left in the reverse order of taking: the web lock first.
    if (WebGuiHandler::webLockHeld_) web_.emplace(&handler.webLock);
    if (WebGuiHandler::responseLockHeld_) response_.emplace(&handler.responseLock);
}

RequestLocksLeft::~RequestLocksLeft() = default;

// An empty path or an existing folder is left alone.
void EnsureDirectory(const std::string& path) {
    if (path.empty() || os::FolderExists(path)) return;
    os::CreateFolders(path);
}

WebGuiHandler::WebGuiHandler()
    : webRoot(os::GetProgramFolder() + "webguiroot/"),
      longEventRing(engine::RaidSystem::Instance()->apiLevel > 2),
      webLock(engine::gWebLock) {
    Construct();
}

// Root must end in "/", as folder names are appended directly: "/srv/gui/" gives
// "/srv/gui/images/". An apiLevel of 2 or less leaves the long event ring without storage, so it
// keeps nothing.
WebGuiHandler::WebGuiHandler(const std::string& root, int apiLevel)
    : webRoot(root), longEventRing(apiLevel > 2), webLock(engine::gWebLock) {
    Construct();
}

void WebGuiHandler::Construct() {
    sessionManager = new SessionManager(new UsersFileStore, kSessionLimit, false);
    EnsureDirectory(webRoot);
    // The system's temporary folder, as a service sees it: "Temp" in the
    // Windows folder. Without one, a folder of the web root.
    std::string windows = os::GetWindowsFolder();
    pageFolder = windows.empty() ? webRoot + "temp/" : windows + "/Temp/";
    EnsureDirectory(pageFolder);
    SetErrorPageFolder(webRoot + "images/");
    const char* render = std::getenv("ZEM_RENDER");
    if (!render || std::strcmp(render, "browser") != 0) styleSheets = std::make_unique<StyleSheetCache>(webRoot + "xsl/");
}

WebGuiHandler::~WebGuiHandler() { delete sessionManager; }

// A successful check also renews the session's idle time, so fetching the log or record file
// counts as activity.
bool WebGuiHandler::HasValidSession(const HttpRequest& request) {
    UserContext context;
    if (!request.GetParam("userid", context.id)) return false;
    return sessionManager && sessionManager->Check(context) == 0;
}

namespace {

// A file only a session may fetch (the event log, the record file): the
// browser keeps no copy of it past the logout.
HttpAnswer SessionFileAnswer(const std::string& path, bool keepAlive) {
    HttpAnswer answer = BuildStaticFileAnswer(path, keepAlive);
    if (answer.header.size() >= 2) answer.header.insert(answer.header.size() - 2, "Cache-Control: no-store\r\n");
    return answer;
}

}  // namespace

// A file of the web root's tree named by the request path; a path that could
// leave the folder, or name anything but a plain file name in it, is not
// found, and nothing is opened for it.
HttpAnswer WebGuiHandler::BuildTreeFileAnswer(const std::string& folder, const HttpRequest& request) {
    if (!IsSafeRelativePath(request.path)) return BuildStaticFileAnswer(std::string(), false);
    return BuildStaticFileAnswer(folder + request.path, request.keepAlive != 0);
}

bool WebGuiHandler::Respond(CommClient* connection, HttpRequest& request) {
    // Made under the locks, sent after they are released.
    HttpAnswer answer = BuildAnswer(request);
    RenderForBrowser(request, answer);
    return SendAnswer(connection, answer);
}

void WebGuiHandler::RenderForBrowser(const HttpRequest& request, HttpAnswer& answer) {
    if (!styleSheets || answer.styleSheet.empty() || !answer.body || answer.header.empty()) return;
    if (!AcceptsHtml(request.accept)) return;
    // The cache refuses a name that could leave its xsl/ folder.
    RenderedPage page;
    std::string_view xml(answer.body->data(), answer.body->size());
    if (!styleSheets->Render(answer.styleSheet, xml, page)) return;
    std::string header =
        FormatResponseHeader("200 OK", static_cast<int>(page.bytes.size()), answer.keepAlive, page.contentType);
    // The same address answers XML to other callers: caches keep both apart.
    header.insert(header.size() - 2, "Vary: Accept\r\n");
    AddPageHeaders(header);
    answer.header = std::move(header);
    auto body = std::make_shared<AnswerBytes>(page.bytes.size());
    if (!page.bytes.empty()) std::memcpy(body->data(), page.bytes.data(), page.bytes.size());
    answer.body = std::move(body);
    answer.styleSheet.clear();
}

HttpAnswer WebGuiHandler::BuildAnswer(HttpRequest& request) {
    if (!request.path.empty()) request.path.erase(0, 1);
    engine::ScopedLock lock(&responseLock);
    HeldForRequest held(responseLockHeld_);
    try {
        if (request.method != HttpRequest::kGet && request.method != HttpRequest::kPost) {
            HttpAnswer answer;
            BuildFileAnswer("501 Not Implemented", ErrorPagePath(kNotImplementedPage), false, &answer);
            return answer;
        }
        // Under a name of another site the browser would let that site's
        // pages read the answers.
        if (!IsOwnHostName(request.host)) return BuildRefusalAnswer();
        TrimString(request.path);
        bool keepAlive = request.keepAlive != 0;
        switch (ClassifyFileKind(request.path)) {
            case kFileXml:
            case kFileOther:
                if (IsStateChanging(request) && ComesFromAnotherSite(request)) return BuildRefusalAnswer();
                return BuildCgiAnswer(request);
            case kFileXsl:
                return BuildTreeFileAnswer(webRoot + "xsl/", request);
            case kFileLog:
                if (!HasValidSession(request)) return BuildStaticFileAnswer(std::string(), false);
                return SessionFileAnswer(engine::EventLogFile(), keepAlive);
            case kFileRec:
                if (!HasValidSession(request)) return BuildStaticFileAnswer(std::string(), false);
                return SessionFileAnswer(engine::RecordFile(), keepAlive);
            default:
                return BuildTreeFileAnswer(webRoot + "images/", request);
        }
    } catch (const std::exception&) {
        ReportException(request);
        HttpAnswer nothing;
        nothing.keepAlive = request.keepAlive != 0;
        return nothing;
    }
}

// The ring and the RAID model are updated under one hold of webLock, so no other holder sees the
// event in just one of them.
void WebGuiHandler::AddRecentEvent(const engine::EventRecord& record) {
    engine::ScopedLock lock(&webLock);
    PushRecentEvent(record);
    engine::RaidSystem::Instance()->OnControllerEvent(record);
}

void WebGuiHandler::AddRecentLongEvent(const engine::LongEventRecord& record) {
    engine::ScopedLock lock(&webLock);
    PushRecentLongEvent(record);
}

// Takes no lock itself, like the push and get methods below; the caller must hold webLock.
void WebGuiHandler::PushRecentEvent(const engine::EventRecord& record) { eventRing.Push(record); }

void WebGuiHandler::PushRecentLongEvent(const engine::LongEventRecord& record) { longEventRing.Push(record); }

// Index 0 is the oldest kept record. In a ring of 20 after 23 pushes, that is slot 3 (3 - 20 +
// 20), and index 19 is slot 2, the newest.
bool WebGuiHandler::GetRecentEvent(engine::EventRecord& out, int i) const { return eventRing.Get(out, i); }

bool WebGuiHandler::GetRecentLongEvent(engine::LongEventRecord& out, int i) const {
    return longEventRing.Get(out, i);
}

}  // namespace web
