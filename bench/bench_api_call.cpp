// Requests per second to one agent on loopback: api_call over the shared
// keep-alive pool against a request on a new connection each time (a direct
// request opens and closes its own), from 1 and from 16 threads.
//
//   build/bin/bench_api_call --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <memory>

#include "fake_agent.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "net/direct_request.h"

namespace {

bc::test::FakeAgent& agent() {
    static auto* instance = [] {
        auto* a = new bc::test::FakeAgent("127.0.0.2");
        a->reply("GET", "/api/system/live",
                 bc::test::AgentReply::json(
                     {{"success", true}, {"cpu", 12.5}, {"memory", 48.1}, {"disk", 71.0}}));
        return a;
    }();
    return *instance;
}

// One transport for every thread, as the console has: its pool is what the
// pooled calls share.
const std::shared_ptr<bc::net::AgentTransport>& transport() {
    static const auto instance = std::make_shared<bc::net::AgentTransport>();
    return instance;
}

void BM_ApiCallPooled(benchmark::State& state) {
    bc::ClientConnection client(transport(), agent().qhost(), agent().port());
    for (auto _ : state) {
        const bc::Json reply = client.api_call("/api/system/live");
        if (!bc::field(reply, "success", false)) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NewConnectionEachRequest(benchmark::State& state) {
    bc::ClientConnection client(transport(), agent().qhost(), agent().port());
    for (auto _ : state) {
        const bc::net::DirectResponse res =
            bc::net::direct_request(bc::net::DirectRequest::to(client, "/api/system/live"));
        const bc::Json reply = bc::Json::parse(res.body, nullptr, false);
        if (!res.ok() || !bc::field(reply, "success", false)) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ApiCallPooled)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_NewConnectionEachRequest)->Threads(1)->Threads(16)->UseRealTime();

BENCHMARK_MAIN();
