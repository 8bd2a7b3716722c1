/*
 * Accepts controller events for the model and drops them, reading nothing from the record.
 */
#include "web/placeholders.h"

#include "web/http_response.h"
#include "web/web_gui_handler.h"

namespace web {

void ModelOnControllerEvent(const engine::EventRecord& /*record*/) {}

}  // namespace web
