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
    // An agent with a key of its own also answers "key" (its certificate's
    // fingerprint) and "tls_port" (the port it serves TLS on), as in its
    // announce. A "key" that is not a fingerprint, or a "tls_port" that is
    // not a port, makes the reply a failed one: a damaged key is never taken
    // for none.
    QString fingerprint;  // "key"; empty from a plain agent
    int tls_port = 0;     // 0 without a key
    QString error;        // why a reply that said "success" was not taken
};

Pong read_pong(const Json& reply);

// The reply as our agent builds it: {"success": true, "hostname"}, and
// "tls_port" and "key" when it has a key.
struct PingReply {
    std::string hostname;
    std::string key;
    int tls_port = 0;

    Json to_json() const {
        Json reply{{"success", true}, {"hostname", hostname}};
        if (!key.empty()) {
            reply["tls_port"] = tls_port;
            reply["key"] = key;
        }
        return reply;
    }
};

}  // namespace bc::protocol::ping
