#pragma once
// The client's VNC server: started with a password that the administrator
// types, stopped on request. The console's calls, and its check of the
// address a viewer is pointed at, are in core (api/vnc.h).
//
// The password goes to the agent in the start request's body and nowhere
// else: it is never printed and never handed to a viewer.

#include <QString>

#include "protocol/reply.h"

namespace bc::protocol::vnc {

inline constexpr Endpoint kStart{"POST", "/api/vnc/start", SMALL_REPLY_BYTES};
inline constexpr Endpoint kStop{"POST", "/api/vnc/stop", SMALL_REPLY_BYTES};
inline constexpr double kStartTimeout = 15.0;  // s
inline constexpr double kStopTimeout = 5.0;    // s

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

}  // namespace bc::protocol::vnc
