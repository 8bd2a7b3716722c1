// The array commands that the array list and the recover list both route:
// the create, transform and add-disk pages and handlers, the one-array
// commands, and rescan, beeper mute and refresh. Each router adds its own
// few commands and its own default page.
#pragma once

namespace web {
class HttpRequest;
class WebGuiHandler;
class XmlPage;
}  // namespace web

namespace pages {

// The answer of the command with this id; null when the command answers
// no page of its own (or is not one of these), so the router answers its
// default page.
web::XmlPage* RouteArrayCommand(web::WebGuiHandler& handler, web::HttpRequest& request, int commandId);

}  // namespace pages
