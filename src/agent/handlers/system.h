#pragma once
// "/api/ping" (answered without the token: the network scan sends none)
// and the system figures: the live sample and the full information.

#include "handlers/context.h"

namespace bc::agent::handlers::system {

Reply ping(const Context& context, const Request& request);
Reply info(const Context& context, const Request& request);
Reply live(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::system
