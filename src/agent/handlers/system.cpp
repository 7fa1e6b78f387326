#include "handlers/system.h"

#include "protocol/ping.h"
#include "protocol/system.h"

namespace bc::agent::handlers::system {

Reply ping(const Context& context, const Request& request) {
    protocol::ping::PingReply reply;
    reply.hostname = context.hostname();
    // TLS is served on the port the ping came in on.
    if (!context.services.key.empty()) {
        reply.key = context.services.key;
        reply.tls_port = request.local_port > 0 ? request.local_port : context.config.port;
    }
    return Reply::json(reply.to_json());
}

Reply info(const Context& context, const Request&) {
    return Reply::json(context.services.stats->info().to_json());
}

Reply live(const Context& context, const Request&) {
    return Reply::json(context.services.stats->live().to_json());
}

}  // namespace bc::agent::handlers::system
