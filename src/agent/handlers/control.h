#pragma once
// Machine commands (lock, reboot, shut down: configured argv, no shell)
// and opening a web address in the student's desktop.

#include "handlers/context.h"

namespace bc::agent::handlers::control {

Reply lock(const Context& context, const Request& request);
Reply reboot(const Context& context, const Request& request);
Reply shutdown(const Context& context, const Request& request);
// http and https only; an address without a scheme is taken as http.
Reply open_url(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::control
