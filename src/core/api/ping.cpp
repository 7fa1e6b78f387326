#include "api/ping.h"

namespace bc::api::ping {

Pong read_pong(const Json& reply) {
    Pong pong;
    pong.ok = succeeded(reply);
    if (pong.ok) pong.hostname = QString::fromStdString(field(reply, "hostname", "Unknown"));
    return pong;
}

}  // namespace bc::api::ping
