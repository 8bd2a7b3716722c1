#include "pages/arrays/create_array_form.h"
#include "pages/page_outcome.h"

#include <cstdlib>
#include <cstring>

#include "engine/arrays/array_create.h"
#include "engine/device/device_records.h"
#include "engine/model/raid_system.h"
#include "web/console/command_table.h"
#include "web/console/web_gui_handler.h"
#include "web/http/http_request.h"

namespace pages {

namespace {

using pages::kParameterError;
// Form positions a selected disk may have.
constexpr int kMemberSlots = 256;

// What the three generations of the form differ in.
enum class FormLevel { kOld, kTwo, kThree };

bool IsStriped(int type) { return type != engine::kCreateRaid1 && type != engine::kCreateJbod; }

// Every type whose arrays hold a cache policy the form must name when the
// driver lists no policies per type.
bool NeedsCacheField(int type) {
    return type == engine::kCreateRaid5 || type == engine::kCreateRaid6 || type == engine::kCreateRaid3 ||
           type == engine::kCreateRaid50;
}

// The texts the driver's own policy list stands for.
bool ExactCacheBits(const std::string& text, uint8_t& bits) {
    if (text == "None") bits = 0;
    else if (text == "Write Through") bits = 0x04;
    else if (text == "Write Back") bits = 0x08;
    else return false;
    return true;
}

// The disks per RAID 5 group of a RAID 5/0 array: 3 to 15, so that every
// group is a RAID 5 and the count fits the block byte's high four bits.
bool ReadGroupSize(const web::HttpRequest& request, int& groupSize) {
    std::string text;
    if (!request.GetParam("R5mem", text)) return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 3 || value > 15) return false;
    groupSize = static_cast<int>(value);
    return true;
}

// "check_<position>" = "..._<hex id>", in position order; false when more
// disks are selected than the record holds, or when a position is a number
// beyond 64 bits (read as 0 it would take the first box's place).
template <typename Record>
bool ReadMembers(const web::HttpRequest& request, Record& record) {
    uint32_t slots[kMemberSlots] = {};
    static const std::string kPrefix = "check_";
    for (const auto& [name, value] : request.parameters) {
        if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        const std::string digits = name.substr(kPrefix.size());
        if (web::DecimalOverflows(digits)) return false;
        const uint64_t position = web::ParseDecimalUInt64(digits);
        uint32_t id = static_cast<uint32_t>(web::ParseHexId(value));
        if (engine::IsDeviceId(id) && position < kMemberSlots) slots[position] = id;
    }
    constexpr int room = static_cast<int>(sizeof(record.memberIds) / sizeof(record.memberIds[0]));
    int count = 0;
    for (uint32_t id : slots) {
        if (!id) continue;
        if (count == room) return false;
        record.memberIds[count++] = id;
    }
    record.memberCount = static_cast<uint8_t>(count);
    return true;
}

// "Maximum" (0) or a number of megabytes; absent is Maximum where the form
// may leave it out.
bool ReadCapacity(const web::HttpRequest& request, bool absentIsMaximum, uint64_t& capacity, std::string& message) {
    std::string text;
    if (!request.GetParam("capacity", text)) {
        if (!absentIsMaximum) {
            message = kParameterError;
            return false;
        }
        text = "Maximum";
    }
    web::TrimString(text);
    if (text == "Maximum") {
        capacity = 0;
        return true;
    }
    capacity = web::ParseDecimalUInt64(text);
    if (capacity == 0) {
        message = "Invalid capacity value.";
        return false;
    }
    return true;
}

// The whole form at one level. Record is CreateArrayParams for the old
// level and level 2, CreateArrayParamsV3 for level 3.
template <typename Record>
bool ParseForm(const web::HttpRequest& request, Record& record, std::string& message, FormLevel level,
               engine::RaidSystem& model) {
    std::memset(&record, 0, sizeof record);
    if constexpr (sizeof(Record) == sizeof(engine::CreateArrayParamsV3)) record.size = engine::kCreateArrayParamsV3Size;
    auto fail = [&] {
        message = kParameterError;
        return false;
    };

    std::string text;
    int value = 0;
    if (!request.GetParam("arraytype", text) || !web::LookupOptionOfKind(text, web::kOptionRaidType, value))
        return fail();
    const int type = value;
    // The old form has no group size, and a RAID 5/0 without groups would
    // reach the controller as a plain RAID 0.
    if (level == FormLevel::kOld && type == engine::kCreateRaid50) return fail();
    record.raidType = static_cast<uint8_t>(type);

    int groupSize = 0;
    bool grouped = level != FormLevel::kOld && type == engine::kCreateRaid50;
    if (grouped && !ReadGroupSize(request, groupSize)) return fail();

    std::string name;
    if (!request.GetExactParam("arrayname", name)) return fail();
    web::TrimString(name);
    if (name.empty() || name == "Default") model.GetDefaultArrayName(static_cast<uint8_t>(type), name);
    // A name the record cannot hold whole is refused, not cut into another.
    if (name.size() >= sizeof(record.name)) return fail();
    std::memcpy(record.name, name.data(), name.size());

    if constexpr (sizeof(Record) == sizeof(engine::CreateArrayParamsV3)) {
        if (request.GetParam("sectorsizeshift", text))
            record.sectorSizeCode = text == "512B" ? 0 : text == "1k" ? 1 : text == "2k" ? 2 : 3;
    }

    if (IsStriped(type)) {
        uint8_t block = 7;
        if (level == FormLevel::kThree) {
            // A size the driver does not offer would reach it as code 0 or
            // as a block it cannot stripe with: refused here.
            if (request.GetParam("blocksize", text)) {
                if (!web::LookupOptionOfKind(text, web::kOptionBlockSize, value) || value < model.capabilityByte6 ||
                    value > model.capabilityByte7)
                    return fail();
                block = static_cast<uint8_t>(value);
            }
        } else if (level == FormLevel::kOld) {
            // The old form carries the block size in the cache field.
            if (request.GetParam("cache", text) &&
                web::LookupOptionOfKind(text, web::kOptionCachePolicy | web::kOptionBlockSize, value))
                block = static_cast<uint8_t>(value);
        } else if (type == engine::kCreateRaid10) {
            block |= 0x20;  // mirror pairs
        }
        if (grouped) block = static_cast<uint8_t>(block | (groupSize * 16));
        record.blockByte = block;
    }

    bool readsInitMethod = level != FormLevel::kOld || (type != engine::kCreateRaid0 && type != engine::kCreateJbod);
    if (readsInitMethod && request.GetParam("initmethod", text) &&
        web::LookupOptionOfKind(text, web::kOptionInitMethod, value))
        record.options = static_cast<uint8_t>(record.options | value);

    if (level != FormLevel::kOld) {
        bool present = request.GetParam("cache", text);
        uint8_t bits = 0;
        if (model.cachePolicyMasksValid) {
            if (present && !ExactCacheBits(text, bits)) return fail();
        } else if (NeedsCacheField(type)) {
            if (!present) return fail();
            if (model.cachePolicyMasksMissing) {
                if (!ExactCacheBits(text, bits)) return fail();
            } else {
                if (!web::LookupOptionOfKind(text, web::kOptionCachePolicy, value)) return fail();
                bits = static_cast<uint8_t>(value);
            }
        }
        record.options = static_cast<uint8_t>(record.options | bits);
    }

    if (!ReadMembers(request, record) || record.memberCount == 0) return fail();
    if (grouped) {
        int whole = groupSize * (record.memberCount / groupSize);
        if (whole < 2 * groupSize) {
            message = "Number of selected disks must be multiple of number of RAID 5 member disks.";
            return false;
        }
        // The disks beyond the last whole group are dropped from the end.
        for (int i = whole; i < record.memberCount; ++i) record.memberIds[i] = 0;
        record.memberCount = static_cast<uint8_t>(whole);
    }

    uint64_t capacity = 0;  // the record is packed: no reference to its field
    if (!ReadCapacity(request, level == FormLevel::kOld, capacity, message)) return false;
    record.capacity = capacity;
    return true;
}

}  // namespace

bool ParseCreateArrayFormV1(const web::HttpRequest& request, engine::CreateArrayParams& record,
                            std::string& message) {
    return ParseForm(request, record, message, FormLevel::kOld, *engine::RaidSystem::Instance());
}

}  // namespace pages

namespace web {

bool WebGuiHandler::ParseCreateArrayForm(const HttpRequest& request, engine::CreateArrayParams& record,
                                         std::string& message) {
    return pages::ParseForm(request, record, message, pages::FormLevel::kTwo, *engine::RaidSystem::Instance());
}

bool WebGuiHandler::ParseCreateArrayFormV3(const HttpRequest& request, engine::CreateArrayParamsV3& record,
                                           std::string& message) {
    return pages::ParseForm(request, record, message, pages::FormLevel::kThree, *engine::RaidSystem::Instance());
}

}  // namespace web
