// "CreateArray": the posted form through the parser of the interface level,
// the member checks, the model's validation and creation; the answer is the
// array list with the outcome. A new level-3 array whose configuration the
// driver records also gets its record written to each member disk. The
// steps after the parser also re-create an array on the recover road.
#include <cstring>
#include <string>
#include <vector>

#include "engine/arrays/array_config.h"
#include "engine/arrays/array_create.h"
#include "engine/device/array_config_record.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/events/device_event.h"
#include "engine/events/array_config_builder.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/array_members.h"
#include "pages/arrays/create_array_form.h"
#include "pages/arrays/create_array_steps.h"
#include "pages/page_outcome.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

// The status bit of the arrays whose configuration the driver records.
constexpr uint32_t kArrayRecorded = 0x40000000;
constexpr uint16_t kChunkBytes = 512;
constexpr uint8_t kChunkSizeCode = 2;  // 128 << 2 bytes

using pages::Outcome;

// Everything that can refuse the request runs before a member disk is
// initialised: an initialisation wipes what a legacy disk holds, so a
// refused create must leave every disk as it was. The model's own request
// checks (name, controllers, capacity) run on a copy, which they adapt.
template <typename Record, typename FullCheck>
bool CheckRequest(engine::RaidSystem& model, bool (engine::RaidSystem::*validate)(const Record&, std::string&),
                  const Record& record, FullCheck fullCheck, Outcome& out) {
    const std::vector<uint32_t> ids = pages::MemberIdsOf(record);
    if (!pages::AllMembersExist(model, ids, out.message)) return false;  // stays info
    if (!(model.*validate)(record, out.message)) {
        out.type = kMessageError;
        return false;
    }
    if (pages::AnyMemberNeedsInit(model, ids)) {
        Record copy = record;
        if (!fullCheck(copy)) {
            out.message = model.GetLastMessage();
            out.type = kMessageError;
            return false;
        }
        if (!pages::PrepareMembers(model, ids, out.message)) return false;  // stays info
    }
    return true;
}

// The record the member disks of a new array carry, so that the array can
// be found again from its disks alone: the name as asked, and a one-level
// array's type and disks as asked.
void BuildMemberRecord(const engine::RaidArray& array, const engine::CreateArrayParamsV3& request,
                       uint8_t requestedType, engine::ArrayConfigRecord& record) {
    if (engine::StartArrayConfigRecordOf(array, request.name, record)) return;
    record.raidType = requestedType;
    for (uint32_t id : pages::MemberIdsOf(request)) engine::AddArrayConfigMember(record, id);
}

void WriteMemberRecord(const engine::ArrayConfigRecord& record, const std::vector<uint32_t>& disks) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (uint32_t diskId : disks) {
        for (uint16_t offset = 0; offset < engine::kArrayConfigRecordSize; offset += kChunkBytes) {
            engine::ConfigRegRequest chunk;
            std::memset(&chunk, 0, sizeof chunk);
            chunk.deviceId = diskId;
            chunk.offset = offset;
            chunk.sizeCode = kChunkSizeCode;
            chunk.operation = engine::kConfigRegWrite;
            std::memcpy(chunk.WriteData(), bytes + offset, kChunkBytes);
            // A disk that misses its copy still has the array; nothing to tell.
            engine::ApiAccessConfigReg(&chunk);
        }
    }
}

}  // namespace

}  // namespace web

namespace pages {

void CreateParsedArrayV3(engine::RaidSystem& model, engine::CreateArrayParamsV3& record, bool keepCapacity,
                         Outcome& out, uint32_t replaced) {
    // A kept capacity is sectors already: only the name and controllers are
    // the model's to check, as the create itself does.
    auto fullCheck = [&model, keepCapacity, replaced](engine::CreateArrayParamsV3& copy) {
        if (replaced) return engine::ValidateNameAndControllerReplacingV3(model, copy, replaced);
        return keepCapacity ? model.ValidateNameAndControllerV3(copy) : model.ValidateCreateRequestV3(0, copy);
    };
    if (!web::CheckRequest(model, &engine::RaidSystem::ValidateCreateV3, record, fullCheck, out)) return;
    if (replaced) {
        // Deleting is the one step that cannot be undone: every check the
        // create makes has passed before it.
        engine::CreateArrayParamsV3 copy = record;
        if (!fullCheck(copy) || model.DeleteArray(replaced) != 0) {
            out.message = model.GetLastMessage();
            out.type = web::kMessageError;
            return;
        }
    }
    const uint8_t requestedType = record.raidType;
    const std::vector<uint32_t> disks = pages::MemberIdsOf(record);
    uint32_t id = model.CreateArrayV3(record, keepCapacity);
    if (!engine::IsDeviceId(id)) {
        out.message = model.GetLastMessage();
        out.type = web::kMessageError;
        return;
    }
    model.Reload();
    const engine::RaidArray* array = model.FindArray(id);
    if (!array) return;
    if (array->GetStatus() & web::kArrayRecorded) {
        engine::ArrayConfigRecord memberRecord;
        web::BuildMemberRecord(*array, record, requestedType, memberRecord);
        web::WriteMemberRecord(memberRecord, disks);
    }
    out.message = model.GetLastMessage();
}

void CreateArrayBelowV3(engine::RaidSystem& model, const web::HttpRequest& request, Outcome& out) {
    engine::CreateArrayParams record;
    bool parsed = model.apiLevel == 2 ? web::WebGuiHandler::ParseCreateArrayForm(request, record, out.message)
                                      : pages::ParseCreateArrayFormV1(request, record, out.message);
    if (!parsed) {
        out.type = web::kMessageError;
        return;
    }
    auto fullCheck = [&model](engine::CreateArrayParams& copy) {
        return model.apiLevel == 0 ? model.ValidateCreateRequestV1(copy) : model.ValidateCreateRequest(0, copy);
    };
    if (!web::CheckRequest(model, &engine::RaidSystem::ValidateCreate, record, fullCheck, out)) return;
    uint32_t id = model.CreateArray(record);
    if (!engine::IsDeviceId(id)) out.type = web::kMessageError;
    out.message = model.GetLastMessage();
}

}  // namespace pages

namespace web {

XmlPage* WebGuiHandler::HandleCreateArray(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    Outcome out;
    if (model.apiLevel == 3) {
        engine::CreateArrayParamsV3 record;
        if (ParseCreateArrayFormV3(request, record, out.message))
            pages::CreateParsedArrayV3(model, record, false, out);
        else
            out.type = kMessageError;
    } else {
        pages::CreateArrayBelowV3(model, request, out);
    }
    return pages::WithOutcome(BuildArrayPage(request), out);
}

}  // namespace web
