// The steps of creating an array once its request is known: the member
// checks, the model's validation and creation, and the configuration
// record written to the new array's disks. The create command and the
// recover road share them.
#pragma once

#include "pages/page_outcome.h"

namespace engine {
class RaidSystem;
struct CreateArrayParamsV3;
}  // namespace engine

namespace web {
class HttpRequest;
}

namespace pages {

// Interface level 3, from a parsed request; keepCapacity: the capacity is
// a stored array's, in sectors.
void CreateParsedArrayV3(engine::RaidSystem& model, engine::CreateArrayParamsV3& record, bool keepCapacity,
                         Outcome& out);
// Below level 3: the create-array form of the level, parsed and created.
void CreateArrayBelowV3(engine::RaidSystem& model, const web::HttpRequest& request, Outcome& out);

}  // namespace pages
