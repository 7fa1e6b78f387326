#pragma once
// The agent's HTTP server (cpp-httplib): carries requests to Agent::handle
// and its replies back, streams downloads, and refuses bodies over the
// configured limit with a JSON error (413) before reading them.

#include <memory>
#include <string>
#include <thread>

#include "agent.h"

namespace bc::agent {

class Server {
  public:
    explicit Server(const Agent& agent);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds host:port (port 0: an ephemeral one) and serves on threads of
    // its own; false with `error` when the address cannot be bound.
    bool start(const std::string& host, int port, std::string& error);
    int port() const { return port_; }
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// httplib-free conversion, for the server and the benchmark.
Request request_from(const std::string& method, const std::string& path, const std::string& body);

}  // namespace bc::agent
