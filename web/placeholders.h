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

}  // namespace web
