// web/console: command tables, the XML page, sessions and the user store, the
// CGI dispatcher, the web application object, its server and the event
// rings; above http. The page routers above it come in through
// page_router.h.
//
// The web console: the one handler of ctlagent. It owns the web root and the
// page folder, the session table, the two recent-event rings and the
// response lock, and routes every request by the kind of file it names:
// stylesheets and pictures from the web root, the event log and the record
// file from the data folder, everything else to the CGI dispatcher. The CGI
// dispatcher and every page handler and builder are members of this class.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/base/locks.h"
#include "engine/events/device_event.h"
#include "web/console/event_rings.h"
#include "web/http/http_handler.h"
#include "web/http/http_response.h"

namespace engine {
struct CreateArrayParams;
struct CreateArrayParamsV3;
struct UserEntry;
}  // namespace engine

namespace web {

class SessionManager;
class StyleSheetCache;
class UserContext;
class XmlPage;

class WebGuiHandler : public HttpHandler {
public:
    // The web root is "webguiroot/" beside the program, and the long-event
    // ring exists when the device library's interface level is above 2.
    WebGuiHandler();
    // The same with a web root (ending in "/") and an interface level of the
    // caller's choice, for a handler that serves another tree.
    WebGuiHandler(const std::string& webRoot, int apiLevel);
    ~WebGuiHandler() override;
    WebGuiHandler(const WebGuiHandler&) = delete;
    WebGuiHandler& operator=(const WebGuiHandler&) = delete;

    // Makes the answer under the response lock, then sends it.
    bool Respond(CommClient* connection, HttpRequest& request) override;
    HttpAnswer BuildAnswer(HttpRequest& request);

    // A page answer for a request that asks for HTML, with its stylesheet
    // applied here (browsers are dropping XSLT); every other answer, and
    // every answer when rendering is left to the browser (ZEM_RENDER=browser)
    // or the stylesheet fails, stays as it is. Runs outside every lock.
    void RenderForBrowser(const HttpRequest& request, HttpAnswer& answer);

    // The CGI dispatcher: every ".xml", ".cgi" and extension-less name.
    // Answers the page and returns whether the connection stays open.
    bool HandleCgiRequest(CommClient* connection, HttpRequest& request);
    // The dispatcher's answer, made under the web lock and not yet sent.
    HttpAnswer BuildCgiAnswer(HttpRequest& request);

    // The login road (the dispatcher's own pages). Each returns a new page
    // that the caller owns.
    XmlPage* HandleAuth(HttpRequest& request, bool& loggedIn);
    XmlPage* BuildLoginPage(HttpRequest& request);
    XmlPage* RedirectAfterLogin(HttpRequest& request);
    XmlPage* BuildSkipPage(HttpRequest& request, const std::string& name, const std::string& url);

    // The command routers of the console's pages: each answers its page
    // (null: the dispatcher answers the array page instead).
    XmlPage* HandleEventCgi(HttpRequest& request, UserContext& user);
    XmlPage* BuildGlobalPage(HttpRequest& request);
    XmlPage* HandleDeviceCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleArrayCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleSpareCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleSettingCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleTaskCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleEnclosureCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleDiskHealthCgi(HttpRequest& request, UserContext& user);
    XmlPage* HandleRecoverCgi(HttpRequest& request, UserContext& user);
    XmlPage* BuildAjaxEventPage(HttpRequest& request, UserContext& user);
    XmlPage* BuildArrayPage(HttpRequest& request);

    // The device pages (pages/devices/): the device tree of the request's
    // controller with the active controller, enclosure and device (-1:
    // none), the disks waiting for initialisation and their command, safe
    // removal of one disk, and the two flashing commands, which flash the
    // image uploaded with the same request.
    XmlPage* BuildDevicePage(HttpRequest& request, int activeController, int activeEnclosure, int activeDevice);
    XmlPage* BuildInitDisksPage(HttpRequest& request);
    XmlPage* HandleUnplugDisk(HttpRequest& request);
    XmlPage* HandleInitDisks(HttpRequest& request);
    XmlPage* UpgradeControllerFirmware(HttpRequest& request);
    XmlPage* UpgradeEnclosureFirmware(HttpRequest& request, int controller, int enclosure, int flag);
    // The spare pool page and its command (pages/devices/spare_pages.cpp).
    XmlPage* BuildSparePoolPage(HttpRequest& request);
    XmlPage* HandleSwitchSpare(HttpRequest& request);

    // The enclosure page (pages/enclosure/): the enclosure library's
    // properties with their gauge pictures and every controller's slots.
    XmlPage* BuildEnclosurePage(HttpRequest& request);

    // The event pages (pages/events/): the plain builder reads the log's
    // short records and ring 1, the merged one the long records and both
    // rings.
    XmlPage* BuildEventPage(HttpRequest& request);
    XmlPage* BuildMergedEventPage(HttpRequest& request);

