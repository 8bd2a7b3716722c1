// global.cgi: the summary of the request's controller: its product, how
// many enclosures, logical and physical drives it has, and the disks'
// capacity in total, configured and free.
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/device_filter.h"
#include "pages/page_elements.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

// Serves both as the capacity passed to ApiGetLogicalDevices and as the loop bound, so a returned
// count above 256 cannot index past the ids array; ids beyond that are not counted.
constexpr int kMaxLogicalIds = 256;

// Takes 512-byte sectors and gives decimal gigabytes, rounded down: 1953525168 sectors are
// 1000204886016 bytes and become "1000 GB", while anything under 1000000000 bytes becomes "0 GB".
// Multiplying before dividing keeps the precision.
std::string Gigabytes(uint64_t sectors) {
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, sectors * 512 / 1000000000).ptr;
    std::string out(text, end);
    out += " GB";
    return out;
}

using pages::AddText;

}  // namespace

XmlPage* WebGuiHandler::BuildGlobalPage(HttpRequest& request) {
    const int c = request.controllerIndex;
    engine::RaidSystem* model = engine::RaidSystem::Instance();

    auto* page = new XmlPage(pageFolder + "global.xml");
    SetPageStyleSheet(page, "global.xsl");
    page->CreateRoot();
    page->SetTitle("Add Disk To Array");

    uint64_t total = 0, free = 0;
    int physical = 0;
    for (int i = 0; i < model->GetDiskCount(); ++i) {
        engine::PhysicalDisk* disk = model->GetDisk(i);
        // A disk skipped here is left out of the drive count and both capacity sums, so the three
        // figures describe the same set of disks.
        if (!disk || disk->GetDeviceId() == 0 || pages::GetDeviceControllerIndex(disk) != c) continue;
        total += disk->GetRecord().capacity;
        free += disk->GetRecord().disk.freeCapacity2;
        ++physical;
    }
    int logical = 0;
    uint32_t ids[kMaxLogicalIds] = {};
    int count = engine::ApiGetLogicalDevices(0, ids, kMaxLogicalIds);
    for (int i = 0; i < count && i < kMaxLogicalIds; ++i) {
        engine::RaidArray* array = model->FindArray(ids[i]);
        // An id counts only if the model resolves it to an array with a nonzero id on this
        // controller. A count of zero or below skips the loop and leaves logical at 0.
        if (array && array->GetDeviceId() != 0 && pages::GetDeviceControllerIndex(array) == c) ++logical;
    }
    // Free space a disk reports beyond its size counts as none configured.
    const uint64_t used = total > free ? total - free : 0;

    // The summary comes first on the page but is filled after the adapters,
    // which read the controller's record this page shows too.
    auto* raid = static_cast<TiXmlElement*>(LinkChild(page->root, new (std::nothrow) PageElement("zem_raid")));
    engine::ControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    // Passing info lets the record read for the adapters be reused; when this returns false, the
    // product lookup below asks for the record itself.
    bool infoRead = AddAdaptersElement(request, page->root, &info);
    auto* properties = new (std::nothrow) PageElement("Properties");
    if (properties) {
        std::string product;
        // If both reads fail, product stays empty and the remaining figures are still written.
        // strnlen stops at the field's size, so a name that fills it needs no terminator.
        if (infoRead || engine::ApiGetControllerInfoV2(0, c, &info) == 0)
            product.assign(info.productName, strnlen(info.productName, sizeof info.productName));
        AddText(properties, "host_adtmod", product);
        AddText(properties, "enclousure", std::to_string(engine::ApiGetEnclosureCount(0, c)));
        AddText(properties, "LogicalDriver", std::to_string(logical));
        AddText(properties, "PhysicalDriver", std::to_string(physical));
        AddText(properties, "Total", Gigabytes(total));
        AddText(properties, "Configured", Gigabytes(used));
        AddText(properties, "Free", Gigabytes(free));
        // Without any capacity there is no share to compute, and the check keeps both divisions
        // below from dividing by zero.
        if (total != 0) {
            // to_chars with a precision writes what "%.1f" would.
            char tenths[32];
            // Integer division cuts the share to whole tenths before the scaling: 2 used of 3
            // gives 666, written as "66.6", while the element's own text is "66". Since used never
            // exceeds total, "100.0" is the highest value.
            char* end = std::to_chars(tenths, tenths + sizeof tenths, static_cast<double>(used * 1000 / total) * 0.1,
                                      std::chars_format::fixed, 1).ptr;
            auto* element = new (std::nothrow) PageElement("Freepercent", std::to_string(used * 100 / total));
            if (element) element->SetAttribute("rp", std::string(tenths, end));
            LinkChild(properties, element);
        }
    }
    LinkChild(raid, properties);
    AddSupportElement(page->root);
    return page;
}

}  // namespace web
