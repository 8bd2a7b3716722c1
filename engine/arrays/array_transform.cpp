// OCE/ORLM: a destination array that the controller fills from a source
// array, expanding it onto more disks or migrating it to another RAID type.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/arrays/array_create.h"
#include "engine/device/device_api.h"
#include "engine/events/device_texts.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"

namespace engine {

namespace {

// A JBOD grown into a JBOD keeps its data only when its disks lead the new
// member list in their old order. False when the request holds some of them
// but not all (or cannot hold them all); the request is then left as it was.
template <typename Request>
bool PutJbodMembersFirst(const RaidArray& source, Request& request) {
    constexpr int kSlots = kRequestIdRoom<Request>;
    const DeviceInfoArray& record = source.GetRecord().array;
    const int sourceCount = record.memberCount;
    if (sourceCount > kSlots) return false;
    uint32_t sourceIds[kMaxArrayMembers];
    std::memcpy(sourceIds, record.memberIds, sizeof(sourceIds));
    uint32_t ids[kSlots];
    std::memcpy(ids, request.memberIds, sizeof(ids));
    const int requested = RequestMemberCount(request);

    int found = 0;
    for (int k = 0; k < sourceCount; ++k) {
        for (int j = 0; j < requested; ++j) {
            if (ids[j] != sourceIds[k]) continue;
            std::swap(ids[j], ids[k]);
            ++found;
            break;
        }
    }
    if (found == 0) return true;
    if (found != sourceCount) return false;
    std::memcpy(request.memberIds, ids, sizeof(ids));
    return true;
}

bool ValidateTransform(RaidSystem& model, uint32_t sourceId, CreateArrayParams& request) {
    return model.ValidateCreateRequest(sourceId, request);
}

bool ValidateTransform(RaidSystem& model, uint32_t sourceId, CreateArrayParamsV3& request) {
    return model.ValidateCreateRequestV3(sourceId, request);
}

uint32_t CallTransform(uint32_t sourceId, const CreateArrayParams& request) {
    return ApiCreateTransform(0, sourceId, &request);
}

uint32_t CallTransform(uint32_t sourceId, const CreateArrayParamsV3& request) {
    return ApiCreateTransformV2(0, sourceId, &request);
}

// The shapes the library's transform call knows; not the create table. RAID
// 1/0 is already RAID 1 after validation.
template <typename Request>
void AdaptForTransform(const RaidSystem& model, Request& request, bool levelThree) {
    auto optionRule = [&] {
        if (!model.cachePolicyMasksValid) request.options = 0;
    };
    switch (request.raidType) {
        case kCreateRaid0: optionRule(); break;
        case kCreateJbod:
            request.blockByte = 0;
            if (levelThree) optionRule();
            break;
        case kCreateRaid01:
            request.options = 0;
            request.raidType = kCreateRaid1;
            break;
        case kCreateRaid50: request.raidType = kCreateRaid0; break;
        default: break;
    }
}

template <typename Request>
uint32_t Transform(RaidSystem& model, uint32_t sourceId, Request& request, bool levelThree) {
    if (IsDeviceId(sourceId)) {
        RaidArray* source = model.FindArray(sourceId);
        if (!source) return 0;
        int limit = 0;
        if (!CheckMaxMembers(model, request.memberCount, request.raidType, limit)) {
            model.SetMessage(kMemberLimitText, limit);
            return 0;
        }
        if (source->GetTypeCode() == kCreateJbod && request.raidType == kCreateJbod &&
            !PutJbodMembersFirst(*source, request)) {
            model.lastMessage =
                "Either all or none of the drives in source JBOD array should be included in the destination array.";
            return 0;
        }
    }
    if (!ValidateTransform(model, sourceId, request)) return 0;
    // The event names the source's controller, read while the source is there.
    const uint8_t controllerNumber = static_cast<uint8_t>(GetDeviceController(sourceId) + 1);
    model.lastMessage.clear();
    AdaptForTransform(model, request, levelThree);

    CreateResult result;
    result.id = CallTransform(sourceId, request);
    result.memberIds = request.memberIds;
    result.memberCount = RequestMemberCount(request);
    result.failedType = FailedTypeOf(request);
    result.controllerNumber = controllerNumber;
    result.longSuccessEvent = levelThree;
    return FinishCreate(model, result, "OCE/ORLM destination %s Array '%s' has been created successfully (%s).",
                        "Failed to create OCE/ORLM destination %s array.");
}

}  // namespace

uint32_t RaidSystem::CreateTransform(uint32_t sourceId, CreateArrayParams& request) {
    return Transform(*this, sourceId, request, false);
}

uint32_t RaidSystem::CreateTransformV2(uint32_t sourceId, CreateArrayParamsV3& request) {
    return Transform(*this, sourceId, request, true);
}

}  // namespace engine
