// Calls into parts of the engine that are not built yet. Each is declared
// here with its final signature and does nothing (or reports failure) in
// placeholders.cpp; the module that builds it moves the declaration into its
// own header and deletes the placeholder.
#pragma once

#include <cstdint>

namespace engine {

}  // namespace engine
