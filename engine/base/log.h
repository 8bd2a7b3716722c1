// Console logging: an abstract sink, its console form, and the base part
// that gives an object a replaceable sink.
#pragma once

namespace engine {

enum LogType { kLogInfo = 0, kLogWarning = 1, kLogError = 2 };

class LogSink {
public:
    virtual bool Sync() = 0;
    virtual bool Print(int type, const char* text) = 0;
    virtual bool Log(int type, const char* text) = 0;

protected:
    ~LogSink() = default;
};

class ConsoleLogger : public LogSink {
public:
    bool Sync() override;
    bool Print(int type, const char* text) override;
    bool Log(int type, const char* text) override;
};

class Loggable {
public:
    Loggable() : logger(&console) {}
    Loggable(const Loggable&) : logger(&console) {}
    Loggable& operator=(const Loggable&) { return *this; }

    // A null sink silences the object.
    virtual void SetLogger(LogSink* sink) { logger = sink; }

    // The format is always the caller's own text; names, paths and other
    // outside text go in as arguments.
    void Log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));

protected:
    ~Loggable() = default;

    LogSink* logger;
    ConsoleLogger console;
};

// The process's console logger, for code that is not a Loggable.
ConsoleLogger& Console();
// Formats and prints one console line through the console logger.
void ConsoleLog(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the text as it is, followed by a line end, under the console lock:
// for the few console lines that carry no message-type prefix.
void ConsoleWriteLine(const char* text);

}  // namespace engine
