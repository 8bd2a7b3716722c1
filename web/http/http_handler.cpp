/*
 * Runs a connection in a loop: chunks go into one request record until a request is complete,
 * Respond answers it, and the record is reset for the next one while the connection may stay open.
 * Input that arrived early is parsed before the socket is read again. Respond here serves files
 * below documentRoot; a subclass overrides it and keeps the loop.
 */
#include "web/http/http_handler.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <exception>

#include "engine/base/log.h"
#include "web/http/http_response.h"
#include "web/http/static_files.h"

namespace web {

void HttpHandler::HandleConnection(CommClient* connection) {
    HttpRequest request;
    char chunk[kReceiveChunk];
    for (;;) {
        int result;
        if (request.HasPendingInput()) {
            // The client sent its next request along with the last one.
            connection->NoteRequestBegun();
            result = request.ParsePending();
        } else {
            int received = connection->Receive(chunk, sizeof chunk, -1);
            // No data or an error ends the connection without an answer.
            if (received < 1) break;
            result = request.Parse(chunk, received);
            // The chunk may hold a typed password; the request keeps what it
            // needs and wipes it after the login.
            OPENSSL_cleanse(chunk, static_cast<size_t>(received));
        }
        if (result == HttpRequest::kNeedMore) {
            if (request.HeaderComplete()) connection->NoteBodyStarted();
            continue;
        }
        // A malformed request is not answered; an unsupported method counts as complete and gets
        // its 501 from Respond.
        if (result != HttpRequest::kComplete) break;
        connection->NoteRequestComplete();
        bool keepOpen = Respond(connection, request);
        connection->NoteAnswered();
        if (!keepOpen) break;
        // Also moves bytes received beyond this request to the pending input, which the next round
        // parses first.
        request.Reset();
    }
}

bool HttpHandler::CanHandle(CommClient* connection) {
    char head[4];
    // Peeking leaves the bytes in place for HandleConnection.
    if (connection->Peek(head, sizeof head, 1) != 4) return false;
    std::string text(head, 4);
    return text == "GET " || text == "POST";
}

void HttpHandler::ReportException(const HttpRequest& request) {
    std::string name;
    for (char c : request.path) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) name += c;
    }
    // A longer line is cut at 1199 characters.
    char line[1200];
    std::snprintf(line, sizeof line, "Exception ocurred when response Method=%d,File Name=%s",
                  static_cast<int>(request.method), name.c_str());
    engine::ConsoleWriteLine(line);
}

bool HttpHandler::Respond(CommClient* connection, HttpRequest& request) {
    try {
        // Drops the leading slash to make the path relative. It is empty for an unsupported
        // method, whose request line is not parsed.
        if (!request.path.empty()) request.path.erase(0, 1);
        if (request.method != HttpRequest::kGet && request.method != HttpRequest::kPost) {
            SendFileResponse(connection, "501 Not Implemented", ErrorPagePath(kNotImplementedPage), false);
            return false;
        }
        if (!IsSafeRelativePath(request.path)) {
            SendStaticFile(connection, std::string(), false);
            return false;
        }
        SendStaticFile(connection, documentRoot + request.path, request.keepAlive != 0);
        return request.keepAlive != 0;
    } catch (const std::exception&) {
        ReportException(request);
        return request.keepAlive != 0;
    }
}

}  // namespace web
