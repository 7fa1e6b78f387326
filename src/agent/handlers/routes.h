#pragma once
// The agent's route table: every endpoint of the API with its handler and
// whether it is answered without the token; and the table of the desktop
// session's events. The Agent routes by it; a test
// holds it against protocol::all_endpoints(), so an endpoint without a
// handler, or a handler without an endpoint, fails the build's tests.

#include <span>

#include "handlers/context.h"
#include "protocol/reply.h"

namespace bc::agent::handlers {

enum class Access {
    Open,   // answered without "X-Auth-Token" (the network scan's ping)
    Token,  // 401 unless "X-Auth-Token" is the client password
};

struct Route {
    protocol::Endpoint endpoint;
    Access access;
    Handler handler;
};

std::span<const Route> routes();

// The session's events by name; an event of another name is ignored.
using EventHandler = void (*)(const Context&, const Json& event);
struct EventRoute {
    const char* event;
    EventHandler handler;
};

std::span<const EventRoute> event_routes();

}  // namespace bc::agent::handlers
