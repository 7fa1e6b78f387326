#include "agent.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <exception>

#include "log.h"

namespace bc::agent {

bool constant_time_equal(const std::string& a, const std::string& b) {
    // Digests of both, so neither the length nor the first difference shows.
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

Agent::Agent(AgentConfig config, Services services)
    : config_(std::move(config)), services_(std::move(services)) {
    for (const handlers::Route& route : handlers::routes())
        routes_[{route.endpoint.path, route.endpoint.method}] = &route;
}

std::string Agent::hostname() const { return context().hostname(); }

Reply Agent::handle(const Request& request) const {
    const auto it = routes_.find({request.path, request.method});
    if (it == routes_.end()) {
        for (const auto& [key, route] : routes_)
            if (key.first == request.path)
                return Reply::error(405, "Method " + request.method + " is not allowed here");
        return Reply::error(404, "No such endpoint: " + request.path);
    }
    const handlers::Route& route = *it->second;
    if (route.access != handlers::Access::Open) {
        const std::string token = request.header("x-auth-token");
        std::string why;
        if (config_.password.empty())
            why = "No client password is configured on this agent";
        else if (!request.headers.count("x-auth-token"))
            why = "Missing X-Auth-Token";
        else if (!constant_time_equal(token, config_.password))
            why = "Invalid X-Auth-Token";
        if (!why.empty()) {
            log_line("Refused " + request.method + " " + shown(request.path) + " from " +
                     shown(request.remote_addr) + ": " + why);
            return Reply::error(401, why);
        }
    }
    try {
        return route.handler(context(), request);
    } catch (const std::exception& e) {
        log_line("Error in " + shown(request.path) + ": " + shown(e.what()));
        return Reply::error(500, std::string("Internal error: ") + e.what());
    }
}

void Agent::on_session_event(const Json& event) const {
    const std::string name = field(event, "event", "");
    for (const handlers::EventRoute& route : handlers::event_routes())
        if (name == route.event) return route.handler(context(), event);
}

}  // namespace bc::agent
