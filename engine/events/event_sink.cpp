/*
 * Keeps one process-wide sink pointer in an atomic; a broadcast loads it once, so the null test
 * and the call use one pointer.
 */
#include "engine/events/event_sink.h"

#include <atomic>

namespace engine {
namespace {

std::atomic<EventSink*> gEventSink{nullptr};

}  // namespace

void SetEventSink(EventSink* sink) { gEventSink = sink; }

void BroadcastEvent(const EventRecord& record) {
    if (EventSink* sink = gEventSink.load()) sink->OnEvent(record);
}

void BroadcastLongEvent(const LongEventRecord& record) {
    if (EventSink* sink = gEventSink.load()) sink->OnLongEvent(record);
}

}  // namespace engine
