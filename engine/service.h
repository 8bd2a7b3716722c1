// Life of one ctlagent process.
#pragma once

namespace engine {

// The program's main: seven words, exit -1, 255 or 0.
int AgentMain(int argc, char** argv);

}  // namespace engine
