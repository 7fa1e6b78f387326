#include "agent.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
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

Agent::~Agent() { refusals_->flush(); }

std::string Agent::hostname() const { return context().hostname(); }

const handlers::Route* Agent::route_of(const Request& request,
                                       std::optional<Reply>& refusal) const {
    const auto it = routes_.find({request.path, request.method});
    if (it != routes_.end()) return it->second;
    for (const auto& [key, route] : routes_)
        if (key.first == request.path) {
            refusal = Reply::error(405, "Method " + request.method + " is not allowed here");
            return nullptr;
        }
    refusal = Reply::error(404, "No such endpoint: " + request.path);
    return nullptr;
}

std::optional<Reply> Agent::token_refusal(const Request& request,
                                          const handlers::Route& route) const {
    if (route.access == handlers::Access::Open) return std::nullopt;
    std::string why;
    std::chrono::milliseconds delay{0};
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
            // This runs on the server's I/O thread and must not wait: the
            // outcome counts now (so guesses sent side by side climb the
            // same ladder to the lock-out) and the server holds the 401 back
            // on a timer, holding no thread.
            guesses_->answered(request.remote_addr, now);
            delay = verdict.delay;
        }
        if (right) return std::nullopt;
        why = "Invalid X-Auth-Token";
    }
    refusals_->note(request.method, request.path, request.remote_addr, why,
                    GuessGuard::Clock::now());
    Reply reply = Reply::error(401, why);
    reply.delay = delay;
    return reply;
}

std::optional<Reply> Agent::check(const Request& head) const {
    std::optional<Reply> refusal;
    const handlers::Route* route = route_of(head, refusal);
    if (!route) return refusal;
    return token_refusal(head, *route);
}

BodyRule Agent::body_rule(const Request& head) const {
    BodyRule rule;
    rule.max_bytes = config_.max_body_bytes;
    std::optional<Reply> refusal;
    const handlers::Route* route = route_of(head, refusal);
    const handlers::Body body = route ? route->body : handlers::Body::Small;
    rule.streamed = body == handlers::Body::Stream;
    if (body != handlers::Body::Stream) {
        const long long cap =
            body == handlers::Body::Record ? handlers::kRecordBodyBytes : handlers::kSmallBodyBytes;
        rule.max_bytes = std::min(rule.max_bytes, cap);
    }
    rule.too_large = rule.max_bytes == config_.max_body_bytes
                         ? too_large_text(config_)
                         : "The request is larger than the agent's limit of " +
                               std::to_string(rule.max_bytes >> 20) + " MiB for " +
                               shown(head.path);
    return rule;
}

Reply Agent::handle(const Request& request) const {
    std::optional<Reply> refusal;
    const handlers::Route* route = route_of(request, refusal);
    if (!route) return *refusal;
    if (auto refused = token_refusal(request, *route)) return *refused;
    if (!request.body_stream) {
        const BodyRule rule = body_rule(request);
        if (static_cast<long long>(request.body.size()) > rule.max_bytes)
            return Reply::error(413, rule.too_large);
    }
    try {
        return route->handler(context(), request);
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
