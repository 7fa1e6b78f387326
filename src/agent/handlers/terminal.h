#pragma once
// The terminal: one command line run as `run_as_user` (or as root after the
// PAM check of the root password), the check itself, and the history of
// the commands run here.

#include "handlers/context.h"

namespace bc::agent::handlers::terminal {

Reply execute(const Context& context, const Request& request);
Reply root(const Context& context, const Request& request);
Reply history(const Context& context, const Request& request);
Reply clear_history(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::terminal
