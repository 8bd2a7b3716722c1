// arrman.cgi: the array list page and the router of the array commands.
#include <string>

#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/arrays/array_route.h"
#include "pages/arrays/raid_type_index.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace pages {

namespace {

// The commands on one existing array.
bool IsOneArrayCommand(int id) {
    return id == web::kCmdDelete || id == web::kCmdRename || (id >= web::kCmdUnplugArray && id <= web::kCmdStop) ||
           id == web::kCmdChangeCachePolicy;
}

}  // namespace

web::XmlPage* RouteArrayCommand(web::WebGuiHandler& handler, web::HttpRequest& request, int id) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    switch (id) {
        case web::kCmdShowCreate: return handler.BuildCreateArrayPage(request);
        case web::kCmdShowTransform: return handler.BuildTransformPage(request);
        case web::kCmdShowAddDisk: return handler.BuildAddDiskPage(request);
        case web::kCmdCreateArray: return handler.HandleCreateArray(request);
        case web::kCmdCreateTransform: return handler.HandleCreateTransform(request);
        case web::kCmdAddDiskToArray: return handler.HandleAddDiskToArray(request);
        case web::kCmdRescan: model.Rescan(); return nullptr;
        case web::kCmdBeeperMute: model.SetDeviceInfoZero(); return nullptr;
        case web::kCmdRefresh: model.Reload(); return nullptr;
        default: return IsOneArrayCommand(id) ? handler.HandleArrayCommand(request, id) : nullptr;
    }
}

}  // namespace pages

namespace web {

XmlPage* WebGuiHandler::HandleArrayCgi(HttpRequest& request, UserContext& user) {
    int id = 0;
    std::string func;
    if (request.GetParam("func", func)) id = GetCommandId(func);
    // Without a command the list is every logged-in user's to see.
    if (id > 0 && (user.entry.rights & engine::kPrivilegeArrays) == 0)
        return pages::WithNoPrivilege(BuildArrayPage(request));
    XmlPage* page = id == kCmdRecover ? HandleRecover(request, 1) : pages::RouteArrayCommand(*this, request, id);
    return page ? page : BuildArrayPage(request);
}

// Also called by the create handler once its command has run, to carry the outcome message. The
// reload comes before any element is built, so disks, arrays and type limits are read from the
// same refreshed model.
XmlPage* WebGuiHandler::BuildArrayPage(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    // Every answer of an array command shows the state after it.
    model.Reload();
    auto* page = new XmlPage(pageFolder + "arrman.xml");
    SetPageStyleSheet(page, model.enclosureSupport ? "en_arrman.xsl" : "arrman.xsl", model.apiLevel);
    page->CreateRoot();
    page->SetTitle("Array Management");
    auto* raid = new PageElement("zem_raid");
    // The null argument means no filter; the create form passes one here to narrow the disks.
    LinkChild(raid, pages::BuildDisksElement(model, nullptr));
    LinkChild(raid, pages::BuildLogicalsElement(model, nullptr, request.controllerIndex));
    LinkChild(page->root, raid);
    LinkChild(page->root, pages::BuildRaidIndexElement(model));
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

}  // namespace web
