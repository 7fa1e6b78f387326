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

// How much body a request may carry, read after its head passed the
// access check; never more than max_body_mb.
enum class Body {
    Small,   // read whole, at most kSmallBodyBytes: every endpoint but these
    Record,  // read whole, at most kRecordBodyBytes: a test or a leaderboard
    Stream,  // handed to the handler as it arrives (an upload), up to max_body_mb
};
inline constexpr long long kSmallBodyBytes = 1LL << 20;
// A test of kMaxQuestions questions with kMaxOptions options of kMaxText
// bytes each is 55 MB of JSON at most.
inline constexpr long long kRecordBodyBytes = 64LL << 20;

struct Route {
    protocol::Endpoint endpoint;
    Access access;
    Handler handler;
    Body body = Body::Small;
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
