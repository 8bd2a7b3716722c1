#include "engine/base/log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/base/locks.h"

namespace engine {

bool ConsoleLogger::Sync() {
    ScopedLock barrier(&gConsoleLock);
    return true;
}

bool ConsoleLogger::Print(int type, const char* text) {
    ScopedLock lock(&gConsoleLock);
    if (!text) text = "";
    switch (type) {
        case kLogWarning:
            std::printf("Warning\t   : %s\n", text);
            break;
        case kLogError:
            std::printf("Error      : %s\n", text);
            break;
        default:
            std::printf("Information: %s\n", text);
            break;
    }
    std::fflush(stdout);
    return true;
}

bool ConsoleLogger::Log(int type, const char* text) { return Print(type, text); }

static void FormatInto(char (&buf)[1024], const char* format, va_list ap) {
    buf[0] = 0;
    if (format) std::vsnprintf(buf, sizeof buf, format, ap);
}

void Loggable::Log(int type, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    FormatInto(buf, format, ap);
    va_end(ap);
    if (logger) logger->Log(type, buf);
}

ConsoleLogger& Console() {
    static ConsoleLogger* logger = new ConsoleLogger;  // never destroyed: used during exit
    return *logger;
}

void ConsoleLog(int type, const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    FormatInto(buf, format, ap);
    va_end(ap);
    Console().Log(type, buf);
}

void ConsoleWriteLine(const char* text) {
    ScopedLock lock(&gConsoleLock);
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
}

}  // namespace engine
