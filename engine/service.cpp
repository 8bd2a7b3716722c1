/*
 * Accepts exactly seven words, program name included, then logs and returns 0.
 */
#include "engine/service.h"

#include "engine/log.h"

namespace engine {

int AgentMain(int argc, char** /*argv*/) {
    if (argc != 7) return -1;
    ConsoleLog(kLogInfo, "%s", "ctlagent is not built yet");
    return 0;
}

}  // namespace engine
