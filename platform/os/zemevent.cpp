// zemevent set NAME: sets the named event NAME (for the service stand-in,
// scripts and tests). Exit 0 when a process had the event open.
#include <cstdio>
#include <cstring>

#include "platform/os/named_event.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "set") != 0) {
        std::fprintf(stderr, "usage: zemevent set NAME\n");
        return 2;
    }
    if (!os::SetNamedEvent(argv[2])) {
        std::fprintf(stderr, "zemevent: no process has the event '%s' open\n", argv[2]);
        return 1;
    }
    return 0;
}
