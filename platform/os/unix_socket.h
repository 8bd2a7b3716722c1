// Unix stream sockets addressed by a path of any length. sun_path holds 108
// bytes and the runtime folder may be deeper than that, so the socket is
// addressed through an open handle of its folder. Used by the pipe and the
// window stand-ins.
#pragma once

#include <string>

namespace os {

// A listening socket bound at path (an old file there is replaced); -1 on
// failure with errno set.
int ListenUnixSocket(const std::string& path, int backlog);
// A connected socket, or -1 with errno set (EAGAIN: the listener's queue is full).
int ConnectUnixSocket(const std::string& path);

}  // namespace os
