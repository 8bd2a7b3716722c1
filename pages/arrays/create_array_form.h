// The create-array form into the request records of the device library's
// three generations. The parsers read the form and fill the record, nothing
// more: the model's validation looks at the disks and the driver's limits
// afterwards. WebGuiHandler::ParseCreateArrayForm (level 2) and
// ParseCreateArrayFormV3 (level 3) are the other two.
#pragma once

#include <string>

namespace engine {
struct CreateArrayParams;
}

namespace web {
class HttpRequest;
}

namespace pages {

// Interface levels 0 and 1. False with "Parameter error." or "Invalid
// capacity value." in message.
bool ParseCreateArrayFormV1(const web::HttpRequest& request, engine::CreateArrayParams& record,
                            std::string& message);

}  // namespace pages
