// web/http: what keeps other web sites out of the console. A page of
// another site can make the browser send requests here (a form posted
// across sites, a picture whose address is a command), and a name of
// another site can be pointed at this machine's address (DNS rebinding), so
// the browser takes the console for that site. The console answers only
// under a name of its own, carries out a command only when the page that
// sent it (Origin, else Referer) came from the host the request names, and
// forbids other sites to frame its pages or to learn their addresses (which
// hold the session id) from the Referer.
#pragma once

#include <string>

#include "web/http/http_request.h"
#include "web/http/http_response.h"

namespace web {

// The Host header's name (its port aside) is an IP address, "localhost",
// one of the machine's own names or one of ZEM_HOST_NAMES (comma-separated).
// A request without Host (an older client, no browser) passes.
bool IsOwnHostName(const std::string& hostHeader);

// The request changes something: a POST, or a command ("func") in a GET.
bool IsStateChanging(const HttpRequest& request);

// The browser's Sec-Fetch-Site says the request came from another origin,
// or the Origin header, else the Referer, names another host (or port)
// than the Host header. Neither header, or an origin of "null", names none.
bool ComesFromAnotherSite(const HttpRequest& request);

// The plain page of a request that is refused for one of the reasons above.
HttpAnswer BuildRefusalAnswer();

// Adds the headers every console page carries, as XML or rendered here: no
// framing by other sites, no Referer from its links and forms, and no copy
// kept by the browser (a page is the state of a session at one moment: kept,
// Back would show it after the logout).
void AddPageHeaders(std::string& header);

}  // namespace web
