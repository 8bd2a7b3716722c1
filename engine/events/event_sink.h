// Where new events go once they are logged: the console's recent-event rings
// (and, through them, the model reload). The engine knows only this
// interface; the process life installs the web front end behind it when it
// starts the web server and removes it before the server goes away.
#pragma once

#include "engine/events/device_event.h"

namespace engine {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(const EventRecord& record) = 0;
    virtual void OnLongEvent(const LongEventRecord& record) = 0;
};

// Null removes it. The caller keeps the sink alive while it is installed.
void SetEventSink(EventSink* sink);

// Hand a record to the installed sink; nothing happens while none is
// installed (before the web server starts, in tools and tests).
void BroadcastEvent(const EventRecord& record);
void BroadcastLongEvent(const LongEventRecord& record);

}  // namespace engine
