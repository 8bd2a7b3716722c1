// "CreateArray": the posted form through the parser of the interface level,
// the member checks, the model's validation and creation; the answer is the
// array list with the outcome.
#include <cstdio>
#include <string>

#include "engine/device/device_records.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/create_array_form.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

struct Outcome {
    std::string message;
    int type = kMessageInfo;
};

// Every member must be a disk of the model. A disk that needs initialising
// first (uninitialised or legacy) cannot be initialised from here yet, so
// it is refused before anything reaches the controller.
template <typename Record>
bool CheckMembers(engine::RaidSystem& model, const Record& record, Outcome& out) {
    for (int i = 0; i < record.memberCount; ++i) {
        const engine::PhysicalDisk* disk = model.FindDisk(record.memberIds[i]);
        if (!disk) {
            out.message = "Disk does not exist.";
            return false;
        }
        if (disk->GetFlags() & (engine::kDiskUninitialized | engine::kDiskLegacy)) {
            char text[512];
            std::snprintf(text, sizeof text, "Failed to initialize device '%s' (%s).", disk->GetDisplayName().c_str(),
                          disk->GetLocationText().c_str());
            out.message = text;
            return false;
        }
    }
    return true;
}

void CreateV3(engine::RaidSystem& model, const HttpRequest& request, Outcome& out) {
    engine::CreateArrayParamsV3 record;
    if (!WebGuiHandler::ParseCreateArrayFormV3(request, record, out.message)) {
        out.type = kMessageError;
        return;
    }
    if (!CheckMembers(model, record, out)) return;
    if (!model.ValidateCreateV3(record, out.message)) {
        out.type = kMessageError;
        return;
    }
    uint32_t id = model.CreateArrayV3(record, false);
    out.message = model.GetLastMessage();
    if (!engine::IsDeviceId(id)) {
        out.type = kMessageError;
        return;
    }
    model.Reload();
    if (!model.FindArray(id)) out.message.clear();
}

void CreateBelowV3(engine::RaidSystem& model, const HttpRequest& request, Outcome& out) {
    engine::CreateArrayParams record;
    bool parsed = model.apiLevel == 2 ? WebGuiHandler::ParseCreateArrayForm(request, record, out.message)
                                      : pages::ParseCreateArrayFormV1(request, record, out.message);
    if (!parsed) {
        out.type = kMessageError;
        return;
    }
    if (!CheckMembers(model, record, out)) return;
    if (!model.ValidateCreate(record, out.message)) {
        out.type = kMessageError;
        return;
    }
    uint32_t id = model.CreateArray(record);
    if (!engine::IsDeviceId(id)) out.type = kMessageError;
    out.message = model.GetLastMessage();
}

}  // namespace

XmlPage* WebGuiHandler::HandleCreateArray(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    Outcome out;
    if (model.apiLevel == 3)
        CreateV3(model, request, out);
    else
        CreateBelowV3(model, request, out);
    XmlPage* page = BuildArrayPage(request);
    if (!out.message.empty()) page->AddMessage(out.type, out.message.c_str());
    return page;
}

}  // namespace web
