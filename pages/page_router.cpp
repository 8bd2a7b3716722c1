#include "pages/page_router.h"

#include "web/console/page_router.h"
#include "web/console/web_gui_handler.h"

namespace pages {
namespace {

web::XmlPage* Route(web::WebGuiHandler& h, int pageId, web::HttpRequest& request, web::UserContext& user) {
    switch (pageId) {
        case 4: return h.HandleEventCgi(request, user);
        case 6: return h.BuildGlobalPage(request);
        case 7: return h.HandleDeviceCgi(request, user);
        case 19: return h.HandleArrayCgi(request, user);
        case 38: return h.HandleSpareCgi(request, user);
        case 40: return h.HandleSettingCgi(request, user);
        case 59: return h.HandleTaskCgi(request, user);
        case 64: return h.HandleEnclosureCgi(request, user);
        case 66: return h.HandleDiskHealthCgi(request, user);
        case 67: return h.HandleRecoverCgi(request, user);
        case 74: return h.BuildAjaxEventPage(request, user);
        default: return nullptr;
    }
}

web::XmlPage* Fallback(web::WebGuiHandler& h, web::HttpRequest& request) { return h.BuildArrayPage(request); }

const web::PageRouter kRouter = {Route, Fallback};

}  // namespace

void InstallPageRouter() { web::SetPageRouter(&kRouter); }

}  // namespace pages
