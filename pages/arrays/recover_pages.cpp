// recman.cgi: the array configurations the controller keeps in its flash
// table whose member disks are all present, the commands that save, load
// and clear that table, and re-creating an array from a stored
// configuration, from this list or from a broken array of the array list.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/arrays/array_config.h"
#include "engine/arrays/array_create.h"
#include "engine/base/log.h"
#include "engine/base/packed_time.h"
#include "engine/base/text_format.h"
#include "engine/device/array_config_record.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/events/device_event.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/arrays/array_field.h"
#include "pages/arrays/array_route.h"
#include "pages/arrays/create_array_steps.h"
#include "pages/arrays/raid_type_index.h"
#include "pages/device_sections.h"
#include "pages/page_outcome.h"
#include "platform/os/private_file.h"
#include "platform/os/thread.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::ArrayConfigRecord;
using engine::RaidSystem;

using pages::kParameterError;
constexpr const char* kMembersInUse =
    "Some member disk(s) which used to recover array were already in existent array(s),Please delete the "
    "existent array(s) first.";
constexpr const char* kGroupMultiple = "Number of selected disks must be multiple of number of RAID 5 member disks.";
constexpr const char* kBackupDone = "Backup the recover list successed.";
constexpr const char* kRestoreDone = "Updata the backup of recover list successed.";
constexpr const char* kRestoreRefused = "Updata the backup of recover list failed, it is not the recover list.";
constexpr const char* kClearDone = "Clear the recover list successed.";
constexpr const char* kNoRecoverFile = "Cannot open the Recoverlists file.";
constexpr const char* kBackupFile = "test.bin";

constexpr int kMaxGroup = 15;

