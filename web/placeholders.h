// Calls from the web console into parts not built yet. Each is declared here
// with its final signature and refuses (or does nothing) in placeholders.cpp;
// the module that builds it moves the declaration into its own header and
// deletes the placeholder.
#pragma once

#include <string>

namespace engine {
struct EventRecord;
}

namespace web {

class HttpRequest;

// --- the RAID model ----------------------------------------------------------

// RaidSystem::OnControllerEvent on RaidSystem::Instance(): the model catches
// up with the controller after an event.
void ModelOnControllerEvent(const engine::EventRecord& record);

// --- sessions --------------------------------------------------------------

// The identity of the user of one request: the session id it names.
class UserContext {
public:
    virtual ~UserContext() = default;
    std::string id;
};

// The live login sessions. Check: 0 when the session named by the context's
// id is valid (and the context filled), 1 when there is no such session, 4
// when it has been idle too long.
class SessionManager {
public:
    int Check(UserContext& context);
};

}  // namespace web
