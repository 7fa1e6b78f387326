#pragma once
// The agent's front door: access control and routing over the route table
// (handlers/routes.h), whose handlers are plain functions from a Request
// to a Reply (no socket; the HTTP server in server.h only carries them).
//
// Access: every endpoint but "/api/ping" answers 401 unless "X-Auth-Token"
// equals the configured client password (compared in constant time). With
// no password configured every such endpoint refuses. Wrong passwords are
// slowed down and then refused (429) per client address, and refusals are
// logged a few lines a minute per address (guess_guard.h).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config.h"
#include "guess_guard.h"
#include "handlers/context.h"
#include "handlers/routes.h"
#include "http.h"
#include "services.h"

namespace bc::agent {

// Equal in time whatever the texts and wherever they differ.
bool constant_time_equal(const std::string& a, const std::string& b);

class Agent {
  public:
    Agent(AgentConfig config, Services services);
    ~Agent();  // logs the counts of refusals not logged yet

    // Access, routing, the handler; never throws.
    Reply handle(const Request& request) const;

    // The session's events (the quiz window's answers).
    void on_session_event(const Json& event) const;

    const AgentConfig& config() const { return config_; }
    const Services& services() const { return services_; }
    std::string hostname() const;

  private:
    handlers::Context context() const { return {config_, services_}; }
    // The refusal of a request to an endpoint that needs the token; nothing
    // when its token is right. A slowed-down address's answer waits here.
    std::optional<Reply> refuse_token(const Request& request) const;

    AgentConfig config_;
    Services services_;
    // (path, method) -> its row of the route table.
    std::map<std::pair<std::string, std::string>, const handlers::Route*> routes_;
    const std::unique_ptr<GuessGuard> guesses_ = std::make_unique<GuessGuard>();
    const std::unique_ptr<RefusalLog> refusals_ = std::make_unique<RefusalLog>();
};

}  // namespace bc::agent
