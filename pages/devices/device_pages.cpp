// devman.cgi: the device tree of one controller with the commands on single
// disks (cache and queueing switches, the locate light, safe removal) and on
// the controller (rescan, rebuild priority, automatic rebuild, the alarm of
// a KQ4820 enclosure), and the list of disks waiting for initialisation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "pages/enclosure_command.h"
#include "pages/page_outcome.h"
#include "pages/rebuild_priority.h"
#include "platform/zemdev/zemdev.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::RaidSystem;
using pages::WithMessage;

using pages::kParameterError;
constexpr const char* kNoSafeRemoval = "The driver does not support safe removal.";
constexpr const char* kNothingToInitialize = "No devices need initializing.";
constexpr const char* kPriorityFailed = "Failed to change Rebuild Priority.";
constexpr const char* kAutoRebuildChanged = "Auto Rebuild has been changed.";
constexpr const char* kAutoRebuildFailed = "Failed to change Auto Rebuild.";
constexpr const char* kAlarmSet = "Alarm has been set sucessfully.";
constexpr const char* kAlarmFailed = "Failed to set Alarm.";

constexpr uint32_t kDiskInEnclosure = 0x80;

// The cache switch of each disk command.
uint32_t CacheSwitchOf(int command) {
    switch (command) {
        case kCmdChangeReadAhead: return 0x10;
        case kCmdChangeWriteCache: return 0x08;
        case kCmdChangeTcq: return 0x02;
        case kCmdChangeNcq: return 0x04;
        default: return 0;
    }
}

// The enclosure a disk sits in: its channel byte when the disk says it is
// in one; -1 otherwise and for an id that names no disk.
int EnclosureOfDisk(const RaidSystem& model, uint32_t diskId) {
    const engine::PhysicalDisk* disk = model.FindDisk(diskId);
    if (!disk || !(disk->GetFlags() & kDiskInEnclosure)) return -1;
    return disk->GetRecord().disk.channel;
}

// A decimal number of digits only; false for anything else, an empty text
// or a value beyond limit.
bool ParseDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = ParseDecimalUInt64(text);
    return value <= limit;
}

// The controller of the "conid" field: it goes into one byte of the
// request, so only a number naming a controller of the model is taken (256
// would otherwise reach controller 0).
bool ReadControllerField(const HttpRequest& request, const RaidSystem& model, int& controller) {
    std::string text;
    uint64_t value = 0;
    if (!request.GetParam("conid", text) || !ParseDecimal(text, 0xFFFFFFFFu, value)) return false;
    if (value >= static_cast<uint64_t>(model.GetControllerCount())) return false;
    controller = static_cast<int>(value);
    return true;
}

int SetParameter(const char* name, uint8_t value, uint8_t type, int controller) {
    engine::ControllerParameter parameter;
    std::memset(&parameter, 0, sizeof parameter);
    std::snprintf(parameter.name, sizeof parameter.name, "%s", name);
    parameter.value = value;
    parameter.valueType = type;
    parameter.kind = 1;
    parameter.controller = static_cast<uint8_t>(controller);
    return engine::ApiSetParameter(0, &parameter);
}

const char* SetRebuildPriority(const HttpRequest& request, const RaidSystem& model) {
    int controller = 0;
    if (model.rebuildPriorityKind != 1 || !ReadControllerField(request, model, controller)) return kPriorityFailed;
    // The low byte of the number, in five steps: 300 is 44, sent as 50. A
    // value that is not a number is no priority, not 0.
    long long number = 0;
    if (!ReadLeadingDecimal(request, "RebuildPriority", number)) return kPriorityFailed;
    auto step = static_cast<uint8_t>(pages::RoundRebuildPriority(static_cast<int>(static_cast<unsigned long>(number) & 0xFF)));
    return SetParameter("Rebuild Priority", step, 1, controller) == 0 ? nullptr : kPriorityFailed;
}

