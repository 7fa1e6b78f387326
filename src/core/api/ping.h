#pragma once
// "/api/ping": liveness and the machine's name. The one endpoint an agent
// answers without "X-Auth-Token" (the network scan sends none).

#include <QString>
#include <string>

#include "api/reply.h"

namespace bc::api::ping {

inline constexpr Endpoint kPing{"GET", "/api/ping"};

struct Pong {
    bool ok = false;                              // "success"
    QString hostname = QStringLiteral("Unknown");  // "hostname"; "Unknown" when missing
};

Pong read_pong(const Json& reply);

// The reply as our agent builds it: {"success": true, "hostname"}.
struct PingReply {
    std::string hostname;

    Json to_json() const { return Json{{"success", true}, {"hostname", hostname}}; }
};

}  // namespace bc::api::ping
