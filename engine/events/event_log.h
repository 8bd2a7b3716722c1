// engine/events: device events and their texts, the event log,
// and the sink that hands new events to the front end; above device.
//
// The instance's event log (EventLogFile): one text line per event, newest
// last, lines ending in CR LF:
//   <controller letter>\t<mailed 0/1>\t<level>\t<MM>/<DD>/<yy> <hh>:<mm>:<ss>\t<text>
// The controller letter is 'A' plus the controller number; the year is the
// packed year field without padding. Lines of an older form, without the
// controller letter, are read (as controller 0) and marked, never written.
// Appends, trims, counts, mailed marks and the clear run under the event-file
// mutex; reads take no lock and see the file as it was when they opened it.
#pragma once

#include <string>
#include <vector>

#include "engine/events/device_event.h"

namespace engine {

// The log is trimmed when it held more than this before an append ...
constexpr long kEventLogTrimSize = 0x100000;
// ... by the lines up to the end of the one open at this offset.
constexpr long kEventLogTrimCut = 512000;

// Stamps the record with the current PackedTime and appends its line (mailed
// flag '0'); trims afterwards when needed. A log that cannot be opened drops
// the line silently. Control characters of the text are written as blanks,
// so no text can split or forge a line.
void AppendEvent(EventRecord* record);
void AppendEventLong(LongEventRecord* record);

// AppendEvent for the device-event spool: stamps the record unless keepTime
// (it carries its time already), then, under the event-file mutex and just
// before the line is written, hands the stamped record and the log's size
// at that moment to noted.
void AppendEventNoted(EventRecord* record, bool keepTime, void (*noted)(const EventRecord& stamped, long logSize));

// True when the log holds the line of the stamped record where an append at
// logSize put it (the mailed flag aside); for a log that this append
// trimmed, anywhere in it.
bool IsEventLineLogged(const EventRecord& stamped, long logSize);

// Appends an event of controller number 0 with the level and the text (cut
// to 511 characters).
void LogTextEvent(char level, const char* text);

// The n-th line counted from the newest (0 = newest) into the record: level,
// the mailed flag character in flags, controller number, the line's
// PackedTime in event.time, the text (at most 511 characters of the line are
// kept; the long form keeps 4095 and sets textLength to the text's length).
// -1 when the line does not exist or the file cannot be read.
int ReadEvent(EventRecord* record, int n);
int ReadEventLong(LongEventRecord* record, int n);

// Sets the mailed flag of the n-th newest line to flag. -1 when there are
// fewer than n + 1 lines or the file cannot be opened.
int MarkEventMailed(int n, char flag);

// The number of newline characters in the file; -1 when it cannot be read.
int CountLogLines();

// Deletes the log. 0 when it is gone afterwards (also when there was none).
int ClearEventLog();

// When the log is larger than kEventLogTrimSize, drops its lines up to the
// end of the line open at kEventLogTrimCut. The rest goes to a new file that
// replaces the log in one rename, so the log is whole at every moment.
void TrimEventLog();

// The log as one read found it, for walks over many lines: ReadEvent reads
// back from the end of the file for every line it is asked for, so a page
// that walks the whole log would read it once per line. Read and ReadLong
// answer as ReadEvent and ReadEventLong did for the file at that moment.
class EventLogSnapshot {
public:
    // Reads the whole log (no lock, as the readers); an unreadable or
    // missing log holds no line.
    EventLogSnapshot();

    int LineCount() const { return static_cast<int>(lines_.size()); }
    int Read(EventRecord* record, int n) const;
    int ReadLong(LongEventRecord* record, int n) const;

private:
    // Offset and length of a line without its CR LF, newest first.
    struct Span {
        size_t begin, length;
    };
    bool Line(int n, size_t keep, std::string* line) const;

    std::string content_;
    std::vector<Span> lines_;
};

}  // namespace engine
