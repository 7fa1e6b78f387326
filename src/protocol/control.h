#pragma once
// Commands to the client machine itself: lock its screen, reboot it, shut
// it down, and open a web address in its browser.
//
// Lock, reboot and shut down go through api_call with no body; the
// open-URL request is a direct request (a connection of its own) whose JSON
// body carries the address as the administrator entered it. The console's
// calls are in core (api/control.h).

#include <QString>

#include "protocol/reply.h"

namespace bc::protocol::control {

inline constexpr Endpoint kLock{"POST", "/api/control/lock", SMALL_REPLY_BYTES};
inline constexpr Endpoint kReboot{"POST", "/api/control/reboot", SMALL_REPLY_BYTES};
inline constexpr Endpoint kShutdown{"POST", "/api/control/shutdown", SMALL_REPLY_BYTES};
inline constexpr Endpoint kOpenUrl{"POST", "/api/control/openurl", SMALL_REPLY_BYTES};

inline constexpr double kTimeout = 5.0;  // s, every request here

// The body of "/api/control/openurl".
struct OpenUrlRequest {
    QString url;  // "url": sent as entered (trimmed); no scheme added, no check

    Json to_json() const;
    static OpenUrlRequest from_json(const Json& body);  // "" when missing
    // As our agent reads it: "url" must be present and a text. Which
    // addresses it opens is the agent's check.
    static Result<OpenUrlRequest> from_json_strict(const Json& body);
};

// The reply of a machine command: success, or the agent's "error"
// ("Failed" when it gave none).
Result<void> read_command_reply(const Json& reply);

}  // namespace bc::protocol::control
