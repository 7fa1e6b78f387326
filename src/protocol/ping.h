#pragma once
// "/api/ping": liveness and the machine's name. The one endpoint an agent
// answers without "X-Auth-Token" (the network scan sends none).

#include <QString>
#include <string>

#include "protocol/reply.h"

namespace bc::protocol::ping {

inline constexpr Endpoint kPing{"GET", "/api/ping", SMALL_REPLY_BYTES};

// A machine name is at most 253 characters; a longer "hostname" is cut to
// this many, so a hostile agent cannot make every list and label that shows
// the name lay out megabytes of text.
inline constexpr int kMaxHostnameLength = 255;

struct Pong {
    bool ok = false;                               // "success"
    QString hostname = QStringLiteral("Unknown");  // "hostname"; "Unknown" when missing; cut
};

Pong read_pong(const Json& reply);

// The reply as our agent builds it: {"success": true, "hostname"}.
struct PingReply {
    std::string hostname;

    Json to_json() const { return Json{{"success", true}, {"hostname", hostname}}; }
};

}  // namespace bc::protocol::ping
