#include "pages/arrays/array_field.h"

#include <cstdint>
#include <string>

#include "engine/device/device_records.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "web/http/http_request.h"

namespace pages {

engine::RaidArray* ArrayOfField(const engine::RaidSystem& model, const web::HttpRequest& request, const char* field) {
    std::string text;
    if (!request.GetParam(field, text)) return nullptr;
    const uint32_t id = static_cast<uint32_t>(web::ParseHexId(text));
    return engine::IsDeviceId(id) ? model.FindArray(id) : nullptr;
}

}  // namespace pages