const char* SetAutoRebuild(const HttpRequest& request, const RaidSystem& model) {
    int controller = 0;
    if (model.autoRebuildKind != 1 || !ReadControllerField(request, model, controller)) return kAutoRebuildFailed;
    std::string box;
    uint8_t on = request.GetParam("autorebuild", box) ? 1 : 0;
    return SetParameter("Auto Rebuild", on, 2, controller) == 0 ? kAutoRebuildChanged : kAutoRebuildFailed;
}

// The alarm register of a KQ4820 enclosure, written through its processor.
// An enclosure that cannot be found gets nothing sent, and the failure.
const char* SetEnclosureAlarm(const HttpRequest& request, int& messageType) {
    messageType = kMessageError;
    std::string text;
    uint32_t controller = 0;
    // Controller 0 exists: an id that cannot be read must not name it.
    if (request.GetParam("ControlId", text) && !ReadHexId(text, controller)) return kAlarmFailed;
    // Enclosure 0 exists: a number that cannot be read must not name it.
    long long enclosureNumber = 0;
    if (!ReadLeadingDecimal(request, "EnclosureId", enclosureNumber)) return kAlarmFailed;
    const int enclosure = static_cast<int>(enclosureNumber);
    int target;
    engine::EnclosureInfoV4 v4;
    engine::EnclosureInfoV3 v3;
    std::memset(&v4, 0, sizeof v4);
    std::memset(&v3, 0, sizeof v3);
    if (engine::ApiGetEnclosureInfoV4(0, static_cast<int>(controller), enclosure, &v4) == 0) {
        target = v4.address;
    } else if (zem_get_enclosure_info_v3(static_cast<int>(controller), enclosure, &v3) == 0 &&
               reinterpret_cast<const uint8_t*>(&v3)[0] == 1) {
        target = enclosure;
    } else {
        return kAlarmFailed;
    }
    uint8_t value = LeadingDecimalParam(request, "alarm") == 1 ? 0 : 1;
    std::vector<uint8_t> command =
        pages::BuildEnclosureCommand(static_cast<uint8_t>(controller), static_cast<uint8_t>(target),
                                     pages::kEnclosureOpWrite, pages::kEnclosureAreaAlarm, 1, 0, &value, 1);
    uint8_t reply[1] = {0};
    int count = 0;
    int result = zem_i2c_transaction(command.data(), static_cast<int>(command.size()), reply, sizeof reply, &count);
    messageType = result == 0 ? kMessageInfo : kMessageError;
    return result == 0 ? kAlarmSet : kAlarmFailed;
}

void SetLocateLight(const RaidSystem& model, uint32_t diskId, bool on) {
    // Only a disk of the model gets the record: id 0 and arrays never do.
    if (diskId == 0 || !model.FindDisk(diskId)) return;
    engine::VdevInfo info{0, 5, 1, static_cast<uint8_t>(on ? 1 : 0)};
    engine::ApiSetVdevInfo(0, diskId, &info);
}

}  // namespace

