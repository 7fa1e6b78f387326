#pragma once
// The DNS history the capture keeps: listing, search, the log as a file and
// clearing it. Each says why when the capture does not run (503).

#include "handlers/context.h"

namespace bc::agent::handlers::dns {

Reply history(const Context& context, const Request& request);
Reply search(const Context& context, const Request& request);
// The log as a text file, not JSON.
Reply download(const Context& context, const Request& request);
Reply clear(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::dns
