#pragma once
// Asking the desktop session (brindlecove-session) for what needs the
// student's desktop: 503 while none is connected.

#include <chrono>

#include "handlers/context.h"

namespace bc::agent::handlers {

// The refusal while no session is connected.
Reply no_session();

// Sends `request` and relays the session's answer as the reply, with
// "success" true and without the link's "id".
Reply desktop_call(const Context& context, Json request, std::chrono::milliseconds timeout);

}  // namespace bc::agent::handlers
