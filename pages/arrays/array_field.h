// The array a field of a request names by its id ("arr_<hex id>"), as the
// array commands, their forms and the recover road read it.
#pragma once

namespace engine {
class RaidArray;
class RaidSystem;
}  // namespace engine

namespace web {
class HttpRequest;
}

namespace pages {

// Null when the field is absent, names no device, or no array of the model
// (a disk's id included).
engine::RaidArray* ArrayOfField(const engine::RaidSystem& model, const web::HttpRequest& request, const char* field);

}  // namespace pages
