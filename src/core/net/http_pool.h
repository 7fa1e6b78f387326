#pragma once
// HttpPool: the shared HTTP client of the agent link, a pool of keep-alive
// connections serving every thread at once.
//
// How the pool's sizing maps onto libcurl: libcurl's shared connection cache
// (curl_share with CURL_LOCK_DATA_CONNECT) is not safe between concurrent
// threads in libcurl 7.88, so the pool keeps idle CurlSessions instead. Each
// session keeps its one connection alive between requests, and each is used
// by one thread at a time:
//   - a host pool per "host:port", for at most kMaxHosts (20) hosts, or as
//     many as make_room_for() asked for (the roster asks for one per client,
//     so that a room of more than 20 agents keeps a connection to each);
//     when one host more returns a session, the least recently used host's
//     idle sessions are closed;
//   - at most kMaxIdlePerHost (100) idle sessions, and so kept connections,
//     per host; a session returned to a full host pool is closed;
//   - no limit on sessions in use: a request never waits for the pool, a
//     busy host simply gets another connection;
//   - sessions are borrowed last in, first out, so a steady load keeps
//     reusing the same few warm connections;
//   - an idle session holds its connection but no easy handle: one is made
//     for each request (microseconds), so a large room's pool stays small.
// Plain and TLS addresses are pooled alike (the key names host and port).
//
// Thread safety: every member may be called from any thread.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/curl_transfer.h"

namespace bc::net {

class HttpPool {
  public:
    static constexpr std::size_t kMaxHosts = 20;
    static constexpr std::size_t kMaxIdlePerHost = 100;

    // A borrowed session; goes back to its host pool when destroyed.
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        CurlSession& session() const { return *session_; }

      private:
        friend class HttpPool;
        Lease(HttpPool* pool, std::string key, std::unique_ptr<CurlSession> session);

        HttpPool* pool_;
        std::string key_;
        std::unique_ptr<CurlSession> session_;
    };

    HttpPool();
    ~HttpPool();
    HttpPool(const HttpPool&) = delete;
    HttpPool& operator=(const HttpPool&) = delete;

    // A session for "host:port": the most recently returned idle one, or a
    // new one. Throws std::runtime_error when libcurl cannot make a handle.
    Lease acquire(const std::string& key);

    // Keeps pools for at least `hosts` hosts from now on (never fewer than
    // kMaxHosts; the room only ever grows).
    void make_room_for(std::size_t hosts);
    std::size_t host_limit() const;

    std::size_t idle_count(const std::string& key) const;
    std::size_t host_count() const;

  private:
    struct HostPool {
        std::string key;
        std::vector<std::unique_ptr<CurlSession>> idle;  // back = most recently returned
    };

    void give_back(const std::string& key, std::unique_ptr<CurlSession> session);

    mutable std::mutex mutex_;
    std::list<HostPool> hosts_;  // front = most recently used
    std::size_t host_limit_ = kMaxHosts;
};

}  // namespace bc::net
