/*
 * Maps a page number to the handler method that answers it, and hands that mapping to the web
 * front end as a pair of function pointers. Route gives null for a number it has no case for,
 * while Fallback builds the array page whatever was asked.
 */
#include "pages/page_router.h"

#include "web/console/command_table.h"
#include "web/console/page_router.h"
#include "web/console/web_gui_handler.h"

namespace pages {
namespace {

web::XmlPage* Route(web::WebGuiHandler& h, int pageId, web::HttpRequest& request, web::UserContext& user) {
    switch (pageId) {
        case web::kPageEvent: return h.HandleEventCgi(request, user);
        case web::kPageGlobal: return h.BuildGlobalPage(request);
        case web::kPageDevice: return h.HandleDeviceCgi(request, user);
        case web::kPageArray: return h.HandleArrayCgi(request, user);
        case web::kPageSpare: return h.HandleSpareCgi(request, user);
        case web::kPageSetting: return h.HandleSettingCgi(request, user);
        case web::kPageTask: return h.HandleTaskCgi(request, user);
        case web::kPageEnclosure: return h.HandleEnclosureCgi(request, user);
        case web::kPageDiskHealth: return h.HandleDiskHealthCgi(request, user);
        case web::kPageRecover: return h.HandleRecoverCgi(request, user);
        case web::kPageAjaxEvent: return h.BuildAjaxEventPage(request, user);
        default: return nullptr;
    }
}

web::XmlPage* Fallback(web::WebGuiHandler& h, web::HttpRequest& request) { return h.BuildArrayPage(request); }

// Kept at namespace scope because InstallPageRouter passes its address, which so stays valid after
// that call returns.
const web::PageRouter kRouter = {Route, Fallback};

}  // namespace

void InstallPageRouter() { web::SetPageRouter(&kRouter); }

}  // namespace pages
