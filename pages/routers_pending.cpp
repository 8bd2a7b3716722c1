// The routers of the console's pages that are not built yet: each answers
// the bare skeleton of its page, so that the dispatcher, the session road
// and the stylesheets can be exercised end to end.
#include "engine/model/raid_system.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

XmlPage* Skeleton(const std::string& folder, const char* name, const char* title) {
    auto* page = new XmlPage(folder + name + ".xml");
    SetPageStyleSheet(page, std::string(name) + ".xsl");
    page->CreateRoot();
    page->SetTitle(title);
    return page;
}

}  // namespace

XmlPage* WebGuiHandler::HandleEnclosureCgi(HttpRequest&, UserContext&) {
    return Skeleton(pageFolder, "baymon", "Enclosure");
}

}  // namespace web
