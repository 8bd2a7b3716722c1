// web/http: requests, responses, static files and the HTTP handler; above net.
//
// The HTTP/1.0 form of a connection handler: the connection loop that reads
// a connection in chunks, feeds a request record and answers each complete
// request, and the plain answer of a handler that only serves files.
#pragma once

#include <string>

#include "web/http/http_request.h"
#include "web/net/comm_handler.h"

namespace web {

class HttpHandler : public CommHandler {
public:
    static constexpr int kReceiveChunk = 2048;

    HttpHandler() = default;
    ~HttpHandler() override = default;

    void HandleConnection(CommClient* connection) override;
    // Peeks at the first four bytes (one second at most): "GET " or "POST".
    bool CanHandle(CommClient* connection) override;
    // Answers one complete request; true when the connection stays open.
    virtual bool Respond(CommClient* connection, HttpRequest& request);

    std::string documentRoot;

protected:
    // The console line of an answer that failed with an exception.
    static void ReportException(const HttpRequest& request);
};

}  // namespace web
