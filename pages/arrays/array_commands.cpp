// The commands on existing arrays of arrman.cgi: the one-array commands
// (delete, rename, safe removal, the background tasks, the cache policy),
// the OCE/ORLM destination and adding a disk. Each answers the array list
// with at most one message.
#include <string>
#include <vector>

#include "engine/device/device_records.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/array_field.h"
#include "pages/arrays/array_members.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using pages::kParameterError;
// UnplugArray leaves no text of its own when the driver cannot remove
// devices safely.
const char kNoSafeRemoval[] = "The driver does not support safe removal of devices.";

using pages::Outcome;

XmlPage* Answer(WebGuiHandler& handler, HttpRequest& request, const Outcome& out) {
    return pages::WithOutcome(handler.BuildArrayPage(request), out);
}

// The id of the array a field names; 0 when it names none.
uint32_t ArrayIdOfField(const engine::RaidSystem& model, const HttpRequest& request, const char* field) {
    const engine::RaidArray* array = pages::ArrayOfField(model, request, field);
    return array ? array->GetDeviceId() : 0;
}

// The cache code of "newcache", exactly, when the driver lists its
// policies: false when it is missing or names none of them, so that nothing
// is toggled by a guess. Without the list, -1 lets the model take the
// other of the current policy.
bool CacheCodeOf(const engine::RaidSystem& model, const HttpRequest& request, int& code) {
    code = -1;
    if (!model.cachePolicyMasksValid) return true;
    std::string text;
    if (!request.GetParam("newcache", text)) return false;
    if (text == "None") code = 0;
    else if (text == "Write Through") code = 1;
    else if (text == "Write Back") code = 2;
    return code >= 0;
}

// The OCE/ORLM destination in the form of the interface level, its new
// disks made ready; false with the outcome when either failed.
template <typename Record>
bool ReadDestination(engine::RaidSystem& model, const HttpRequest& request,
                     bool (*parse)(const HttpRequest&, Record&, std::string&), Record& record, Outcome& out) {
    std::string ignored;
    if (!parse(request, record, ignored)) {
        out.Fail(kParameterError);
        return false;
    }
    return pages::PrepareMembers(model, pages::MemberIdsOf(record), out.message);
}

}  // namespace

XmlPage* WebGuiHandler::HandleArrayCommand(HttpRequest& request, int commandId) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    Outcome out;
    const uint32_t id = ArrayIdOfField(model, request, "devid");
    int cacheCode = -1;
    const bool cacheRead = commandId != kCmdChangeCachePolicy || CacheCodeOf(model, request, cacheCode);
    if (id == 0 || !cacheRead) {
        out.Fail(kParameterError);
        return Answer(*this, request, out);
    }
    bool done = false;
    bool report = false;
    switch (commandId) {
        case kCmdDelete: done = model.DeleteArray(id) == 0; break;
        case kCmdRename: {
            std::string name;
            if (!request.GetExactParam("newname", name)) {
                out.Fail(kParameterError);
                return Answer(*this, request, out);
            }
            TrimString(name);
            done = model.RenameArray(id, name) == 0;
            break;
        }
        case kCmdUnplugArray:
            report = true;
            model.lastMessage.clear();
            done = model.UnplugArray(id);
            if (!done && !model.safeRemoval) model.SetMessage("%s", kNoSafeRemoval);
            break;
        case kCmdVerify:
            model.StartVerify(id);
            done = true;
            break;
        case kCmdInitialize: done = model.StartInitialize(id) == 0; break;
        case kCmdRebuild: done = model.StartRebuild(id) == 0; break;
        case kCmdContinueTransform: done = model.StartTransform(id) == 0; break;
        case kCmdStop:
            if (model.apiLevel >= 2) {
                model.StopTask(id, true);
            } else {
                int flag = 0;
                model.StopTaskLegacy(id, flag);
            }
            done = true;
            break;
        case kCmdChangeCachePolicy: done = model.SetCachePolicy(id, cacheCode) == 0; break;
        default: return nullptr;
    }
    if (!done)
        out.Fail(model.GetLastMessage());
    else if (report)
        out.message = model.GetLastMessage();
    return Answer(*this, request, out);
}

XmlPage* WebGuiHandler::HandleCreateTransform(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    Outcome out;
    const uint32_t source = ArrayIdOfField(model, request, "sourceid");
    if (source == 0) {
        out.Fail(kParameterError);
        return Answer(*this, request, out);
    }
    uint32_t made = 0;
    if (model.apiLevel == 3) {
        engine::CreateArrayParamsV3 record;
        if (!ReadDestination(model, request, &ParseCreateArrayFormV3, record, out)) return Answer(*this, request, out);
        made = model.CreateTransformV2(source, record);
    } else {
        engine::CreateArrayParams record;
        if (!ReadDestination(model, request, &ParseCreateArrayForm, record, out)) return Answer(*this, request, out);
        made = model.CreateTransform(source, record);
    }
    out.message = model.GetLastMessage();
    if (!engine::IsDeviceId(made)) out.type = kMessageError;
    return Answer(*this, request, out);
}

XmlPage* WebGuiHandler::HandleAddDiskToArray(HttpRequest& request) {
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    Outcome out;
    const uint32_t arrayId = ArrayIdOfField(model, request, "sourceid");
    std::string text;
    const uint32_t diskId = request.GetParam("targetid", text) ? static_cast<uint32_t>(ParseHexId(text)) : 0;
    if (arrayId == 0 || !engine::IsDeviceId(diskId)) {
        out.Fail(kParameterError);
        return Answer(*this, request, out);
    }
    if (!pages::PrepareMembers(model, {diskId}, out.message)) return Answer(*this, request, out);
    if (model.AddDiskToArray(diskId, arrayId) != 0) out.type = kMessageError;
    out.message = model.GetLastMessage();
    // A double quote of the text (a disk's model may carry one) becomes a blank.
    for (char& c : out.message)
        if (c == '"') c = ' ';
    return Answer(*this, request, out);
}

}  // namespace web
