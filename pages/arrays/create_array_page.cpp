// The create-array form: the disks that may become members and what the
// driver offers for a new array.
#include <cstring>
#include <memory>
#include <string>

#include "engine/arrays/array_create.h"
#include "engine/device/device_api.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/raid_type_index.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

// Disks are listed at most this many.
constexpr int kMaxDisks = 256;

// The number at the start of a capacity text ("1.50 TB", "600.00 GB"),
// in gigabytes; 0 when it starts with none.
float CapacityGigabytes(const std::string& text) {
    float value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<float>(text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        float scale = 0.1f;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
            value += scale * static_cast<float>(text[i] - '0');
    }
    if (text.find("TB") != std::string::npos) value *= 1000;
    return value;
}

// The sector size may be chosen when the driver says so and the disks add
// up to more than 2000 GB, where 512-byte sectors no longer reach.
bool VariableSectorSize(const engine::RaidSystem& model) {
    float total = 0;
    for (int i = 0; i < kMaxDisks; ++i) {
        const engine::PhysicalDisk* disk = model.GetDisk(i);
        if (!disk) break;
        total += CapacityGigabytes(disk->GetCapacityText());
    }
    engine::DriverCapabilitiesV2 caps;
    std::memset(&caps, 0, sizeof caps);
    caps.base.size = engine::kDriverCapabilitiesSizeWord;
    if (engine::ApiGetDriverCapabilitiesV2(0, &caps) != 0) return false;
    return (caps.base.flags & engine::kCapArraySectorSize) && total > 2000;
}

}  // namespace

XmlPage* WebGuiHandler::BuildCreateArrayPage(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    std::unique_ptr<pages::DeviceFilter> filter;
    if (model.apiLevel >= 2)
        filter = std::make_unique<pages::AddableDiskFilter>(nullptr, engine::kCreateJbod);
    else
        filter = std::make_unique<pages::FreeDiskFilter>();

    auto* page = new XmlPage(pageFolder + "createarray.xml");
    SetPageStyleSheet(page, "createarray.xsl", model.apiLevel);
    page->CreateRoot();
    page->SetTitle("Create Array");
    auto* raid = new PageElement("zem_raid");
    LinkChild(raid, pages::BuildDisksElement(model, filter.get()));
    LinkChild(page->root, raid);

    if (VariableSectorSize(model)) LinkChild(page->root, new PageElement("isSupVarSecSize", "1"));
    LinkChild(page->root, new PageElement("minblocksize", std::to_string(model.capabilityByte6)));
    LinkChild(page->root, new PageElement("maxblocksize", std::to_string(model.capabilityByte7)));
    LinkChild(page->root, new PageElement("driverCapV2", model.cachePolicyMasksValid ? "1" : "0"));
    LinkChild(page->root, pages::BuildCacheIndexElement(model));
    if (filter->GetCount() == 0) page->AddMessage(kMessageError, "No devices available to create array.");
    LinkChild(page->root, pages::BuildRaidIndexElement(model));
    LinkChild(page->root, pages::BuildRaidMembersElement(model));
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    // Only the level-3 form takes a block size and a sector size: the
    // stylesheet offers them by this one more element, after the others.
    LinkChild(page->root, new PageElement("apilevel", std::to_string(model.apiLevel)));
    return page;
}

}  // namespace web