XmlPage* WebGuiHandler::HandleDeviceCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    int command = request.GetParam("func", func) ? GetCommandId(func) : 0;
    if (command > 0 && !(user.entry.rights & engine::kPrivilegeDevices))
        return pages::WithNoPrivilege(BuildDevicePage(request, 0, -1, -1));

    std::string devid;
    uint32_t disk = 0;
    // An id that does not read (one beyond 32 bits) names no disk, never
    // the one its low bits would.
    const bool unreadable = request.GetParam("devid", devid) && !ReadHexId(devid, disk);
    RaidSystem* model = RaidSystem::Instance();

    int ctl = 0, enc = -1, dev = -1;
    XmlPage* page = nullptr;
    int messageType = kMessageError;
    std::string message;
    switch (command) {
        case kCmdShowInitDisks: page = BuildInitDisksPage(request); break;
        case kCmdInitDisks: page = HandleInitDisks(request); break;
        case kCmdUpgradeFirmware: page = UpgradeControllerFirmware(request); break;
        case kCmdUpgradeEnclosureFirmware: {
            // Absent: enclosure 0; unreadable: the command refuses and shows none.
            long long enclosure = 0;
            std::string text;
            if (request.GetParam("EnclosureId", text) && !ReadLeadingDecimal(request, "EnclosureId", enclosure))
                enclosure = -1;
            page = UpgradeEnclosureFirmware(request, -1, static_cast<int>(enclosure), -1);
            break;
        }
        case kCmdUnplugDisk: page = HandleUnplugDisk(request); break;
        case kCmdChangeReadAhead:
        case kCmdChangeWriteCache:
        case kCmdChangeTcq:
        case kCmdChangeNcq:
            ctl = -1, enc = EnclosureOfDisk(*model, disk), dev = 0;
            if (model->SetDiskCache(disk, CacheSwitchOf(command)) != 0) message = model->GetLastMessage();
            break;
        case kCmdLedOn:
        case kCmdLedOff:
            ctl = -1, enc = EnclosureOfDisk(*model, disk), dev = 0;
            if (unreadable) message = kParameterError;
            else SetLocateLight(*model, disk, command == kCmdLedOn);
            break;
        case kCmdRescan: model->Rescan(); break;
        case kCmdSetRebuildPriority:
            if (const char* text = SetRebuildPriority(request, *model)) message = text;
            break;
        case kCmdSetAutorebuild: {
            const char* text = SetAutoRebuild(request, *model);
            messageType = text == kAutoRebuildChanged ? kMessageInfo : kMessageError;
            message = text;
            break;
        }
        case kCmdSetEnclosureAlarm: message = SetEnclosureAlarm(request, messageType); break;
        default: break;
    }
    if (page) return page;
    page = BuildDevicePage(request, ctl, enc, dev);
    return WithMessage(page, messageType, message);
}

XmlPage* WebGuiHandler::BuildDevicePage(HttpRequest& request, int activeController, int activeEnclosure,
                                        int activeDevice) {
    auto* page = new XmlPage(pageFolder + "devman.xml");
    SetPageStyleSheet(page, "en_devman.xsl");
    page->CreateRoot();
    page->SetTitle("Device Management");
    auto* raid = new (std::nothrow) PageElement("zem_raid");
    if (raid) {
        raid->SetAttribute("active_ctl", activeController);
        raid->SetAttribute("active_enc", activeEnclosure);
        raid->SetAttribute("active_dev", activeDevice);
        LinkChild(raid, pages::BuildControllersElement(true, request.controllerIndex));
    }
    LinkChild(page->root, raid);
    std::string devid;
    if (request.GetParam("devid", devid)) LinkChild(page->root, new (std::nothrow) PageElement("devid", devid));
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

XmlPage* WebGuiHandler::BuildInitDisksPage(HttpRequest& request) {
    pages::MaskedDeviceFilter filter(0x10000, 0x1);
    std::unique_ptr<TiXmlElement> disks(pages::BuildDisksElement(&filter));
    if (!disks || !disks->FirstChild())
        return WithMessage(BuildDevicePage(request, 0, -1, -1), kMessageError, kNothingToInitialize);
    auto* page = new XmlPage(pageFolder + "initdisks.xml");
    page->AddStyleSheet("initdisks.xsl");
    page->CreateRoot();
    page->SetTitle("Initialize Devices");
    auto* raid = new (std::nothrow) PageElement("zem_raid");
    if (raid) LinkChild(raid, disks.release());
    LinkChild(page->root, raid);
    return page;
}

XmlPage* WebGuiHandler::HandleUnplugDisk(HttpRequest& request) {
    std::string devid;
    int id = request.GetParam("devid", devid) ? ParseHexId(devid) : 0;
    std::string message;
    int type = kMessageError;
    if (id == 0 || id == -1) {
        message = kParameterError;
    } else {
        RaidSystem* model = RaidSystem::Instance();
        // The text of an earlier operation must not show as this one's reason.
        model->lastMessage.clear();
        if (model->UnplugDisk(static_cast<uint32_t>(id))) {
            type = kMessageInfo;
            message = model->GetLastMessage();
        } else {
            message = model->safeRemoval ? model->GetLastMessage() : kNoSafeRemoval;
        }
    }
    XmlPage* page = BuildDevicePage(request, 0, -1, -1);
    return WithMessage(page, type, message);
}

}  // namespace web
