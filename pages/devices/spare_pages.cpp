// spareman.cgi: the spare pool of the controller beside the disks that may
// join it, and the check-box command that moves disks in or out; and the
// devman.cgi command that initialises the disks checked on the same kind of
// form.
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/device/device_records.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::RaidSystem;

using pages::kParameterError;
constexpr const char* kCheckPrefix = "check_disk_";
// A form names at most this many disks; further boxes are ignored.
constexpr size_t kMaxCheckedDisks = 256;

// The disks of the form's "check_disk_<hex id>" boxes, in the order of the
// request's parameters; ids that read as 0 or -1 are left out.
std::vector<uint32_t> CheckedDisks(const HttpRequest& request) {
    std::vector<uint32_t> ids;
    for (const auto& [name, value] : request.parameters) {
        if (ids.size() >= kMaxCheckedDisks) break;
        if (name.compare(0, std::char_traits<char>::length(kCheckPrefix), kCheckPrefix) != 0) continue;
        if (!request.IsParamExact(name)) continue;
        const int id = ParseHexId(name);
        if (id == 0 || id == -1) continue;
        ids.push_back(static_cast<uint32_t>(id));
    }
    return ids;
}

// The model's text of one operation joins the message; a failure turns the
// whole message into an error.
void Gather(pages::Outcome& out, int result, const RaidSystem& model) {
    if (result != 0) out.type = kMessageError;
    out.message += model.GetLastMessage();
}

}  // namespace

XmlPage* WebGuiHandler::HandleSpareCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    if (request.GetParam("func", func) && GetCommandId(func) == kCmdSwitchSpare) {
        if (user.entry.rights & engine::kPrivilegeSpares) return HandleSwitchSpare(request);
        return pages::WithNoPrivilege(BuildSparePoolPage(request));
    }
    return BuildSparePoolPage(request);
}

XmlPage* WebGuiHandler::BuildSparePoolPage(HttpRequest& request) {
    RaidSystem& model = *RaidSystem::Instance();
    auto* page = new XmlPage(pageFolder + "spareman.xml");
    SetPageStyleSheet(page, "spareman.xsl");
    page->CreateRoot();
    page->SetTitle("Spare Pool Management");
    // Spares that are not disabled, and the disks that could join them.
    pages::MaskedDeviceFilter pool(engine::kDiskSpare, 0x1);
    std::unique_ptr<pages::DeviceFilter> candidates;
    if (model.apiLevel >= 2)
        candidates = std::make_unique<pages::MaskedDiskFilter>(0, engine::kDiskSpare | 0x1);
    else
        candidates = std::make_unique<pages::MaskedFreeDiskFilter>(0, engine::kDiskSpare | 0x1);
    auto* raid = new (std::nothrow) PageElement("zem_raid");
    if (raid) {
        auto* valid = new (std::nothrow) PageElement("valid_disks");
        if (valid) LinkChild(valid, pages::BuildDisksElement(model, candidates.get()));
        auto* spares = new (std::nothrow) PageElement("spare_pool");
        if (spares) LinkChild(spares, pages::BuildDisksElement(model, &pool));
        LinkChild(raid, valid);
        LinkChild(raid, spares);
    }
    LinkChild(page->root, raid);
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

XmlPage* WebGuiHandler::HandleSwitchSpare(HttpRequest& request) {
    const std::vector<uint32_t> ids = CheckedDisks(request);
    pages::Outcome out;
    if (ids.empty()) {
        out.Fail(kParameterError);
        return pages::WithOutcome(BuildSparePoolPage(request), out);
    }
    RaidSystem& model = *RaidSystem::Instance();
    for (uint32_t id : ids) {
        // Every operation reloads the model: the disk is looked up afresh.
        const engine::PhysicalDisk* disk = model.FindDisk(id);
        if (!disk) continue;
        const uint32_t flags = disk->GetFlags();
        if (flags & engine::kDiskSpare) {
            Gather(out, model.RemoveSpare(id), model);
            continue;
        }
        if (flags & (engine::kDiskUninitialized | engine::kDiskLegacy)) {
            const std::string name = disk->GetDisplayName();
            const std::string location = disk->GetLocationText();
            if (model.InitializeDisk(id) != 0) {
                out.message = "Failed to initialize device '" + name + "' (" + location + ").";
                continue;
            }
        }
        Gather(out, model.AddSpare(id), model);
    }
    return pages::WithOutcome(BuildSparePoolPage(request), out);
}

XmlPage* WebGuiHandler::HandleInitDisks(HttpRequest& request) {
    const std::vector<uint32_t> ids = CheckedDisks(request);
    pages::Outcome out;
    if (ids.empty()) {
        out.Fail(kParameterError);
    } else {
        RaidSystem& model = *RaidSystem::Instance();
        for (uint32_t id : ids) Gather(out, model.InitializeDisk(id), model);
    }
    return pages::WithOutcome(BuildDevicePage(request, 0, -1, -1), out);
}

}  // namespace web
