// What the array pages tell their stylesheets about the RAID types the
// driver offers: one child per type, by the type's own word in the model
// (never by its position in a list), in the orders the stylesheets expect.
#pragma once

#include <tinyxml.h>

namespace engine {
class RaidSystem;
}

namespace pages {

// "raidindex": the offered types (a member limit of 1 or more) numbered 0,
// 1, 2, ... in the children's order, the others -1. Both the array list and
// the create-array page carry it.
TiXmlElement* BuildRaidIndexElement(const engine::RaidSystem& model);
// "raidmeb": each type's member limit, in the order of "raidindex".
TiXmlElement* BuildRaidMembersElement(const engine::RaidSystem& model);
// "cacheindex": per type "none", "through" and "back" as "1" or "0", in its
// own order (RAID 1/0 and 5/0 before RAID 5).
TiXmlElement* BuildCacheIndexElement(const engine::RaidSystem& model);

}  // namespace pages
