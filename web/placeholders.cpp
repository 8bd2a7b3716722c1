#include "web/placeholders.h"

#include "web/http_response.h"
#include "web/web_gui_handler.h"

namespace web {

void ModelOnControllerEvent(const engine::EventRecord& /*record*/) {}

int SessionManager::Check(UserContext& /*context*/) { return 1; }

bool WebGuiHandler::HandleCgiRequest(CommClient* connection, HttpRequest& request) {
    return SendStaticFile(connection, std::string(), request.keepAlive != 0);
}

}  // namespace web
