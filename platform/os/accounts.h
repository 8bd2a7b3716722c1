// Stands in for the local user-information query (NetUserGetInfo at level 0
// on the local computer): answered from the system's account database.
#pragma once

#include <string>

namespace os {

// True when the local machine knows a user account of exactly that name.
bool LocalAccountExists(const std::string& name);

}  // namespace os
