#include "handlers/system.h"

#include "protocol/ping.h"
#include "protocol/system.h"

namespace bc::agent::handlers::system {

Reply ping(const Context& context, const Request&) {
    protocol::ping::PingReply reply;
    reply.hostname = context.hostname();
    return Reply::json(reply.to_json());
}

Reply info(const Context& context, const Request&) {
    return Reply::json(context.services.stats->info().to_json());
}

Reply live(const Context& context, const Request&) {
    return Reply::json(context.services.stats->live().to_json());
}

}  // namespace bc::agent::handlers::system
