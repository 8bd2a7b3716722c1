// The CGI dispatcher's way into the page routers. The routers sit above the
// web front end (they build on its request, page and session types), so the
// dispatcher reaches them only through what the page library installs at
// start-up; until then it answers no page.
#pragma once

namespace web {

class HttpRequest;
class UserContext;
class WebGuiHandler;
class XmlPage;

struct PageRouter {
    // The answer to a logged-in user's request of CGI page pageId (a command
    // id); null when the page answers nothing. The caller owns the page.
    XmlPage* (*route)(WebGuiHandler& handler, int pageId, HttpRequest& request, UserContext& user);
    // The page answered when nothing else did.
    XmlPage* (*fallback)(WebGuiHandler& handler, HttpRequest& request);
};

// The router lives as long as the process; null removes it.
void SetPageRouter(const PageRouter* router);
const PageRouter* GetPageRouter();

}  // namespace web
