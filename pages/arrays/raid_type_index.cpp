/*
 * Builds three XML elements that tell a page, for each RAID type, its place among the types on
 * offer, its member limit and its cache policies. Each builder walks a fixed table, so the order
 * of the children does not depend on the model, which is only read. The elements are allocated
 * here and the page builders link them into their page.
 */
#include "pages/arrays/raid_type_index.h"

#include <string>

#include "engine/arrays/array_create.h"
#include "engine/model/raid_system.h"
#include "web/console/xml_page.h"

namespace pages {

namespace {

struct TypeChild {
    const char* name;
    uint8_t type;     // create request code
    // Used as an index into model.cachePolicyMasks, so it must stay within that array.
    int cacheWord;    // engine::CachePolicyIndex
};

// The order of "raidindex" and "raidmeb".
const TypeChild kIndexOrder[] = {
    {"raidjb", engine::kCreateJbod, engine::kCachePolicyJbod},
    {"raid0", engine::kCreateRaid0, engine::kCachePolicyRaid0},
    {"raid1", engine::kCreateRaid1, engine::kCachePolicyRaid1},
    {"raid3", engine::kCreateRaid3, engine::kCachePolicyRaid3},
    {"raid5", engine::kCreateRaid5, engine::kCachePolicyRaid5},
    {"raid10", engine::kCreateRaid10, engine::kCachePolicyRaid10},
    {"raid50", engine::kCreateRaid50, engine::kCachePolicyRaid50},
    {"raid6", engine::kCreateRaid6, engine::kCachePolicyRaid6},
};

// The order of "cacheindex".
const TypeChild kCacheOrder[] = {
    kIndexOrder[0], kIndexOrder[1], kIndexOrder[2], kIndexOrder[3],
    kIndexOrder[5], kIndexOrder[6], kIndexOrder[4], kIndexOrder[7],
};

}  // namespace

TiXmlElement* BuildRaidIndexElement(const engine::RaidSystem& model) {
    auto* element = new web::PageElement("raidindex");
    int next = 0;
    for (const TypeChild& child : kIndexOrder) {
        // Only types that allow at least one member take a number. If raid3 alone has a limit of
        // 0, raid1 gets 2, raid3 gets -1 and raid5 gets 3.
        int index = engine::MaxMembersOfType(model, child.type) >= 1 ? next++ : -1;
        web::LinkChild(element, new web::PageElement(child.name, std::to_string(index)));
    }
    return element;
}

// Writes the same limit that decides between a number and -1 in "raidindex", so a type marked -1
// there shows a value below 1 here.
TiXmlElement* BuildRaidMembersElement(const engine::RaidSystem& model) {
    auto* element = new web::PageElement("raidmeb");
    for (const TypeChild& child : kIndexOrder)
        web::LinkChild(element, new web::PageElement(child.name, std::to_string(engine::MaxMembersOfType(model, child.type))));
    return element;
}

TiXmlElement* BuildCacheIndexElement(const engine::RaidSystem& model) {
    auto* element = new web::PageElement("cacheindex");
    // kCacheOrder copies its rows from kIndexOrder by position, so reordering that table changes
    // this element too.
    for (const TypeChild& child : kCacheOrder) {
        // Each bit stands alone: a mask of 0x5 gives none 1, through 0, back 1. These are not the
        // option bits of the create form, where write through is 0x04 and write back 0x08.
        uint32_t mask = model.cachePolicyMasks[child.cacheWord];
        auto* type = new web::PageElement(child.name);
        web::LinkChild(type, new web::PageElement("none", mask & 0x1 ? "1" : "0"));
        web::LinkChild(type, new web::PageElement("through", mask & 0x2 ? "1" : "0"));
        web::LinkChild(type, new web::PageElement("back", mask & 0x4 ? "1" : "0"));
        web::LinkChild(element, type);
    }
    return element;
}

}  // namespace pages
