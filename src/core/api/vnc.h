#pragma once
// The client's VNC server as the remote view uses it: started with a
// password that the administrator types, stopped on request. The console
// starts an outside viewer pointed at the address the start reply names
// (vnc/viewer_launch.h). The endpoints and their bodies: protocol/vnc.h.

#include <QString>

#include "api/reply.h"
#include "protocol/vnc.h"

namespace bc::api::vnc {

using namespace bc::protocol::vnc;

// Shown when a refusal names no reason.
inline constexpr const char* kFailed = "VNC failed";

// Where the started server listens, checked for use on a viewer's command
// line.
struct Server {
    QString host;
    int port = 0;
    QString address() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// A host name or an IPv4/IPv6 address: letters, digits, '.', '-', '_' and
// ':' only, at most 253 characters, not beginning with '-' (a viewer would
// read that as an option).
bool is_plain_host(const QString& host);

// The start reply as the console acts on it: the server on success; on a
// refusal its "error", or "VNC failed" when it has none. A reply that says
// success but names no usable host and port (1 to 65535) fails with
// "VNC server address missing or invalid in the reply".
Result<Server> read_start(const Json& reply);

// POST "/api/vnc/start" {"password"} with a 15 s time-out.
Result<Server> start(const ClientConnection& client, const QString& password);

// POST "/api/vnc/stop" without a body, 5 s; the reply is not read.
void stop(const ClientConnection& client);

}  // namespace bc::api::vnc
