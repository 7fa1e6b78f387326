#pragma once
// AgentFetcher: agent requests that run at the same time without a thread
// each. One libcurl multi handle carries every transfer, driven by one I/O
// thread in libcurl's socket-action loop over epoll; a finished transfer
// goes to the compute pool (util/workers.h, about one thread per core),
// where its reply is parsed and read (a thumbnail decoded), so the I/O
// thread only moves bytes. The thumbnails of a round use it: a room of 250
// agents costs two threads and the pool instead of 250 threads.
//
// Each transfer keeps the rules its request brings from the agent
// transport (agent_transport.h), as api_call does: the connection set-up
// with its connect time-out, the stall check once connected (no byte for
// the time-out, or the exchange below MIN_TRANSFER_RATE), the reply cap.
// A slow or silent agent holds only its own transfer: every other one goes
// on, and the stall check of every transfer runs at least every 100 ms.
//
// The multi handle's connection cache is the keep-alive pool of these
// requests: as the shared HTTP client, it keeps up to 100 connections per
// host for as many hosts as make_room_for() asked for (at least 20).
//
//   request queued --I/O thread--> transfer --> done(result) on the pool
//
// Thread safety: every member may be called from any thread. The agent
// transport makes its fetcher on first use; when it goes, whatever is still
// queued or running ends as cancelled.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/curl_transfer.h"

namespace bc::net {

namespace detail {
struct FetchTransfer;
struct FetchLoop;
}  // namespace detail

struct FetchRequest {
    std::string url;
    std::unique_ptr<CurlHeaders> headers;  // may be null
    // Makes a fresh handle ready for the agent, on the I/O thread: the
    // transport's connection set-up with the connect time-out.
    std::function<void(CURL* easy)> set_up;
    std::chrono::milliseconds stall_timeout{5000};
    std::size_t max_reply_bytes = 0;  // the body is cut off beyond it
};

struct FetchResult {
    TransferResult transfer;
    std::string body;
    bool too_large = false;  // the body went beyond max_reply_bytes
};

class AgentFetcher {
  public:
    using Done = std::function<void(FetchResult result)>;

    static constexpr std::size_t kMinHosts = 20;
    static constexpr std::size_t kKeptPerHost = 100;

    AgentFetcher();
    ~AgentFetcher();
    AgentFetcher(const AgentFetcher&) = delete;
    AgentFetcher& operator=(const AgentFetcher&) = delete;

    // Starts a GET; `done` runs once, on a compute-pool thread, with how it
    // ended. Never throws: a transfer that cannot start ends at once as
    // failed.
    void get(FetchRequest request, Done done);

    // Keeps connections for at least `hosts` hosts from now on.
    void make_room_for(std::size_t hosts);

    // Transfers queued or running.
    std::size_t in_flight() const { return in_flight_.load(); }

  private:
    using Transfer = detail::FetchTransfer;

    void run();
    void wake() const;
    void start_queued();
    void sweep();
    void finish_done();
    void finish(CURL* easy, CURLcode code);
    void hand_over(std::unique_ptr<Transfer> transfer, CURLcode code);

    std::unique_ptr<detail::FetchLoop> loop_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> queued_;  // under mutex_
    std::atomic<std::size_t> wanted_hosts_{kMinHosts};
    std::atomic<std::size_t> in_flight_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace bc::net
