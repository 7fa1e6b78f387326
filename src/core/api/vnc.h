#pragma once
// The client's VNC server: started with a password that the administrator
// types, stopped on request. The console starts an outside viewer pointed
// at the address the start reply names (vnc/viewer_launch.h).
//
// The password goes to the agent in the start request's body and nowhere
// else: it is never printed and never handed to a viewer.

#include <QString>

#include "api/reply.h"
#include "api/request.h"

namespace bc::api::vnc {

inline constexpr Endpoint kStart{"POST", "/api/vnc/start", SMALL_REPLY_BYTES};
inline constexpr Endpoint kStop{"POST", "/api/vnc/stop", SMALL_REPLY_BYTES};
inline constexpr double kStartTimeout = 15.0;  // s
inline constexpr double kStopTimeout = 5.0;    // s

// Shown when a refusal names no reason.
inline constexpr const char* kFailed = "VNC failed";

struct StartRequest {
    QString password;  // "password"

    Json to_json() const;
    static StartRequest from_json(const Json& body);  // "" when missing or not a text
    // As our agent reads it: "password" must be present and a text.
    static Result<StartRequest> from_json_strict(const Json& body);
};

struct StartReply {
    bool success = false;  // "success"
    QString host;          // "host": where the viewer reaches the VNC server
    int vnc_port = 0;      // "vnc_port": its TCP port
    QString error;         // "error", on failure

    Json to_json() const;
    // Tolerant: "vnc_port" may be a number or a text of digits; anything
    // else reads as 0.
    static StartReply from_json(const Json& reply);
};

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
