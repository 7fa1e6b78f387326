#pragma once
// The VNC server of the student's desktop, started by the session with the
// administrator's password and stopped on request.

#include "handlers/context.h"

namespace bc::agent::handlers::vnc {

Reply start(const Context& context, const Request& request);
Reply stop(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::vnc
