/*
 * Builds the device sections as page elements holding one child per visited device. A section
 * either lets the model walk the XML visitor directly, or first lets the walk fill a filter and
 * then sends the visitor over what was collected. The visitor links what it builds through its
 * container, which must be set before the walk starts. The overloads without a model pass on the
 * process's own instance.
 */
#include "pages/device_sections.h"

#include <new>

#include "engine/model/raid_device.h"
#include "engine/model/raid_system.h"
#include "pages/device_filter.h"
#include "pages/device_xml_visitor.h"
#include "web/console/xml_page.h"

namespace pages {

using engine::RaidSystem;

namespace {


// A section element and its visitor; the walk goes through the filter first
// when there is one, then its devices accept the XML visitor.
template <typename WalkAll>
TiXmlElement* BuildSection(const char* name, DeviceFilter* filter, bool detail, WalkAll walk) {
    auto* section = new (std::nothrow) web::PageElement(name);
    if (!section) return nullptr;
    DeviceXmlVisitor visitor;
    visitor.container = section;
    visitor.detail = detail;
    if (filter) {
        // The walk only collects here, and no XML is made until it is over. Nothing empties the
        // filter, so one that already holds devices lists those again.
        walk(*filter);
        AcceptAll(filter->GetDevices(), visitor);
    } else {
        walk(visitor);
    }
    return section;
}

}  // namespace

void AcceptAll(const std::vector<engine::RaidDevice*>& devices, engine::DeviceVisitorInterface& visitor) {
    for (engine::RaidDevice* device : devices)
        if (device) device->Accept(visitor);
}

TiXmlElement* BuildControllersElement(RaidSystem& model, bool expandMembers, int controllerIndex) {
    auto* section = new (std::nothrow) web::PageElement("controllers");
    if (!section) return nullptr;
    // Set up by hand because this section needs expandMembers, which BuildSection does not offer,
    // and takes no filter.
    DeviceXmlVisitor visitor;
    visitor.container = section;
    visitor.expandMembers = expandMembers;
    model.VisitController(visitor, controllerIndex);
    return section;
}

TiXmlElement* BuildDisksElement(RaidSystem& model, DeviceFilter* filter) {
    return BuildSection("disks", filter, false,
                        [&](engine::DeviceVisitorInterface& visitor) { model.VisitDisks(visitor); });
}

TiXmlElement* BuildLogicalsElement(RaidSystem& model, DeviceFilter* filter, int controllerIndex) {
    // The only section with detail on, which makes the visitor ask for status texts with marks.
    return BuildSection("logicals", filter, true, [&](engine::DeviceVisitorInterface& visitor) {
        model.VisitControllerArrays(visitor, controllerIndex);
    });
}

TiXmlElement* BuildArraysElement(RaidSystem& model, DeviceFilter* filter) {
    return BuildSection("arrays", filter, false,
                        [&](engine::DeviceVisitorInterface& visitor) { model.VisitArrays(visitor); });
}

TiXmlElement* BuildControllersElement(bool expandMembers, int controllerIndex) {
    return BuildControllersElement(*RaidSystem::Instance(), expandMembers, controllerIndex);
}

TiXmlElement* BuildDisksElement(DeviceFilter* filter) { return BuildDisksElement(*RaidSystem::Instance(), filter); }

TiXmlElement* BuildLogicalsElement(DeviceFilter* filter, int controllerIndex) {
    return BuildLogicalsElement(*RaidSystem::Instance(), filter, controllerIndex);
}

TiXmlElement* BuildArraysElement(DeviceFilter* filter) { return BuildArraysElement(*RaidSystem::Instance(), filter); }

}  // namespace pages
