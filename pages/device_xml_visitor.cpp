#include "pages/device_xml_visitor.h"

#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/text_format.h"
#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_channel.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_system.h"
#include "pages/enclosure_command.h"
#include "pages/page_elements.h"
#include "pages/rebuild_priority.h"
#include "platform/zemdev/zemdev.h"
#include "web/console/command_table.h"
#include "web/console/xml_page.h"

namespace pages {

using engine::PhysicalDisk;
using engine::RaidArray;
using engine::RaidController;
using engine::RaidDevice;
using engine::RaidSystem;
using web::LinkChild;
using web::PageElement;

namespace {

// Command ids of the operations the device XML offers.
// Not a command of the table: the stylesheets post ChangeCachePolicy for it
// with the newer form of the policy choice.
constexpr const char* kCachePolicyV2 = "CachePolicyV2";

// Status bits under which an array offers no cache-policy change.
constexpr uint32_t kNoCachePolicyChange = 0x705;
// Device-type code of a CD-ROM in the disk record.
constexpr uint8_t kDeviceTypeCdrom = 2;

// Feature byte of the disk record: supported and enabled bit of each.
struct FeatureRow {
    const char* name;
    uint8_t supported;
    uint8_t enabled;
};
// A feature byte of 0x07 gives read_ahead "Enabled" (0x01 and 0x02 set) and write_cache "Disabled"
// (0x04 without 0x08). It gives no tcq or ncq element, because a feature without its supported bit
// is left out.
constexpr FeatureRow kFeatures[] = {
    {"read_ahead", 0x01, 0x02},
    {"write_cache", 0x04, 0x08},
    {"tcq", 0x10, 0x20},
    {"ncq", 0x40, 0x80},
};

// Level word and the cache-policy word of each array kind; -1: no mask.
struct LevelRow {
    int kind;
    const char* word;
    // Index into the model's cachePolicyMasks, so a negative value has to be caught before it is
    // used.
    int cacheMask;
};
constexpr LevelRow kLevels[] = {
    {engine::kKindRaid0, "raid0", engine::kCachePolicyRaid0},
    {engine::kKindRaid1, "raid1", engine::kCachePolicyRaid1},
    {engine::kKindRaid5, "raid5", engine::kCachePolicyRaid5},
    {engine::kKindRaid6, "raid6", engine::kCachePolicyRaid6},
    {engine::kKindRaid3, "raid3", engine::kCachePolicyRaid3},
    {engine::kKindJbod, "jbod", engine::kCachePolicyJbod},
    {engine::kKindRaid10, "raid10", engine::kCachePolicyRaid10},
    {engine::kKindRaid01, "raid01", -1},
    {engine::kKindRaid50, "raid50", engine::kCachePolicyRaid50},
};

// Null for a kind without a row; callers must test for it, as a kind comes from the device record
// and need not be in the table.
const LevelRow* FindLevel(int kind) {
    for (const LevelRow& row : kLevels)
        if (row.kind == kind) return &row;
    return nullptr;
}

using engine::Format;

// For elements whose mere presence tells the stylesheet something. Texts that must show up even
// when empty go through AddText.
void AddIfNotEmpty(TiXmlElement* parent, const char* name, const std::string& text) {
    if (!text.empty()) AddText(parent, name, text);
}

// The label is the element's text, while the id attribute carries the command name.
void AddOperation(TiXmlElement* parent, const char* label, const std::string& command) {
    TiXmlElement* item = AddText(parent, "operation", label);
    if (item) item->SetAttribute("id", command.c_str());
}

// The head of a disk or array element: the full element or the reference
// ("dev_ref" with the device's type), its id and its name.
TiXmlElement* OpenDeviceElement(bool reference, const char* fullName, const char* referenceType,
                                const std::string& id, const std::string& name) {
    auto* element = new (std::nothrow) PageElement(reference ? "dev_ref" : fullName);
    if (!element) return nullptr;
    // Only a reference needs the type attribute, since "dev_ref" stands for disks and arrays
    // alike; a full element says it by its own name.
    if (reference) element->SetAttribute("type", referenceType);
    element->SetAttribute("id", id.c_str());
    AddText(element, "name", name);
    return element;
}

// "flags" with the status text and one "flag" per keyword of its bits.
void AddFlags(TiXmlElement* parent, RaidDevice& device, bool useMark) {
    std::string text;
    uint32_t bits = 0;
    // One call fills both the text and the bits, so the description and the keywords below come
    // from the same reading of the device.
    device.GetStatusText(text, bits, useMark);
    auto* flags = new (std::nothrow) PageElement("flags");
    if (flags) {
        web::SetCleanAttribute(flags, "des", text);
        std::vector<std::string> keywords;
        web::AppendStatusKeywords(bits, keywords);
        for (const std::string& keyword : keywords) {
            TiXmlElement* flag = AddEmpty(flags, "flag");
            if (flag) flag->SetAttribute("id", keyword.c_str());
        }
    }
    LinkChild(parent, flags);
}

// --- the extended controller record ("newinfo") ----------------------------

std::string Volts(uint16_t millivolts) { return Format("%.2f", millivolts * 0.001); }

std::string InstalledText(uint8_t value) { return value ? "Installed" : "Not Installed"; }

std::string BatteryStatusText(uint8_t value) {
    if (value == 255) return "First Connected, Charging...";
    if (value == 100) return "Fully Charged";
    if (value < 100) return Format("%i%%", value);
    return "Charging ";
}

// The value is a code and not a measured voltage. Normal is 3 here but 1 for the temperature, so
// the two tables cannot be merged.
std::string BatteryVoltageText(uint16_t value) {
    switch (value) {
        case 1: return "Low";
        case 2: return "High";
        case 3: return "Normal";
        default: return "Unknown";
    }
}

std::string BatteryTemperatureText(uint8_t value) {
    switch (value) {
        case 1: return "Normal";
        case 2: return "Too high";
        case 3: return "High";
        default: return "Unknown";
    }
}

struct NewInfoRow {
    const char* name;
    // Bit in the record's validBits that must be set before text may be called on the record.
    uint32_t validBit;
    std::function<std::string(const engine::ControllerInfoV3&)> text;
};

const std::vector<NewInfoRow>& NewInfoRows() {
    using V3 = engine::ControllerInfoV3;
    static const std::vector<NewInfoRow> rows = {
        {"IOPModel", engine::kCtlV3IopModel, [](const V3& r) { return engine::FixedText(r.iopModel); }},
        {"SDRAMSize", engine::kCtlV3SdramSize, [](const V3& r) { return Format("%i M", int(r.sdramBytes >> 20)); }},
        {"CPUTemperature", engine::kCtlV3CpuTemperature, [](const V3& r) { return Format("%d", r.cpuTemperature); }},
        {"BoardTemperature", engine::kCtlV3BoardTemperature,
         [](const V3& r) { return Format("%d", r.boardTemperature); }},
        {"Power3p3v", engine::kCtlV3Power3p3v, [](const V3& r) { return Volts(r.power3p3v); }},
        {"Power2p5v", engine::kCtlV3Power2p5v, [](const V3& r) { return Volts(r.power2p5v); }},
        {"Power1p8v", engine::kCtlV3Power1p8v, [](const V3& r) { return Volts(r.power1p8v); }},
        {"Power1p5v", engine::kCtlV3Power1p5v, [](const V3& r) { return Volts(r.power1p5v); }},
        {"Power1p0v", engine::kCtlV3Power1p0v, [](const V3& r) { return Volts(r.power1p0v); }},
        {"BatteryInstalled", engine::kCtlV3BatteryInstalled,
         [](const V3& r) { return InstalledText(r.batteryInstalled); }},
        {"BatteryMBStatus", engine::kCtlV3BatteryInstalled,
         [](const V3& r) { return InstalledText(r.batteryMbStatus); }},
        {"BatteryStatus", engine::kCtlV3BatteryStatus, [](const V3& r) { return BatteryStatusText(r.batteryStatus); }},
        {"BatteryVoltage", engine::kCtlV3BatteryVoltage,
         [](const V3& r) { return BatteryVoltageText(r.batteryVoltage); }},
        {"BatteryTemperature", engine::kCtlV3BatteryTemperature,
         [](const V3& r) { return BatteryTemperatureText(r.batteryTemperature); }},
        {"BatteryBackupTime", engine::kCtlV3BatteryBackupTime,
         [](const V3& r) { return Format("%i minutes", int(r.batteryBackupMinutes)); }},
        {"FirmwareVersion", engine::kCtlV3FirmwareVersion,
         [](const V3& r) {
             uint32_t v = r.firmwareVersion;
             return Format("v%x.%x.%x.%x", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
         }},
        {"SerialNumber", engine::kCtlV3SerialNumber, [](const V3& r) { return engine::FixedText(r.serialNumber); }},
    };
    return rows;
}

void AddNewInfo(TiXmlElement* controller, int controllerIndex) {
    TiXmlElement* newInfo = AddEmpty(controller, "newinfo");
    if (!newInfo) return;
    engine::ControllerInfoV3 record;
    std::memset(&record, 0, sizeof record);
    // On failure the "newinfo" element stays in place without children, which differs from a
    // record whose fields are all "invalid".
    if (engine::ApiGetControllerInfoV3(0, controllerIndex, &record) != 0) return;
    // Each row gets its element even when its bit is clear, so the stylesheet finds the same set
    // for every controller whose record could be read.
    for (const NewInfoRow& row : NewInfoRows())
        AddText(newInfo, row.name, (record.validBits & row.validBit) ? row.text(record) : "invalid");
}

// The value byte of a controller parameter; false when it cannot be read.
bool ReadParameter(const char* name, int controllerIndex, uint8_t& value) {
    engine::ControllerParameter parameter;
    // Cleared first so that the fields not set below reach the driver as zero and not as stack
    // contents.
    std::memset(&parameter, 0, sizeof parameter);
    engine::SetFixedText(parameter.name, name);
    parameter.kind = 1;
    parameter.controller = static_cast<uint8_t>(controllerIndex);
    if (engine::ApiGetParameter(0, &parameter) != 0) return false;
    // Written only after a successful read; on failure the caller's variable keeps its old
    // content.
    value = parameter.value;
    return true;
}

void AddParameterElement(TiXmlElement* controller, const char* element, int controllerIndex,
                         const std::string& text) {
    TiXmlElement* item = AddText(controller, element, text);
    // The controller index is repeated on the item itself, so the setting can be tied to its
    // controller without looking at the parent element.
    if (item) item->SetAttribute("conid", controllerIndex);
}

// --- arrays ----------------------------------------------------------------

// A member slot is lost when the record names no device for it or its disk
// is disabled.
bool AnyMemberSlotLost(const RaidArray& array) {
    const engine::DeviceInfoV4& record = array.GetRecord();
    int slots = record.array.memberCount;
    // The count comes from the device record and is held to the size of the id table before it is
    // used as an index.
    if (slots > engine::kMaxArrayMembers) slots = engine::kMaxArrayMembers;
    for (int i = 0; i < slots; ++i) {
        // The record is asked before the model: an id of 0 settles it. A slot that has an id but
        // no member object in the model does not count as lost.
        if (record.array.memberIds[i] == 0) return true;
        const RaidDevice* member = array.GetMember(i);
        if (member && member->IsDisk() && (static_cast<const PhysicalDisk*>(member)->GetFlags() & engine::kDiskDisabled))
            return true;
    }
    return false;
}

bool OffersRecover(const RaidArray& array) {
    if (!array.IsTopLevel()) return false;
    // For the two-level kinds the disks sit one level down, so the slots of each member array are
    // checked. One lost slot is enough, and the status of the array itself is not asked. Members
    // that are absent or are plain disks are passed over.
    if (engine::IsTwoLevelKind(array.GetArrayKind())) {
        for (int i = 0; i < array.GetMemberCount(); ++i) {
            const RaidDevice* member = array.GetMember(i);
            if (member && member->IsArray() && AnyMemberSlotLost(*static_cast<const RaidArray*>(member))) return true;
        }
        return false;
    }
    // A plain array must be disabled as well: one that has lost a disk but still runs is not
    // offered recovery.
    return (array.GetStatus() & engine::kArrayDisabled) && AnyMemberSlotLost(array);
}

// The command of the cache-policy item; empty when the array offers none.
std::string CachePolicyCommand(const RaidArray& array) {
    const RaidSystem* model = array.GetOwner();
    if (!model || array.HasStatus(kNoCachePolicyChange)) return std::string();
    // Valid masks mean the newer form, for top-level arrays of any kind. The tests by API level
    // and kind below are reached only without them.
    if (model->cachePolicyMasksValid) return array.IsTopLevel() ? kCachePolicyV2 : std::string();
    if (model->apiLevel < 2) return std::string();
    const int kind = array.GetArrayKind();
    // RAID 5 and RAID 3 qualify only as top-level arrays, so the RAID 5 halves of a RAID 5/0 get
    // no item of their own. RAID 6 and RAID 5/0 qualify by kind alone.
    const bool offered = ((kind == engine::kKindRaid5 || kind == engine::kKindRaid3) && array.IsTopLevel()) ||
                         kind == engine::kKindRaid6 || kind == engine::kKindRaid50;
    return offered ? web::GetCommandName(web::kCmdChangeCachePolicy) : std::string();
}

void AddCacheElement(TiXmlElement* element, const RaidArray& array) {
    TiXmlElement* cache = AddEmpty(element, "cach");
    const LevelRow* level = FindLevel(array.GetArrayKind());
    const RaidSystem* model = array.GetOwner();
    // An unknown kind, or RAID 0/1 with its -1, leaves "cach" without children. The sign test must
    // come before the mask is looked up.
    if (!cache || !level || level->cacheMask < 0 || !model) return;
    // One bit per policy: a mask of 5 gives none "1", through "0" and back "1".
    const uint32_t mask = model->cachePolicyMasks[level->cacheMask];
    AddText(cache, "none", (mask & 0x1) ? "1" : "0");
    AddText(cache, "through", (mask & 0x2) ? "1" : "0");
    AddText(cache, "back", (mask & 0x4) ? "1" : "0");
}

std::string RemainingTime(int64_t seconds) {
    return Format("%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
}

// The model of a disk without the serial number the model text carries
// ("model-serial"); false when the text holds no serial after a model.
bool BareModel(const std::string& model, const std::string& serial, std::string& bare) {
    // An empty serial would be found at position 0 of any text, so it is refused before the
    // search.
    if (serial.empty()) return false;
    size_t p = model.find(serial);
    // At position 0 there is no model in front of the serial, and p - 1 below would wrap around.
    if (p == std::string::npos || p == 0) return false;
    // Drops the one character before the serial along with it: "ABC-123" with serial "123" has p =
    // 4 and becomes "ABC". Text after the serial is kept.
    bare = model.substr(0, p - 1) + model.substr(p + serial.size());
    return true;
}


// --- enclosures --------------------------------------------------------------

// The model of the enclosure whose processor answers the enclosure commands.
constexpr const char* kProcessorModel = "KQ4820";
// The temperature limit every sensor of that enclosure shows.
constexpr int kEnclosureTemperatureLimit = 65;
// A temperature entry with this value is no sensor.
constexpr uint32_t kNoTemperatureSensor = 0x80;
// Elements asked for one by one: a count beyond any enclosure's is a broken
// record, not a reason to ask the library four billion times.
constexpr uint32_t kMaxEnclosureElements = 256;

// The element names of the newer record's elements and the word the console
// line gives each.
struct ElementKind {
    uint8_t type;
    const char* element;
    const char* label;
};
constexpr ElementKind kElementKinds[] = {
    {engine::kElementPowerSupply, "power", "POWER"},
    {engine::kElementFan, "fan", "FAN"},
    {engine::kElementTemperature, "temperature", "Temp"},
    {engine::kElementVoltage, "voltage", "Voltage"},
};

const ElementKind* FindElementKind(uint8_t type) {
    for (const ElementKind& kind : kElementKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

const char* ElementStatusWord(uint8_t status) {
    static const char* const kWords[] = {"UnSupported", "Ok",           "Critical", "NonCritical",  "UnRecoverable",
                                         "Not installed", "Unknown",    "Not available", "Reserved"};
    return status < sizeof kWords / sizeof kWords[0] ? kWords[status] : nullptr;
}

// What stands before the first blank (all of it when there is none).
std::string CutText(const std::string& text) { return text.substr(0, text.find(' ')); }

// The revision text without its last character; an empty one stays empty.
std::string RevisionText(const engine::EnclosureHeader& header) {
    std::string revision = engine::FixedText(header.id.revision);
    if (!revision.empty()) revision.pop_back();
    return revision;
}

std::string ProductText(const engine::EnclosureHeader& header) { return CutText(engine::FixedText(header.id.product)); }

std::string VendorText(const engine::EnclosureHeader& header) { return CutText(engine::FixedText(header.id.vendor)); }

// An element's descriptor as the console shows it (printable characters
// only) and as the page shows it (trimmed too).
std::string ConsoleName(const char (&name)[32]) {
    char text[sizeof name + 1];
    std::memcpy(text, name, sizeof name);
    text[sizeof name] = 0;
    engine::KeepPrintable(text, static_cast<int>(sizeof name));
    return text;
}

std::string PageName(const char (&name)[32]) {
    char text[sizeof name + 1];
    std::memcpy(text, name, sizeof name);
    text[sizeof name] = 0;
    engine::TrimInPlace(text);
    return text;
}

std::string ElementValue(const engine::EnclosureElement& element) {
    return element.type == engine::kElementVoltage ? Format("%.2f", element.value * 0.001)
                                                   : Format("%d", static_cast<int>(element.value));
}

// One register of the enclosure processor; false when the transaction fails.
bool ReadEnclosureRegister(int controller, int target, uint8_t area, uint8_t* reply, int length) {
    std::vector<uint8_t> command =
        BuildEnclosureCommand(static_cast<uint8_t>(controller), static_cast<uint8_t>(target), kEnclosureOpRead, area,
                              static_cast<uint32_t>(length), 0);
    int count = 0;
    return zem_i2c_transaction(command.data(), static_cast<int>(command.size()), reply, length, &count) == 0;
}

// "Fmwversion" and "Alarmsta" of the processor at target (its I2C address or
// the enclosure number); each left out when its read fails.
void AddProcessorRegisters(TiXmlElement* enclosure, int controller, int target) {
    uint8_t version[4] = {0, 0, 0, 0};
    if (ReadEnclosureRegister(controller, target, kEnclosureAreaFirmwareVersion, version, 4))
        AddText(enclosure, "Fmwversion", Format("v%d.%d.%d.%d", version[3], version[2], version[1], version[0]));
    uint8_t alarm[1] = {0};
    if (ReadEnclosureRegister(controller, target, kEnclosureAreaAlarm, alarm, 1))
        AddText(enclosure, "Alarmsta", Format("%d", alarm[0]));
}

// An element of the enclosure with its children; the status goes last, and
// only when it has a word.
TiXmlElement* AddElement(TiXmlElement* enclosure, const char* name, const engine::EnclosureElement& element,
                         const char* value, const char* status, bool withStatus) {
    auto* item = new (std::nothrow) PageElement(name);
    if (!item) return nullptr;
    AddText(item, "name", PageName(element.name));
    AddText(item, "value", value);
    if (withStatus && status) AddText(item, "status", status);
    return static_cast<TiXmlElement*>(LinkChild(enclosure, item));
}

void AddV4Contents(TiXmlElement* enclosure, int controller, int index, const engine::EnclosureInfoV4& record) {
    const std::string product = ProductText(record.header);
    AddText(enclosure, "productId", product);
    AddText(enclosure, "enclosure_name", product);
    AddText(enclosure, "vendor", VendorText(record.header));
    AddText(enclosure, "revision", RevisionText(record.header));
    AddProcessorRegisters(enclosure, controller, record.address);
    const uint32_t count = std::min<uint32_t>(record.elementCount, kMaxEnclosureElements);
    for (uint32_t i = 0; i < count; ++i) {
        engine::EnclosureElementInfo element;
        std::memset(&element, 0, sizeof element);
        if (zem_get_enclosure_element_info(controller, index, static_cast<int>(i), &element) != 0) continue;
        const std::string descriptor = ConsoleName(element.name);
        const ElementKind* kind = FindElementKind(element.type);
        if (kind)
            engine::ConsoleLog(engine::kLogInfo, "\t\tIndex %x %s Value: %x Status %x Descriptor %s", i, kind->label,
                               element.value, element.status, descriptor.c_str());
        else
            engine::ConsoleLog(engine::kLogInfo, "\t\tIndex %x Unknown Element Type %x Descriptor %s", i, element.type,
                               descriptor.c_str());
        const char* name = kind ? kind->element : "Unknown";
        const char* status = ElementStatusWord(element.status);
        if (status) AddElement(enclosure, name, element, ElementValue(element).c_str(), status, true);
    }
}

void AddV2Contents(TiXmlElement* enclosure, int controller, int index, const engine::EnclosureInfoV2& record) {
    const std::string product = ProductText(record.header);
    const std::string vendor = VendorText(record.header);
    AddText(enclosure, "productId", product);
    if (product != kProcessorModel) {
        AddText(enclosure, "revision", RevisionText(record.header));
        AddText(enclosure, "vendor", vendor);
        AddText(enclosure, "enclosure_name", product);
        return;
    }
    AddText(enclosure, "revision", RevisionText(record.header));
    AddText(enclosure, "vendor", vendor);
    engine::EnclosureInfoV3 v3;
    std::memset(&v3, 0, sizeof v3);
    if (zem_get_enclosure_info_v3(controller, index, &v3) == 0) AddProcessorRegisters(enclosure, controller, index);
    AddText(enclosure, "enclosure_name", product);
    int sensors = 0;
    for (const engine::EnclosureElement& element : record.elements) {
        if (element.type == 0) break;
        const char* status = ElementStatusWord(element.status);
        switch (element.type) {
            case engine::kElementFan:
                engine::ConsoleLog(engine::kLogInfo, "%s", ConsoleName(element.name).c_str());
                if (element.value == 0)
                    AddElement(enclosure, "fan", element, "0", "Not Installed Or Stopped", true);
                else if (status)
                    AddElement(enclosure, "fan", element, ElementValue(element).c_str(), status, true);
                break;
            case engine::kElementTemperature: {
                if (element.value == kNoTemperatureSensor) break;
                auto* item = new (std::nothrow) PageElement("temperature");
                if (item) {
                    AddText(item, "name", PageName(element.name));
                    AddText(item, "value", ElementValue(element));
                    AddText(item, "dev_id", Format("%d", sensors));
                    AddText(item, "threshold", Format("%d", kEnclosureTemperatureLimit));
                    if (status) AddText(item, "status", status);
                    LinkChild(enclosure, item);
                }
                ++sensors;
                break;
            }
            case engine::kElementVoltage:
                if (status) AddElement(enclosure, "voltage", element, ElementValue(element).c_str(), status, true);
                break;
            default: break;
        }
    }
}

}  // namespace

void FormatDiskId(uint32_t deviceId, std::string& text) { text = Format("disk_%x", deviceId); }
void FormatArrayId(uint32_t deviceId, std::string& text) { text = Format("arr_%x", deviceId); }
void FormatControllerId(int controllerIndex, std::string& text) { text = Format("con_%d", controllerIndex); }
void FormatBusId(int channelIndex, std::string& text) { text = Format("bus_%d", channelIndex); }

const char* ArrayLevelWord(int arrayKind) {
    const LevelRow* level = FindLevel(arrayKind);
    // A kind without a row still gets a word, so the type's id attribute is never missing for that
    // reason.
    return level ? level->word : "unknown";
}

// Closes a visit. result is set last, after nested visits have overwritten it, and so names the
// outer element again. Without a remembered container the element stays unlinked and whoever
// called Accept has to link it.
void DeviceXmlVisitor::Finish(TiXmlElement* element, TiXmlElement* remembered) {
    result = element;
    if (!remembered) return;
    LinkChild(remembered, element);
    container = remembered;
}

void DeviceXmlVisitor::VisitController(RaidController& controller) {
    TiXmlElement* remembered = container;
    // Must be null while the element is built; otherwise nested disks would land in the outer
    // container as well as in their enclosure.
    container = nullptr;
    Finish(BuildController(controller), remembered);
}

void DeviceXmlVisitor::VisitDisk(PhysicalDisk& disk) {
    TiXmlElement* remembered = container;
    container = nullptr;
    Finish(BuildDisk(disk), remembered);
}

void DeviceXmlVisitor::VisitArray(RaidArray& array) {
    TiXmlElement* remembered = container;
    container = nullptr;
    Finish(BuildArray(array), remembered);
}

// Unlike the other visits this one does not link its element: the bus is only left in result for
// the caller.
void DeviceXmlVisitor::VisitChannel(engine::RaidChannel& channel) {
    auto* bus = new (std::nothrow) PageElement("bus");
    if (bus) {
        std::string id;
        FormatBusId(channel.GetChannelIndex(), id);
        bus->SetAttribute("id", id.c_str());
        // An empty channel has no first device, and its bus then has no "dev0" attribute.
        if (PhysicalDisk* first = channel.GetDevice(0)) {
            FormatDiskId(first->GetDeviceId(), id);
            bus->SetAttribute("dev0", id.c_str());
        }
        if (expandMembers) {
            // The bus element is not the container's; its disks must not
            // land there either, so they are visited without one.
            TiXmlElement* remembered = container;
            container = nullptr;
            for (int i = 0; i < channel.GetDeviceCount(); ++i) {
                PhysicalDisk* disk = channel.GetDevice(i);
                // Skipped before the link below, because without a visit result would still hold
                // the previous disk, which would then be linked a second time.
                if (!disk) continue;
                disk->Accept(*this);
                LinkChild(bus, result);
            }
            container = remembered;
        }
    }
    // Set after the disks, whose visits left their own elements in result.
    result = bus;
}

TiXmlElement* DeviceXmlVisitor::BuildController(RaidController& controller) {
    auto* element = new (std::nothrow) PageElement("controller");
    if (!element) return nullptr;
    const int index = controller.GetControllerIndex();
    const RaidSystem* model = controller.GetOwner();
    std::string id;
    FormatControllerId(index, id);
    element->SetAttribute("id", id.c_str());
    AddText(element, "product", controller.GetProduct());
    AddText(element, "vendor", controller.GetVendor());
    AddText(element, "version", std::to_string(engine::GetControllerSeries(controller.GetProduct().c_str())));
    element->SetAttribute("ctl_id", index);
    std::string bios;
    if (controller.GetBiosVersion(bios)) AddText(element, "biosVer", bios);

    engine::ControllerInfoV2 fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (engine::ApiGetControllerInfoV2(0, index, &fresh) == 0) {
        AddText(element, "pci_bus", std::to_string(fresh.pciBus));
        AddText(element, "pci_device", std::to_string(fresh.pciDevice));
        AddText(element, "pci_function", std::to_string(fresh.pciFunction));
    }
    if (controller.GetRecord().extendedInfo != 0) AddNewInfo(element, index);

    uint8_t value = 0;
    if (model && model->rebuildPriorityKind == 1 && ReadParameter("Rebuild Priority", index, value))
        AddParameterElement(element, "RebuildPriority", index, std::to_string(RoundRebuildPriority(value)));
    if (model && model->autoRebuildKind == 1 && ReadParameter("Auto Rebuild", index, value))
        AddParameterElement(element, "auto_rebuild", index, value ? "1" : "0");

    if (model && model->enclosureSupport) {
        enclosureModel = model;
        int count = engine::ApiGetEnclosureCount(0, index);
        for (int n = -1; n < count; ++n) {
            BuildEnclosure(index, n);
            LinkChild(element, result);
            count = engine::ApiGetEnclosureCount(0, index);
        }
    } else {
        LinkChild(element, BuildVirtualEnclosure(model, index));
    }
    return element;
}

namespace {

// Whether the disk belongs under the enclosure of that index; for -1 (the
// controller itself, or its virtual enclosure) every disk of the controller
// in none, whatever form its location takes, so that disks on master/slave
// channels show and keep their commands in reach.
bool DiskUnderEnclosure(const PhysicalDisk& disk, int enclosureIndex) {
    const bool enclosed = (disk.GetFlags() & engine::kDiskInEnclosure) != 0;
    if (enclosureIndex == -1) return !enclosed;
    return enclosed && disk.GetRecord().disk.channel == enclosureIndex;
}

}  // namespace

void DeviceXmlVisitor::BuildEnclosure(int controllerIndex, int enclosureIndex) {
    auto* enclosure = new (std::nothrow) PageElement("enclosure");
    result = enclosure;
    if (!enclosure) return;
    enclosure->SetAttribute("id", enclosureIndex);
    if (enclosureIndex != -1) {
        enclosure->SetAttribute("is_virtual", 0);
        engine::EnclosureInfoV4 v4;
        engine::EnclosureInfoV2 v2;
        engine::EnclosureInfo v1;
        std::memset(&v4, 0, sizeof v4);
        std::memset(&v2, 0, sizeof v2);
        std::memset(&v1, 0, sizeof v1);
        if (engine::ApiGetEnclosureInfoV4(0, controllerIndex, enclosureIndex, &v4) == 0) {
            AddV4Contents(enclosure, controllerIndex, enclosureIndex, v4);
        } else if (engine::ApiGetEnclosureInfoV2(0, controllerIndex, enclosureIndex, &v2) == 0) {
            AddV2Contents(enclosure, controllerIndex, enclosureIndex, v2);
        } else if (engine::ApiGetEnclosureInfo(0, controllerIndex, enclosureIndex, &v1) == 0) {
            engine::ConsoleLog(engine::kLogInfo, "get enclouse v2 info failed .");
            AddText(enclosure, "revision", RevisionText(v1.header));
            AddText(enclosure, "vendor", VendorText(v1.header));
            AddText(enclosure, "enclosure_name", ProductText(v1.header));
        } else {
            engine::ConsoleLog(engine::kLogInfo, "get enclouse info failed .");
        }
    } else {
        enclosure->SetAttribute("is_virtual", 1);
    }
    TiXmlElement* disks = AddEmpty(enclosure, "disks");
    AddEnclosureDisks(disks, enclosureModel ? enclosureModel : RaidSystem::Instance(), controllerIndex, enclosureIndex);
    result = enclosure;
}

// Without enclosure support every disk of the controller outside enclosures
// counts as attached to it directly.
TiXmlElement* DeviceXmlVisitor::BuildVirtualEnclosure(const RaidSystem* model, int controllerIndex) {
    auto* enclosure = new (std::nothrow) PageElement("enclosure");
    if (!enclosure) return nullptr;
    enclosure->SetAttribute("id", -1);
    enclosure->SetAttribute("is_virtual", 1);
    enclosure->SetAttribute("core_id", 0);
    TiXmlElement* disks = AddEmpty(enclosure, "disks");
    AddEnclosureDisks(disks, model, controllerIndex, -1);
    return enclosure;
}

void DeviceXmlVisitor::AddEnclosureDisks(TiXmlElement* disks, const RaidSystem* model, int controllerIndex,
                                         int enclosureIndex) {
    if (!disks || !model) return;
    for (int i = 0; i < model->GetDiskCount(); ++i) {
        PhysicalDisk* disk = model->GetDisk(i);
        if (!disk || disk->GetControllerIndex() != controllerIndex || !DiskUnderEnclosure(*disk, enclosureIndex))
            continue;
        disk->Accept(*this);
        LinkChild(disks, result);
    }
}

TiXmlElement* DeviceXmlVisitor::BuildDisk(PhysicalDisk& disk) {
    // Read once at the start, as the element's name and the early return below have to agree.
    const bool reference = referenceMode;
    std::string id;
    FormatDiskId(disk.GetDeviceId(), id);
    TiXmlElement* element = OpenDeviceElement(reference, "disk", "LDT_DEVICE", id, disk.GetDisplayName());
    if (!element) return nullptr;
    TiXmlElement* type = AddText(element, "type", disk.GetDeviceTypeText());
    // Validity is tested first: an offline placeholder gets "hdempty" whatever device type its
    // record shows.
    const char* typeId = !disk.IsValid()                                          ? "hdempty"
                         : disk.GetRecord().disk.deviceType == kDeviceTypeCdrom ? "cdrom"
                                                                                  : "hd";
    if (type) type->SetAttribute("id", typeId);
    // A placeholder ends with its id, name and type, with no flags and none of the record's
    // details.
    if (!disk.IsValid()) return element;
    AddFlags(element, disk, detail);
    // A reference has name, type and flags, enough to list a member without repeating the disk in
    // full.
    if (reference) return element;

    const std::string& model = disk.GetModelText();
    std::string bare;
    // "Rmodel" appears only when the serial could be taken out; "model" always has the full text.
    if (BareModel(model, disk.GetSerialText(), bare)) AddText(element, "Rmodel", bare);
    AddText(element, "model", model);
    AddText(element, "transfer_mode", disk.GetTransferModeText());
    std::string owner;
    // Stays empty for a disk without an owner array to name, and the element is then left out.
    disk.GetOwnerArrayName(owner);
    AddIfNotEmpty(element, "Array_Name", owner);
    AddText(element, "capacity", disk.GetCapacityText());
    AddText(element, "total_free", disk.GetFreeCapacityText1());
    AddText(element, "max_free", disk.GetFreeCapacityText2());
    AddText(element, "mode", disk.GetTransferModeText());
    AddText(element, "location", disk.GetLocationText());
    AddIfNotEmpty(element, "osname", disk.GetOsName());
    AddText(element, "revision", disk.GetFirmwareText());
    AddText(element, "SerialNum", disk.GetSerialText());
    const uint8_t features = disk.GetRecord().disk.features;
    for (const FeatureRow& row : kFeatures)
        if (features & row.supported) AddText(element, row.name, (features & row.enabled) ? "Enabled" : "Disabled");
    if (disk.CanUnplug()) AddOperation(element, "Unplug", web::GetCommandName(web::kCmdUnplugDisk));
    return element;
}

// Three sizes of output: an invalid array has only its name and type, a reference adds cache
// choices and flags, and a full element goes on to details, members and operations.
TiXmlElement* DeviceXmlVisitor::BuildArray(RaidArray& array) {
    const bool reference = referenceMode;
    std::string id;
    FormatArrayId(array.GetDeviceId(), id);
    TiXmlElement* element = OpenDeviceElement(reference, "array", "LDT_ARRAY", id, array.GetDisplayName());
    if (!element) return nullptr;
    if (!array.IsValid()) {
        TiXmlElement* type = AddText(element, "type", array.GetRaidTypeText());
        if (type) type->SetAttribute("id", "arrempty");
        return element;
    }
    // Placed before the reference return, so references carry the cache choices too.
    AddCacheElement(element, array);
    TiXmlElement* type = AddText(element, "type", array.GetRaidTypeText());
    if (type) type->SetAttribute("id", ArrayLevelWord(array.GetArrayKind()));
    AddFlags(element, array, detail);
    if (reference) return element;

    AddText(element, "capacity", array.GetCapacityText());
    AddIfNotEmpty(element, "Sector_Size", array.GetSectorSizeText());
    AddIfNotEmpty(element, "block_size", array.GetStripeText());
    AddIfNotEmpty(element, "build_progress", array.GetBuildProgressText());
    int64_t remaining = array.GetRemainingSeconds();
    // -1 means there is no estimate; 0 is a real value and is shown as "00:00:00".
    if (remaining != -1) AddText(element, "remaining_time", RemainingTime(remaining));
    AddIfNotEmpty(element, "trans_progress", array.GetTransformProgressText());
    if (RaidArray* target = array.GetTransformTarget()) {
        TiXmlElement* holder = AddEmpty(element, "trans_target");
        // referenceMode is false at this point, since a reference has already returned, so the
        // target appears as a full array with its own members and operations.
        target->Accept(*this);
        LinkChild(holder, result);
    }
    AddIfNotEmpty(element, "osname", array.GetOsName());
    AddIfNotEmpty(element, "cache_policy", array.GetCachePolicyText());
    AddMembers(element, array);
    AddArrayOperations(element, array);
    return element;
}

void DeviceXmlVisitor::AddMembers(TiXmlElement* element, RaidArray& array) {
    TiXmlElement* members = AddEmpty(element, "members");
    // The mark is in force exactly while the members are built. Leaving the loop early without
    // ClearMarked would keep it set on the model, which outlives this visitor.
    array.SetMarked();
    // Sub-arrays of the two-level kinds show in full, with their own
    // members as references; members of plain arrays are references unless
    // the section expands them.
    const bool asReferences = !engine::IsTwoLevelKind(array.GetArrayKind()) && !expandMembers;
    for (int i = 0; i < array.GetMemberCount(); ++i) {
        RaidDevice* member = array.GetMember(i);
        if (!member) continue;
        // A referenced member returns before it reaches its own members, so the mode never passes
        // down to a deeper level. For a RAID 1/0 it stays off here, the RAID 1 halves are built in
        // full, and their disks then become references in the nested call.
        if (asReferences) referenceMode = true;
        member->Accept(*this);
        // Reset after each member, so that whatever is visited next, here or by the outer builder,
        // is full again.
        referenceMode = false;
        LinkChild(members, result);
    }
    array.ClearMarked();
}

// The order of these tests is the order of the operations in the XML. Most rules live in the array
// itself; recovery and the cache policy are decided by the helpers above.
void DeviceXmlVisitor::AddArrayOperations(TiXmlElement* element, RaidArray& array) {
    using web::GetCommandName;
    if (array.CanDelete()) AddOperation(element, "Delete", GetCommandName(web::kCmdDelete));
    if (array.CanUnplug()) AddOperation(element, "Unplug", GetCommandName(web::kCmdUnplugArray));
    if (array.CanVerify(false)) AddOperation(element, "Verify", GetCommandName(web::kCmdVerify));
    if (array.CanInitialize()) AddOperation(element, "Initialize", GetCommandName(web::kCmdInitialize));
    if (array.CanRebuild()) AddOperation(element, "Rebuild", GetCommandName(web::kCmdRebuild));
    if (array.CanStop()) AddOperation(element, "Stop", GetCommandName(web::kCmdStop));
    if (array.CanAddDisk()) AddOperation(element, "Add Disk", GetCommandName(web::kCmdAddDiskToArray));
    if (OffersRecover(array)) AddOperation(element, "Recover", GetCommandName(web::kCmdRecover));
    std::string cachePolicy = CachePolicyCommand(array);
    if (!cachePolicy.empty()) AddOperation(element, "Change Cache Policy", cachePolicy);
    if (array.CanRename()) AddOperation(element, "Rename", GetCommandName(web::kCmdRename));
    if (array.CanTransform()) {
        // The label is the same in both cases and only the command differs: an array that still
        // needs migrating continues its transform, any other is led to the transform page.
        const bool pending = (array.GetStatus() & engine::kArrayNeedsMigrating) != 0;
        AddOperation(element, "OCE/ORLM", GetCommandName(pending ? web::kCmdContinueTransform : web::kCmdShowTransform));
    }
}

}  // namespace pages
