/*
 * Turns messages into console lines and writes each one whole under the console lock.
 * Loggable::Log and ConsoleLog format into a local buffer, then pass the text to the object's sink
 * or to the shared console logger, which picks the prefix by type. Once the lock is torn down at
 * exit, lines are still written, but unlocked.
 */
#include "engine/base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/locks.h"

namespace engine {

// Taking and dropping the lock waits for a line in progress; WriteConsoleLine flushes before it
// releases, so that line has left the buffer by then.
bool ConsoleLogger::Sync() {
    ScopedLock barrier(&gConsoleLock);
    return true;
}

namespace {

// The line is made before the lock is taken, so the lock covers only the
// write itself: every request prints a line, from every client thread.
void WriteConsoleLine(const char* prefix, const char* text) {
    std::string line;
    line.reserve(std::strlen(prefix) + std::strlen(text) + 1);
    line += prefix;
    line += text;
    line += '\n';
    ScopedLock lock(&gConsoleLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

bool ConsoleLogger::Print(int type, const char* text) {
    if (!text) text = "";
    switch (type) {
        case kLogWarning:
            WriteConsoleLine("Warning\t   : ", text);
            break;
        case kLogError:
            WriteConsoleLine("Error      : ", text);
            break;
        // Unknown types are printed as information and not dropped.
        default:
            WriteConsoleLine("Information: ", text);
            break;
    }
    return true;
}

bool ConsoleLogger::Log(int type, const char* text) { return Print(type, text); }

// Longer messages are cut to 1023 characters plus the terminator; a null format gives an empty
// text.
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

void ConsoleWriteLine(const char* text) { WriteConsoleLine("", text ? text : ""); }

}  // namespace engine