std::string FixedText(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

std::string SerialOf(const ArrayConfigRecord& record, int member) {
    return FixedText(record.serials[member], engine::kArrayConfigSerialBytes);
}

bool ListableCount(int count) { return count >= 1 && count <= engine::kArrayConfigMembers; }

using engine::Format;

// The first disk of the model, in list order, with the serial text, on the
// controller when one is given (-1: any).
engine::PhysicalDisk* DiskWithSerial(const RaidSystem& model, const std::string& serial, int controller) {
    for (int i = 0; i < model.GetDiskCount(); ++i) {
        engine::PhysicalDisk* disk = model.GetDisk(i);
        if (!disk || (controller >= 0 && disk->GetControllerIndex() != controller)) continue;
        if (disk->GetSerialText() == serial) return disk;
    }
    return nullptr;
}

// The disk holds array space: its whole capacity is not free.
bool HoldsArraySpace(const engine::PhysicalDisk& disk) {
    return disk.GetCapacityText() != disk.GetFreeCapacityText2();
}

TiXmlElement* BuildRecoverElement(const RaidSystem& model, const ArrayConfigRecord& record, int slot) {
    auto* recover = new (std::nothrow) PageElement("recover");
    if (!recover) return nullptr;
    recover->SetAttribute("recover_id", slot);
    LinkChild(recover, new (std::nothrow) PageElement("arrayname", FixedText(record.name, engine::kArrayConfigNameBytes)));
    LinkChild(recover, new (std::nothrow) PageElement("ndisk", Format("%d", record.memberCount)));
    LinkChild(recover, new (std::nothrow) PageElement("arraytype", Format("%d", record.raidType)));
    std::string capacity;
    engine::FormatCapacity(record.capacity, capacity);
    LinkChild(recover, new (std::nothrow) PageElement("capacity", capacity));
    LinkChild(recover, new (std::nothrow) PageElement("arrtypename", engine::CreateTypeText(record.raidType)));
    const engine::PackedTime stored = record.stored;
    LinkChild(recover, new (std::nothrow) PageElement(
                           "time", Format("%d/%d/%d %d:%d:%d", engine::PackedYearField(stored) + 2000,
                                          engine::PackedMonth(stored), engine::PackedDay(stored),
                                          engine::PackedHour(stored), engine::PackedMinute(stored),
                                          engine::PackedSecond(stored))));
    for (int m = 0; m < record.memberCount; ++m) {
        const engine::PhysicalDisk* disk = model.FindDisk(record.memberIds[m]);
        auto* element = new (std::nothrow) PageElement("disk");
        if (!element || !disk) {
            delete element;
            continue;
        }
        LinkChild(element, new (std::nothrow) PageElement("model", disk->GetModelText()));
        LinkChild(element, new (std::nothrow) PageElement("id", Format("%d", static_cast<int>(disk->GetDeviceId()))));
        LinkChild(element, new (std::nothrow) PageElement("capacity", disk->GetCapacityText()));
        LinkChild(element, new (std::nothrow) PageElement("name", disk->GetDisplayName()));
        LinkChild(element, new (std::nothrow) PageElement("location", disk->GetLocationText()));
        LinkChild(element, new (std::nothrow) PageElement("type", disk->GetDeviceTypeText()));
        LinkChild(recover, element);
    }
    return recover;
}

// The stored records whose members are all present on the controller, by
// their serial numbers; a member found under another id gets that id in
// the table, and a changed table goes back to the controller once.
void ListRecovers(RaidSystem& model, int controller, TiXmlElement* recovers) {
    if (engine::BackupArrayTable(controller) != 0) return;  // nothing known to list
    bool changed = false;
    for (int slot = 0; slot < engine::kArrayConfigSlots; ++slot) {
        ArrayConfigRecord& record = engine::gArrayConfigTable.slots[slot];
        if (!ListableCount(record.memberCount)) continue;
        int found = 0;
        for (int m = 0; m < record.memberCount; ++m) {
            const engine::PhysicalDisk* disk = DiskWithSerial(model, SerialOf(record, m), controller);
            if (!disk) continue;
            ++found;
            if (disk->GetDeviceId() != record.memberIds[m]) {
                record.memberIds[m] = disk->GetDeviceId();
                changed = true;
            }
        }
        if (found == record.memberCount) LinkChild(recovers, BuildRecoverElement(model, record, slot));
    }
    if (changed) engine::RestoreArrayTable(controller);
}

// The record kept on a disk's configuration area; false when it cannot be
// read or holds no record.
bool ReadDiskRecord(uint32_t diskId, ArrayConfigRecord& record) {
    auto* request = new (std::nothrow) engine::ConfigRegRequest;
    if (!request) return false;
    std::memset(request, 0, sizeof *request);
    request->deviceId = diskId;
    request->offset = 0;
    request->sizeCode = 2;
    request->operation = engine::kConfigRegRead;
    const bool read = engine::ApiAccessConfigReg(request) == 0;
    std::memcpy(&record, request->ReadData(), sizeof record);
    delete request;
    return read && record.magic == engine::kArrayConfigMagic;
}

// The disk whose record describes the broken array: the last present
// member, of its sub-arrays for a two-level array.
const engine::RaidDevice* SourceDiskOf(const engine::RaidArray& array) {
    const engine::RaidDevice* source = nullptr;
    auto lastDiskOf = [&source](const engine::RaidArray& owner) {
        for (int i = 0; i < owner.GetMemberCount(); ++i) {
            const engine::RaidDevice* member = owner.GetMember(i);
            if (member && member->IsDisk() && member->GetDisplayName() != "Offline Disk") source = member;
        }
    };
    if (engine::IsTwoLevelKind(array.GetArrayKind())) {
        for (int i = 0; i < array.GetMemberCount(); ++i) {
            const engine::RaidDevice* member = array.GetMember(i);
            if (member && member->IsArray() && member->GetDisplayName() != "Offline Array")
                lastDiskOf(static_cast<const engine::RaidArray&>(*member));
        }
    } else {
        lastDiskOf(array);
    }
    return source;
}

// A disk may go into the re-created array when it belongs to no array, or
// only to the broken array itself or one of its sub-arrays.
bool FreeForRecovery(const RaidSystem& model, const engine::PhysicalDisk& disk, uint32_t arrayId) {
    const uint32_t owner = disk.GetRecord().disk.arrayIds[0];
    if (owner == 0 || owner == arrayId) return true;
    const engine::RaidArray* ownerArray = model.FindArray(owner);
    return ownerArray && ownerArray->GetRecord().parentId == arrayId;
}

// The source record of the array-list road, its members found again by
// serial; 0 when a check refused it (message set), else the broken array.
// allFound: every member was found, so the array may make room for them.
uint32_t SourceFromArray(RaidSystem& model, const HttpRequest& request, ArrayConfigRecord& record,
                         std::string& message, bool& allFound) {
    const engine::RaidArray* array = pages::ArrayOfField(model, request, "devid");
    const engine::RaidDevice* source = array ? SourceDiskOf(*array) : nullptr;
    if (!source || !ReadDiskRecord(source->GetDeviceId(), record) || !ListableCount(record.memberCount)) {
        message = kParameterError;
        return 0;
    }
    const uint32_t arrayId = array->GetDeviceId();
    int found = 0;
    for (int m = 0; m < record.memberCount; ++m) {
        const engine::PhysicalDisk* disk = DiskWithSerial(model, SerialOf(record, m), -1);
        if (!disk) continue;
        ++found;
        record.memberIds[m] = disk->GetDeviceId();
        if (!FreeForRecovery(model, *disk, arrayId)) {
            message = kMembersInUse;
            return 0;
        }
    }
    allFound = found == record.memberCount;
    return arrayId;
}

// The source record of the recover-list road: a slot of the controller's
// table as it is now, whose members must not hold other arrays.
bool SourceFromTable(RaidSystem& model, const HttpRequest& request, ArrayConfigRecord& record, std::string& message) {
    if (engine::BackupArrayTable(request.controllerIndex) != 0) {
        message = kParameterError;
        return false;
    }
    const long long slot = LeadingDecimalParam(request, "recover_id");
    std::memset(&record, 0, sizeof record);
    if (slot >= 0 && slot < engine::kArrayConfigSlots) record = engine::gArrayConfigTable.slots[slot];
    const int count = record.memberCount <= engine::kArrayConfigMembers ? record.memberCount : 0;
    for (int m = 0; m < count; ++m) {
        const engine::PhysicalDisk* disk = model.FindDisk(record.memberIds[m]);
        if (disk && !(disk->GetFlags() & engine::kDiskLegacy) && HoldsArraySpace(*disk)) {
            message = kMembersInUse;
            return false;
        }
    }
    return true;
}

uint8_t SectorSizeCode(const HttpRequest& request) {
    std::string text;
    if (!request.GetParam("sectorsizeshift", text)) return 0;
    return text == "512B" ? 0 : text == "1k" ? 1 : text == "2k" ? 2 : 3;
}

}  // namespace

