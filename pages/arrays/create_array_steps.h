// The steps of creating an array once its request is known: the member
// checks, the model's validation and creation, and the configuration
// record written to the new array's disks. The create command and the
// recover road share them.
#pragma once

#include <cstdint>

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
// a stored array's, in sectors. replaced: an array whose disks and name the
// new one takes over (0: none), deleted right before the create, once
// every check that can refuse has passed with it still in place.
void CreateParsedArrayV3(engine::RaidSystem& model, engine::CreateArrayParamsV3& record, bool keepCapacity,
                         Outcome& out, uint32_t replaced = 0);
// Below level 3: the create-array form of the level, parsed and created.
void CreateArrayBelowV3(engine::RaidSystem& model, const web::HttpRequest& request, Outcome& out);

}  // namespace pages
