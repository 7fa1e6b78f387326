#pragma once
// Screen pictures of the student's desktop (the tile's thumbnail, the live
// view's capture) and the viewer of the console's screen broadcast: all
// done by the desktop session.

#include "handlers/context.h"

namespace bc::agent::handlers::screen {

Reply thumbnail(const Context& context, const Request& request);
// The picture itself as the body, not JSON.
Reply capture(const Context& context, const Request& request);
// Start ("broadcast_url", http only) or stop showing the broadcast.
Reply receive(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::screen
