#pragma once
// What every handler of the agent is given: the configuration and the
// services. A handler is a plain function from a Request to a Reply over
// these; it opens no socket of its own (the server carries it) and never
// sees a request the access check refused.

#include <string>

#include "config.h"
#include "http.h"
#include "services.h"

namespace bc::agent::handlers {

struct Context {
    const AgentConfig& config;
    const Services& services;

    // The machine's name as the agent reports it (the configured one, else
    // the system's).
    std::string hostname() const { return machine_name(config.hostname); }
};

using Handler = Reply (*)(const Context&, const Request&);

}  // namespace bc::agent::handlers
