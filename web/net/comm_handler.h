// What the threaded server hands each connection to. The server calls
// HandleConnection in the connection's own client thread; when it returns,
// the server closes and deletes the connection. Exceptions of the standard
// family that escape it end that connection only.
#pragma once

#include "engine/base/log.h"
#include "web/net/comm_client.h"

namespace web {

class CommHandler : public engine::Loggable {
public:
    // Serves one connection until it is to be closed. Several client threads
    // call it at once, each with its own connection.
    virtual void HandleConnection(CommClient* connection) = 0;
    virtual bool CanHandle(CommClient* connection) = 0;
    virtual ~CommHandler() = default;
};

}  // namespace web
