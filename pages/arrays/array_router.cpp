// arrman.cgi: the array list page and the router of the array commands.
#include <string>

#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/arrays/raid_type_index.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

// The commands on one existing array.
bool IsOneArrayCommand(int id) {
    // The range test relies on the numeric order of the command ids: any id placed between
    // kCmdUnplugArray and kCmdStop is also sent to HandleArrayCommand.
    return id == kCmdDelete || id == kCmdRename || (id >= kCmdUnplugArray && id <= kCmdStop) ||
           id == kCmdChangeCachePolicy;
}

}  // namespace

// Picks one handler by the "func" parameter and returns the page it builds. Commands that act on
// the model alone leave page null and are answered with the array list, as is a request without
// "func", whose id stays 0.
XmlPage* WebGuiHandler::HandleArrayCgi(HttpRequest& request, UserContext& user) {
    int id = 0;
    std::string func;
    // This check stands before the switch, so a refused command has changed nothing. The user
    // still gets the array list, with the refusal added to it.
    if (request.GetParam("func", func)) id = GetCommandId(func);
    // Without a command the list is every logged-in user's to see.
    if (id > 0 && (user.entry.rights & engine::kPrivilegeArrays) == 0)
        return pages::WithNoPrivilege(BuildArrayPage(request));
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    XmlPage* page = nullptr;
    switch (id) {
        case kCmdShowCreate: page = BuildCreateArrayPage(request); break;
        case kCmdShowTransform: page = BuildTransformPage(request); break;
        case kCmdShowAddDisk: page = BuildAddDiskPage(request); break;
        case kCmdCreateArray: page = HandleCreateArray(request); break;
        case kCmdCreateTransform: page = HandleCreateTransform(request); break;
        case kCmdAddDiskToArray: page = HandleAddDiskToArray(request); break;
        case kCmdRescan: model.Rescan(); break;
        case kCmdBeeperMute: model.SetDeviceInfoZero(); break;
        case kCmdRefresh: model.Reload(); break;
        case kCmdRecover: page = HandleRecover(request, 1); break;
        default:
            if (IsOneArrayCommand(id)) page = HandleArrayCommand(request, id);
            break;
    }
    // For a rescan, for example, model.Rescan() runs, page is still null, and the list built here
    // shows the result.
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
