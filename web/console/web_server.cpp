/*
 * Joins a WebGuiHandler and a socket listener into one threaded server; engine events pass through
 * the base's handler pointer into that handler's recent-event rings.
 */
#include "web/console/web_server.h"

#include "web/console/web_gui_handler.h"

namespace web {

// The handler is built before the listener.
WebServer::Parts WebServer::MakeParts(int port, int remoteAccess) {
    CommHandler* handler = new WebGuiHandler();
    CommAgent* listener = new SocketCommAgent(port, remoteAccess);
    return {listener, handler};
}

// Delegates so that one MakeParts call supplies both pointers to the base.
WebServer::WebServer(int port, int remoteAccess) : WebServer(MakeParts(port, remoteAccess)) {}

WebServer::WebServer(Parts parts) : ThreadedServer(parts.listener, parts.handler) {}

// Unchecked downcast; MakeParts creates the handler as a WebGuiHandler.
WebGuiHandler* WebServer::GuiHandler() const { return static_cast<WebGuiHandler*>(Handler()); }

void WebServer::OnEvent(const engine::EventRecord& record) { GuiHandler()->AddRecentEvent(record); }

void WebServer::OnLongEvent(const engine::LongEventRecord& record) { GuiHandler()->AddRecentLongEvent(record); }

}  // namespace web
