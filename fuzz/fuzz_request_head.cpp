// The server's reading of a request's head and the agent's check of it, on
// any bytes: parse_head never throws and keeps to its bound, and check()
// refuses exactly what it must: an unknown endpoint (404), a known one with
// another method (405), one that needs the token without it (401), and
// nothing else. body_rule() then keeps within max_body_mb.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent.h"
#include "fuzz_support.h"
#include "handlers/routes.h"
#include "server.h"

namespace {

constexpr const char* kToken = "fuzz-token";

const bc::agent::Agent& agent() {
    static const bc::agent::Agent* const made = [] {
        bc::agent::AgentConfig config;
        config.password = kToken;
        config.max_body_bytes = 8LL << 20;
        return new bc::agent::Agent(config, bc::agent::Services{});
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = bc::fuzz::view(data, size);
    // A small bound now and then, so its edge is reached too.
    const std::size_t bound = (size > 0 && data[0] == 'P') ? size / 2 : 16 * 1024;
    const auto head = bc::agent::parse_head(bytes, bound);
    if (!head) return 0;
    if (bytes.find("\r\n\r\n") == std::string_view::npos &&
        bytes.find("\n\n") == std::string_view::npos)
        std::abort();  // a head is whole only at its blank line
    bc::agent::Request request = *head;
    // Each input from an address of its own: wrong tokens from one address
    // would soon be refused with 429 by the guess guard, whatever the input.
    static std::uint32_t inputs = 0;
    ++inputs;
    request.remote_addr = "10." + std::to_string((inputs >> 16) & 0xff) + "." +
                          std::to_string((inputs >> 8) & 0xff) + "." +
                          std::to_string(inputs & 0xff);

    int expected = 404;
    bool open = false;
    for (const auto& route : bc::agent::handlers::routes()) {
        if (route.endpoint.path != request.path) continue;
        if (route.endpoint.method == request.method) {
            expected = 0;
            open = route.access == bc::agent::handlers::Access::Open;
            break;
        }
        expected = 405;
    }
    if (expected == 0 && !open) {
        const auto token = request.headers.find("x-auth-token");
        if (token == request.headers.end() || token->second != kToken) expected = 401;
    }
    const auto refusal = agent().check(request);
    if ((refusal ? refusal->status : 0) != expected) std::abort();
    if (refusal && refusal->json_body()["success"] != bc::Json(false)) std::abort();
    if (!refusal) {
        const bc::agent::BodyRule rule = agent().body_rule(request);
        if (rule.max_bytes <= 0 || rule.max_bytes > agent().config().max_body_bytes ||
            rule.too_large.empty())
            std::abort();
    }
    return 0;
}
