// The two forms that start from an existing array: the OCE/ORLM form (a new
// destination array of a chosen RAID type, posted as CreateTransform) and
// the add-disk form (one disk for a redundant array, posted as
// AddDiskToArray). A request that names no suitable array answers the array
// list with the reason.
#include <cstdio>
#include <memory>
#include <string>

#include "engine/arrays/array_create.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/array_field.h"
#include "pages/arrays/raid_type_index.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using pages::kParameterError;
const char kNoCandidate[] = "There is no disk can be added to array.";

XmlPage* ListWithError(WebGuiHandler& handler, HttpRequest& request, const char* text) {
    return pages::WithMessage(handler.BuildArrayPage(request), kMessageError, text);
}

// "source_name" and "source_id" of the array both forms start from.
void AddSource(TiXmlElement* parent, const engine::RaidArray& array) {
    LinkChild(parent, new PageElement("source_name", array.GetDisplayName()));
    char id[16];
    std::snprintf(id, sizeof id, "arr_%x", array.GetDeviceId());
    LinkChild(parent, new PageElement("source_id", id));
}

}  // namespace

XmlPage* WebGuiHandler::BuildTransformPage(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    engine::RaidArray* source = pages::ArrayOfField(model, request, "devid");
    if (!source) return ListWithError(*this, request, kParameterError);
    // Only a RAID type is a destination: the other option texts ("64K" is
    // a block size) carry codes that would read as some other type.
    std::string targetType;
    int type = 0;
    if (!request.GetParam("targettype", targetType) || !LookupOptionOfKind(targetType, kOptionRaidType, type))
        return ListWithError(*this, request, kParameterError);

    pages::AddableDiskFilter filter(source, type);
    TiXmlElement* disks = pages::BuildDisksElement(model, &filter);

    // Always the plain name: the one form serves every interface level.
    auto* page = new XmlPage(pageFolder + "createtransform.xml");
    page->AddStyleSheet("createtransform.xsl");
    page->CreateRoot();
    page->SetTitle("Array OCE/ORLM");
    auto* raid = new PageElement("zem_raid");
    LinkChild(page->root, raid);

    auto* transform = new PageElement("transform");
    AddSource(transform, *source);
    const uint64_t megabytes = engine::SectorsToMb(source->GetRecord().capacity);
    LinkChild(transform, new PageElement("source_capacity", std::to_string(megabytes)));
    LinkChild(transform, new PageElement("target_type", targetType));
    std::string defaultName;
    model.GetDefaultArrayName(static_cast<uint8_t>(type), defaultName);
    LinkChild(transform, new PageElement("default_target_name", defaultName));

    LinkChild(page->root, new PageElement("driverCapV2", model.cachePolicyMasksValid ? "1" : "0"));
    LinkChild(page->root, new PageElement("minblocksize", std::to_string(model.capabilityByte6)));
    LinkChild(page->root, new PageElement("maxblocksize", std::to_string(model.capabilityByte7)));
    LinkChild(page->root, pages::BuildCacheIndexElement(model));
    // Tells the stylesheet whether the parser of this level reads a block
    // size and a sector size, as the create page does.
    LinkChild(page->root, new PageElement("apilevel", std::to_string(model.apiLevel)));

    LinkChild(raid, transform);
    LinkChild(raid, disks);
    return page;
}

XmlPage* WebGuiHandler::BuildAddDiskPage(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    engine::RaidArray* array = pages::ArrayOfField(model, request, "devid");
    if (!array || !array->CanAddDisk()) return ListWithError(*this, request, kParameterError);

    std::unique_ptr<pages::DeviceFilter> filter;
    if (model.apiLevel >= 2)
        filter = std::make_unique<pages::ReplacementDiskFilter>(array);
    else
        filter = std::make_unique<pages::MinCapacityDiskFilter>(array);
    TiXmlElement* disks = pages::BuildDisksElement(model, filter.get());
    filter.reset();
    if (!disks || disks->FirstChild() == nullptr) {
        delete disks;
        return ListWithError(*this, request, kNoCandidate);
    }

    auto* page = new XmlPage(pageFolder + "adddisk.xml");
    SetPageStyleSheet(page, "adddisk.xsl", model.apiLevel);
    page->CreateRoot();
    page->SetTitle("Add Disk To Array");
    auto* raid = new PageElement("zem_raid");
    LinkChild(page->root, raid);
    auto* addDisk = new PageElement("add_disk");
    AddSource(addDisk, *array);
    LinkChild(raid, addDisk);
    LinkChild(raid, disks);
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

}  // namespace web
