/*
 * Accepts a null text or caption as empty and answers kIdOk whatever the flags.
 */
#include "platform/os/message_box.h"

#include <cstdio>

namespace os {

int MessageBox(void* /*owner*/, const char* text, const char* caption, unsigned /*flags*/) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace os
