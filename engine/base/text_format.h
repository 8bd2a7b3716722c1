// A printf-style text as a string, for page values and model messages.
#pragma once

#include <string>

namespace engine {

// The whole text, however long: nothing is cut at a buffer's end.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
