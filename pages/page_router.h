// The console's page routers, installed into the web front end's CGI
// dispatcher.
#pragma once

namespace pages {

// Idempotent; the process life calls it before the web server starts, and so
// does every test that dispatches CGI requests.
void InstallPageRouter();

}  // namespace pages