bool WebGuiHandler::ParseRecoverForm(HttpRequest& request, engine::CreateArrayParamsV3& params, std::string& message,
                                     int fromArrayPage, uint32_t* replaced) {
    RaidSystem& model = *RaidSystem::Instance();
    if (replaced) *replaced = 0;
    std::memset(&params, 0, sizeof params);
    params.size = engine::kCreateArrayParamsV3Size;
    ArrayConfigRecord record;
    std::memset(&record, 0, sizeof record);
    uint32_t brokenArray = 0;
    bool allFound = false;
    if (fromArrayPage) {
        brokenArray = SourceFromArray(model, request, record, message, allFound);
        if (!brokenArray) return false;
    } else if (!SourceFromTable(model, request, record, message)) {
        return false;
    }
    if (!ListableCount(record.memberCount)) {
        message = kParameterError;
        return false;
    }
    int count = record.memberCount;
    const int group = record.disksPerSubArray;
    if (record.raidType == engine::kCreateRaid50) {
        // A RAID 5/0 without a group size cannot be divided into groups,
        // and the request keeps the group size in four bits.
        if (group < 1 || group > kMaxGroup) {
            message = kParameterError;
            return false;
        }
        count = group * (count / group);
        if (count < 2 * group) {
            message = kGroupMultiple;
            return false;
        }
    }
    params.raidType = record.raidType;
    const std::string name = FixedText(record.name, engine::kArrayConfigNameBytes);
    std::memcpy(params.name, name.data(), std::min(name.size(), sizeof params.name - 1));
    params.sectorSizeCode = SectorSizeCode(request);
    params.blockByte = record.blockShift;
    if (record.raidType == engine::kCreateRaid50)
        params.blockByte = static_cast<uint8_t>((record.blockShift & 0x0F) | (group << 4));
    params.options = record.options;
    params.memberCount = static_cast<uint8_t>(count);
    std::memcpy(params.memberIds, record.memberIds, sizeof(uint32_t) * static_cast<size_t>(count));
    params.capacity = record.capacity;
    // The broken array makes room only when every member was found; with
    // one missing the create's own checks answer instead.
    if (replaced && allFound) *replaced = brokenArray;
    return true;
}

XmlPage* WebGuiHandler::HandleRecover(HttpRequest& request, int fromArrayPage) {
    RaidSystem& model = *RaidSystem::Instance();
    pages::Outcome out;
    if (model.apiLevel == 3) {
        engine::CreateArrayParamsV3 params;
        uint32_t replaced = 0;
        if (ParseRecoverForm(request, params, out.message, fromArrayPage, &replaced))
            pages::CreateParsedArrayV3(model, params, true, out, replaced);
        else
            out.type = kMessageError;
    } else {
        pages::CreateArrayBelowV3(model, request, out);
    }
    return pages::WithOutcome(BuildArrayPage(request), out);
}

