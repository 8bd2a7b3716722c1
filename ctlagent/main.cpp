#include "engine/service.h"

int main(int argc, char** argv) { return engine::AgentMain(argc, argv); }
