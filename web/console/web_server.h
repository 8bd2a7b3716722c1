// The web console's server: a ThreadedServer over a SocketCommAgent on the
// System Port and the WebGuiHandler, plus the entry points through which the
// engine pushes new events into the console's recent-event rings.
#pragma once

#include "web/net/threaded_server.h"

namespace engine {
struct EventRecord;
struct LongEventRecord;
}  // namespace engine

namespace web {

class WebGuiHandler;

class WebServer : public ThreadedServer {
public:
    WebServer(int port, int remoteAccess);
    ~WebServer() override = default;

    void OnEvent(const engine::EventRecord& record);
    void OnLongEvent(const engine::LongEventRecord& record);

    WebGuiHandler* GuiHandler() const;

private:
    struct Parts {
        CommAgent* listener;
        CommHandler* handler;
    };
    static Parts MakeParts(int port, int remoteAccess);
    explicit WebServer(Parts parts);
};

}  // namespace web
