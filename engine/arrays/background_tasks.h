// engine/arrays: the array-state codes that start, pause and abort the
// background tasks a controller runs on its arrays (rebuild, initialisation,
// verify, expansion or migration). The RaidSystem members that send them
// are declared with the model in engine/model/raid_system.h.
#pragma once

namespace engine {

// What each code does inside the controller is the device library's
// business; these are the codes the model sends for each request.
enum ArrayStateCode : int {
    kStateStartRebuild = 1,     // also starts an initialisation
    kStatePauseRebuild = 2,     // pauses a rebuild or an initialisation
    kStateStartVerify = 4,
    kStateAbortVerify = 5,
    kStatePauseInitialize = 8,
    kStateStartTransform = 13,  // also continues a paused one
    kStatePauseTransform = 14,
};

}  // namespace engine
