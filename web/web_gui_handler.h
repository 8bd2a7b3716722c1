// The web console's handler. This is the connection-level stand-in the
// server is built with until the HTTP side exists: it serves no request and
// closes every connection it is given, and the event rings keep nothing.
#pragma once

#include "web/comm_handler.h"

namespace engine {
struct EventRecord;
struct LongEventRecord;
}  // namespace engine

namespace web {

class WebGuiHandler : public CommHandler {
public:
    WebGuiHandler() = default;
    ~WebGuiHandler() override = default;

    void HandleConnection(CommClient* connection) override;
    bool CanHandle(CommClient* connection) override;

    void AddRecentEvent(const engine::EventRecord& record);
    void AddRecentLongEvent(const engine::LongEventRecord& record);
};

}  // namespace web
