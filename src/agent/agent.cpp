#include "agent.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <exception>
#include <thread>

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

Agent::~Agent() { refusals_->flush(); }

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
    if (route.access != handlers::Access::Open)
        if (auto refused = refuse_token(request)) return std::move(*refused);
    try {
        return route.handler(context(), request);
    } catch (const std::exception& e) {
        log_line("Error in " + shown(request.path) + ": " + shown(e.what()));
        return Reply::error(500, std::string("Internal error: ") + e.what());
    }
}

std::optional<Reply> Agent::refuse_token(const Request& request) const {
    std::string why;
    if (config_.password.empty()) {
        why = "No client password is configured on this agent";
    } else if (!request.headers.count("x-auth-token")) {
        why = "Missing X-Auth-Token";
    } else {
        const bool right = constant_time_equal(request.header("x-auth-token"), config_.password);
        const auto now = GuessGuard::Clock::now();
        const GuessGuard::Verdict verdict = guesses_->judge(request.remote_addr, right, now);
        using Action = GuessGuard::Verdict::Action;
        if (verdict.action == Action::LockedOut) {
            refusals_->note(request.method, request.path, request.remote_addr, kTooManyGuesses,
                            now);
            const auto wait = std::chrono::ceil<std::chrono::seconds>(verdict.until - now);
            const std::string seconds = std::to_string(std::max<long long>(wait.count(), 1));
            Reply reply = Reply::error(
                429, std::string(kTooManyGuesses) + "; try again in " + seconds + " s");
            reply.headers.emplace_back("Retry-After", seconds);
            return reply;
        }
        if (verdict.action == Action::AnswerAfter) {
            // The server holds a thread per connection, so the wait holds
            // one; the guard lets only a few wait at once.
            std::this_thread::sleep_for(verdict.delay);
            guesses_->answered(request.remote_addr, GuessGuard::Clock::now());
        }
        if (right) return std::nullopt;
        why = "Invalid X-Auth-Token";
    }
    refusals_->note(request.method, request.path, request.remote_addr, why,
                    GuessGuard::Clock::now());
    return Reply::error(401, why);
}

void Agent::on_session_event(const Json& event) const {
    const std::string name = field(event, "event", "");
    for (const handlers::EventRoute& route : handlers::event_routes())
        if (name == route.event) return route.handler(context(), event);
}

}  // namespace bc::agent
