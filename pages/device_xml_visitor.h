// The device tree as the console's pages show it: a visitor that builds one
// XML element for each controller, disk or array that accepts it, with the
// devices it contains inside (a controller's enclosures and their disks, an
// array's members and transform target). The element names, their order,
// attributes and texts are what the stylesheets of the web root render.
//
// Container protocol: when a container is set, every completed visit
// appends its element to it as the last child, also the short elements of
// invalid devices and the references. While a visit runs the container is
// cleared, so the devices it visits inside go into its own element only.
#pragma once

#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "engine/model/device_visitor.h"

namespace engine {
class RaidSystem;
}

namespace pages {

void FormatDiskId(uint32_t deviceId, std::string& text);        // "disk_%x"
void FormatArrayId(uint32_t deviceId, std::string& text);       // "arr_%x"
void FormatControllerId(int controllerIndex, std::string& text);  // "con_%d"
void FormatBusId(int channelIndex, std::string& text);          // "bus_%d"

// The word an array's level goes by in the page XML ("raid5", "unknown").
const char* ArrayLevelWord(int arrayKind);

// Lives on the stack of the section builder that uses it for one walk; it
// owns nothing: each element it builds belongs to the page tree once linked.
class DeviceXmlVisitor final : public engine::DeviceVisitorInterface {
public:
    DeviceXmlVisitor() = default;

    void VisitController(engine::RaidController& controller) override;
    void VisitChannel(engine::RaidChannel& channel) override;
    void VisitDisk(engine::PhysicalDisk& disk) override;
    void VisitArray(engine::RaidArray& array) override;

    // One "enclosure" element of controller c into result (-1: the disks
    // attached to the controller directly). Leaves container and flags alone.
    void BuildEnclosure(int controllerIndex, int enclosureIndex);

    // The element of the most recent visit; the caller links it when no
    // container took it.
    TiXmlElement* result = nullptr;
    TiXmlElement* container = nullptr;
    // Members of arrays in full instead of as references.
    bool expandMembers = false;
    // Devices marked by their array show the marked state.
    bool detail = false;
    // The next disk or array visit builds a short reference ("dev_ref");
    // only VisitArray sets it, around the visits of plain members.
    bool referenceMode = false;

private:
    // The model whose disks the enclosures list: the controller's owner while
    // its enclosures are built, else the process's model.
    const engine::RaidSystem* enclosureModel = nullptr;
    // Stores the element as result and gives it to the remembered container.
    void Finish(TiXmlElement* element, TiXmlElement* remembered);
    TiXmlElement* BuildController(engine::RaidController& controller);
    TiXmlElement* BuildDisk(engine::PhysicalDisk& disk);
    TiXmlElement* BuildArray(engine::RaidArray& array);
    TiXmlElement* BuildVirtualEnclosure(const engine::RaidSystem* model, int controllerIndex);
    // Visits the disks of the controller under the enclosure of that index
    // (-1: those in none), in list order, into disks.
    void AddEnclosureDisks(TiXmlElement* disks, const engine::RaidSystem* model, int controllerIndex,
                           int enclosureIndex);
    void AddMembers(TiXmlElement* element, engine::RaidArray& array);
    void AddArrayOperations(TiXmlElement* element, engine::RaidArray& array);
};

}  // namespace pages