    // The array pages (pages/arrays/): the create-array form and its
    // command. Each returns a new page that the caller owns.
    XmlPage* BuildCreateArrayPage(HttpRequest& request);
    XmlPage* HandleCreateArray(HttpRequest& request);
    // The OCE/ORLM and add-disk forms of an existing array; the array list
    // with the reason when the request names no suitable array.
    XmlPage* BuildTransformPage(HttpRequest& request);
    XmlPage* BuildAddDiskPage(HttpRequest& request);
    // The recover list (pages/arrays/recover_pages.cpp): the stored array
    // configurations whose disks are all present, its backup commands, and
    // re-creating an array from a stored configuration (fromArrayPage 1:
    // the record on a broken array's own disks, from the array list; 0: a
    // slot of the table, from the recover list). The backup command
    // answers no page (null) when there was nothing to read.
    XmlPage* BuildRecoverPage(HttpRequest& request);
    XmlPage* HandleRecoverListBackup(HttpRequest& request);
    XmlPage* HandleRecover(HttpRequest& request, int fromArrayPage);
    // The request record of a recovery; false with the reason in message.
    // On the array-list road *replaced is the broken array that makes room
    // for the new one (0: none); the create steps delete it only once
    // nothing else can refuse.
    static bool ParseRecoverForm(HttpRequest& request, engine::CreateArrayParamsV3& record, std::string& message,
                                 int fromArrayPage, uint32_t* replaced = nullptr);
    // The commands on existing arrays; commandId is the command's id.
    XmlPage* HandleArrayCommand(HttpRequest& request, int commandId);
    XmlPage* HandleCreateTransform(HttpRequest& request);
    XmlPage* HandleAddDiskToArray(HttpRequest& request);
    // The create-array form into the request of interface level 2 or 3
    // (levels 0 and 1: ParseCreateArrayFormV1 in pages/arrays). False with
    // the reason in message; the record is then of no use.
    static bool ParseCreateArrayForm(const HttpRequest& request, engine::CreateArrayParams& record,
                                     std::string& message);
    static bool ParseCreateArrayFormV3(const HttpRequest& request, engine::CreateArrayParamsV3& record,
                                       std::string& message);

    // The task pages (pages/tasks/): the list of stored tasks with the
    // add forms, and its two commands, each answering that page.
    XmlPage* BuildTaskPage(HttpRequest& request);
    XmlPage* HandleAddTask(HttpRequest& request);
    XmlPage* HandleDeleteTask(HttpRequest& request);
    // The settings page (pages/settings/). set and email are written as the
    // attributes of "setting" for the stylesheet; modify marks the System
    // Port as changeable; mail adds the mail server and the recipients.
    XmlPage* BuildSettingPage(HttpRequest& request, bool modify, bool mail, int set, int email);
    XmlPage* HandleSetSystemPorts(HttpRequest& request, bool mail);
    // "SetSAFTE": the enclosure configuration file named by "saftefile"
    // becomes baymon.conf (read at the next start).
    XmlPage* HandleSetSafte(HttpRequest& request, bool modify, bool mail);
    XmlPage* HandleSetPassword(HttpRequest& request, bool modify, bool mail, const engine::UserEntry& user);
    XmlPage* HandleMailCommand(HttpRequest& request, int commandId, bool modify);
    // User administration is not offered through the console: always null,
    // which the router answers as a refusal.
    XmlPage* HandleUserCommand(HttpRequest& request);

    // Recent-event rings. Add* take the web lock; Push* expect the caller to
    // hold it; Get* copy the i-th kept record (0 the oldest).
    void AddRecentEvent(const engine::EventRecord& record);
    void AddRecentLongEvent(const engine::LongEventRecord& record);
    void PushRecentEvent(const engine::EventRecord& record);
    void PushRecentLongEvent(const engine::LongEventRecord& record);
    bool GetRecentEvent(engine::EventRecord& out, int i) const;
    bool GetRecentLongEvent(engine::LongEventRecord& out, int i) const;
    int RecentEventCount() const { return eventRing.Count(); }
    int RecentLongEventCount() const { return longEventRing.Count(); }

    const std::string& WebRoot() const { return webRoot; }
    const std::string& PageFolder() const { return pageFolder; }

    SessionManager* sessionManager = nullptr;
    std::string webRoot;
    std::string pageFolder;
    RecentEventRing<engine::EventRecord> eventRing;
    RecentEventRing<engine::LongEventRecord> longEventRing;
    // The process's one web lock (see engine/locks.h): held for a whole CGI
    // request and by the ring pushes.
    engine::CriticalSectionHolder& webLock;
    // One answer at a time in the process.
    engine::CriticalSectionHolder responseLock;
    // The parsed stylesheets of the web root's xsl/ folder; none when the
    // browser renders.
    std::unique_ptr<StyleSheetCache> styleSheets;

private:
    friend class RequestLocksLeft;
    // Whether this thread holds the response lock and the web lock for the
    // request it answers: RequestLocksLeft leaves no other hold of them.
    static thread_local bool responseLockHeld_;
    static thread_local bool webLockHeld_;
    class HeldForRequest {
    public:
        explicit HeldForRequest(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
        ~HeldForRequest() { flag_ = before_; }
        HeldForRequest(const HeldForRequest&) = delete;
        HeldForRequest& operator=(const HeldForRequest&) = delete;

    private:
        bool& flag_;
        bool before_;
    };

    void Construct();
    // A file of the data folder goes only to a request that carries a live
    // session in its "userid" parameter, as the CGI pages require.
    bool HasValidSession(const HttpRequest& request);
    HttpAnswer BuildTreeFileAnswer(const std::string& folder, const HttpRequest& request);
};

// Leaves the response lock and the web lock, each as far as this thread
// holds it once for the request it answers, for the guard's lifetime, and
// takes them back in their order: for a call inside a request that waits on
// a peer (a whole SMTP session, a buzzer's sound), so that other pages and
// the poll thread's events are served meanwhile. Nothing of the model may be
// touched inside, and no device pointer taken before survives it.
class RequestLocksLeft {
public:
    explicit RequestLocksLeft(WebGuiHandler& handler);
    ~RequestLocksLeft();
    RequestLocksLeft(const RequestLocksLeft&) = delete;
    RequestLocksLeft& operator=(const RequestLocksLeft&) = delete;

private:
    // Taken back in the reverse order: the response lock first.
    std::optional<engine::ScopedUnlock> web_;
    std::optional<engine::ScopedUnlock> response_;
};

// Creates the folder when it does not exist (one level; failures ignored).
void EnsureDirectory(const std::string& path);

}  // namespace web
