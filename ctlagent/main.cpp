#include <cstdio>
#include <cstdlib>

#include "ctlagent/service.h"

int main(int argc, char** argv) {
    int code = engine::AgentMain(argc, argv);
    // Threads that were given up at shutdown may still run: end the process
    // here, without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code & 0xFF);
}
