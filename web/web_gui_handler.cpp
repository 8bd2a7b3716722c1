/*
 * Closes connections unread and drops events; these methods touch no members, so concurrent client
 * threads need no lock here.
 */
#include "web/web_gui_handler.h"

namespace web {

// Must not delete the connection: the calling client thread does that afterwards.
void WebGuiHandler::HandleConnection(CommClient* connection) { connection->Close(); }

bool WebGuiHandler::CanHandle(CommClient* /*connection*/) { return false; }

void WebGuiHandler::AddRecentEvent(const engine::EventRecord& /*record*/) {}

void WebGuiHandler::AddRecentLongEvent(const engine::LongEventRecord& /*record*/) {}

}  // namespace web
