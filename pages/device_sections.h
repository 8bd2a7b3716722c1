// The four device sections of the console's pages, each filled by the
// device-tree XML visitor: the controllers (with their enclosures and
// disks), the disks, one controller's logical devices and the arrays. Each
// builder returns its element unlinked; the page builder links it where it
// belongs. With a filter, a section lists the devices the filter collected,
// in its order. They run under the web lock, like every walk of the model.
#pragma once

#include <vector>

#include <tinyxml.h>

namespace engine {
class RaidDevice;
class RaidSystem;
class DeviceVisitorInterface;
}  // namespace engine

namespace pages {

class DeviceFilter;

// "controllers" with controller n; expandMembers shows array members in full.
TiXmlElement* BuildControllersElement(bool expandMembers, int controllerIndex);
// "disks": every disk, or the filter's disks.
TiXmlElement* BuildDisksElement(DeviceFilter* filter);
// "logicals": the top-level entries of controller n (arrays and disks used
// alone), or what the filter collects of them, with the marked states.
TiXmlElement* BuildLogicalsElement(DeviceFilter* filter, int controllerIndex);
// "arrays": every top-level array, or the filter's devices.
TiXmlElement* BuildArraysElement(DeviceFilter* filter);

// The same over a given model instead of the process's.
TiXmlElement* BuildControllersElement(engine::RaidSystem& model, bool expandMembers, int controllerIndex);
TiXmlElement* BuildDisksElement(engine::RaidSystem& model, DeviceFilter* filter);
TiXmlElement* BuildLogicalsElement(engine::RaidSystem& model, DeviceFilter* filter, int controllerIndex);
TiXmlElement* BuildArraysElement(engine::RaidSystem& model, DeviceFilter* filter);

// Makes each device of the list, in order, accept the visitor.
void AcceptAll(const std::vector<engine::RaidDevice*>& devices, engine::DeviceVisitorInterface& visitor);

}  // namespace pages