XmlPage* WebGuiHandler::HandleRecoverCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    const int id = request.GetParam("func", func) ? GetCommandId(func) : 0;
    if (id > 0 && !(user.entry.rights & engine::kPrivilegeArrays))
        return pages::WithNoPrivilege(BuildRecoverPage(request));
    XmlPage* page = nullptr;
    if (id == kCmdRecover)
        page = HandleRecover(request, 0);
    else if (id == kCmdBackup)
        page = HandleRecoverListBackup(request);
    else
        page = pages::RouteArrayCommand(*this, request, id);
    return page ? page : BuildRecoverPage(request);
}

XmlPage* WebGuiHandler::BuildRecoverPage(HttpRequest& request) {
    RaidSystem& model = *RaidSystem::Instance();
    const int controller = request.controllerIndex;
    model.Reload();
    auto* page = new XmlPage(pageFolder + "recman.xml");
    SetPageStyleSheet(page, "recman.xsl", model.apiLevel);
    page->CreateRoot();
    page->SetTitle("Array Management");
    auto* raid = new (std::nothrow) PageElement("zem_raid");
    if (raid) {
        LinkChild(raid, pages::BuildDisksElement(model, nullptr));
        LinkChild(raid, pages::BuildLogicalsElement(model, nullptr, controller));
        auto* recovers = new (std::nothrow) PageElement("recovers");
        if (recovers) {
            recovers->SetAttribute("conid", controller);
            ListRecovers(model, controller, recovers);
        }
        LinkChild(raid, recovers);
    }
    LinkChild(page->root, raid);
    LinkChild(page->root, pages::BuildRaidIndexElement(model));
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

XmlPage* WebGuiHandler::HandleRecoverListBackup(HttpRequest& request) {
    const int controller = request.controllerIndex;
    pages::Outcome out;
    std::string funname;
    request.GetParam("funname", funname);
    if (engine::BackupArrayTable(controller) != 0) {
        // The controller's table is not known: nothing is saved or changed.
        out.Fail(kParameterError);
        return pages::WithOutcome(BuildRecoverPage(request), out);
    }
    if (funname == "backup") {
        // Instances sharing the folder each write a temporary file of their own.
        const std::string temporary =
            std::string(kBackupFile) + "." + std::to_string(os::GetCurrentProcessId()) + ".tmp";
        if (os::WriteFileDurably(kBackupFile, temporary, &engine::gArrayConfigTable, sizeof engine::gArrayConfigTable,
                                 os::FileAccess::kUmask))
            out.message = kBackupDone;
        else
            out.Fail(kParameterError);
    } else if (funname == "rebackup") {
        if (!request.HasUpload()) {
            engine::ConsoleWriteLine(kNoRecoverFile);
            // A file that was sent but not kept (one beyond what an upload
            // holds) is told of: the plain list would look as if it had been
            // taken. A request that sent no file at all gets the plain list.
            if (request.boundary.empty()) return nullptr;
            out.Fail(kNoRecoverFile);
            return pages::WithOutcome(BuildRecoverPage(request), out);
        }
        // The file goes to the controller whole or not at all: a table
        // half made of stray bytes would restore some arrays wrongly.
        auto* table = new (std::nothrow) engine::ArrayConfigTable;
        if (!table) {
            out.Fail(kParameterError);
            return pages::WithOutcome(BuildRecoverPage(request), out);
        }
        std::memset(table, 0, sizeof *table);
        const std::string& content = request.UploadContent();
        std::memcpy(table, content.data(), std::min(content.size(), sizeof *table));
        if (table->slots[0].magic == engine::kArrayConfigMagic && engine::IsWellFormedArrayConfigTable(*table)) {
            engine::gArrayConfigTable = *table;
            if (engine::RestoreArrayTable(controller) == 0)
                out.message = kRestoreDone;
            else
                out.Fail(kParameterError);
        } else {
            engine::ConsoleWriteLine(kNoRecoverFile);
            out.message = kRestoreRefused;
        }
        delete table;
    } else if (funname == "Clear") {
        std::memset(&engine::gArrayConfigTable, 0, sizeof engine::gArrayConfigTable);
        if (engine::EraseArrayTable(controller) == 0)
            out.message = kClearDone;
        else
            out.Fail(kParameterError);
    }
    XmlPage* page = BuildRecoverPage(request);
    // Every outcome shows, an empty one too, as an information line.
    if (page) page->AddMessage(out.type, out.message.c_str());
    return page;
}

}  // namespace web
