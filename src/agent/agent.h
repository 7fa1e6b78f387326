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
//
// The server asks check() as soon as a request's head is in, before it
// reads a byte of the body, and hands the request to handle() (which checks
// again) only when check() let it through.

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

// How the server reads the body of a request that passed check().
struct BodyRule {
    long long max_bytes = 0;
    bool streamed = false;  // the handler reads it as it arrives (Request::body_stream)
    std::string too_large;  // the text of the 413 over max_bytes
};

class Agent {
  public:
    Agent(AgentConfig config, Services services);
    ~Agent();  // logs the counts of refusals not logged yet

    // Access, routing, the handler; never throws.
    Reply handle(const Request& request) const;

    // The refusal of a request for its head alone (method, path, headers,
    // remote address): 404, 405, 401 or 429 as handle() would answer; nothing
    // when it may go on. Quick, and never blocks.
    std::optional<Reply> check(const Request& head) const;
    // For a request that passed check().
    BodyRule body_rule(const Request& head) const;

    // The session's events (the quiz window's answers).
    void on_session_event(const Json& event) const;

    const AgentConfig& config() const { return config_; }
    const Services& services() const { return services_; }
    std::string hostname() const;

  private:
    handlers::Context context() const { return {config_, services_}; }
    // The route of a request, or its 404 or 405.
    const handlers::Route* route_of(const Request& request, std::optional<Reply>& refusal) const;
    // The token check of a route that needs one: the 401 (its `delay` set
    // while the address's guesses are slowed down) or the 429, or nothing.
    std::optional<Reply> token_refusal(const Request& request, const handlers::Route& route) const;

    AgentConfig config_;
    Services services_;
    // (path, method) -> its row of the route table.
    std::map<std::pair<std::string, std::string>, const handlers::Route*> routes_;
    const std::unique_ptr<GuessGuard> guesses_ = std::make_unique<GuessGuard>();
    const std::unique_ptr<RefusalLog> refusals_ = std::make_unique<RefusalLog>();
};

}  // namespace bc::agent
