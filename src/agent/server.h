#pragma once
// The agent's HTTP server, made for a root service on an open network
// (Boost.Beast over Asio, confined to server.cpp):
//
// - one I/O thread reads and writes every connection; the handlers run on
//   a pool of their own, so a slow client never holds a handler thread and
//   a slow handler never holds up the reading of other requests;
// - at most max_connections_per_address connections from one address and
//   max_connections in all; one more is closed as it comes;
// - a request's head is at most max_head_kb and must be in within
//   head_timeout seconds of its first byte, however it trickles;
// - the head alone goes to Agent::check(): a 404, 405 or 401 is sent before
//   any byte of the body is read, and such a connection is then closed;
// - a body is at most its endpoint's limit (max_body_mb for an upload;
//   413 unread when its length is announced, as soon as it is passed when
//   it comes in chunks), and must keep pace: nothing for body_timeout
//   seconds, or slower on the whole than body_timeout plus 16 KiB a
//   second, and the connection is dropped;
// - an upload's body reaches its handler as it arrives
//   (Request::body_stream), the others whole after the check;
// - a kept-alive connection waits keep_alive_timeout seconds for its next
//   request;
// - replies go out as Agent::handle() made them, downloads streamed from
//   the file; a reply's delay is waited on a timer.
//
// Every socket it opens is close-on-exec, so no command the agent runs
// inherits a console's connection.
//
// With a TlsSetup (the agent's key) the same port speaks TLS as well, told
// from plain HTTP by the first byte of a connection, within head_timeout:
//
// - TLS 1.3 only, with the agent's certificate; the console must present a
//   certificate, taken only when its fingerprint is in trusted_consoles.
//   Certificates are self-signed: no chain is looked at, the fingerprint of
//   the leaf is the whole check. A fingerprint not in the set makes the
//   server read the folder again (at most once a second), so a console
//   trusted with --trust while the agent runs is taken at once; one still
//   not there fails the handshake, logged once a minute per address at
//   most. The handshake counts in the connection limits and must be done
//   within head_timeout of the connection's start, as a plain head must;
//   the rest (head checks, limits, keep-alive) is as on plain connections.
// - Plain HTTP answers GET /api/ping alone (with the key, so a console
//   learns it); any other request gets 403 on its head, its body unread,
//   and the connection is closed, unless allow_plain_consoles keeps the
//   whole API open for consoles of the plain protocol.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent.h"

namespace bc::agent {

// What the server speaks TLS with: the agent's key (keys.h) and the
// folder of the consoles it trusts.
struct TlsSetup {
    std::string certificate_pem;
    std::string key_pem;
    std::string trusted_consoles;
};

inline constexpr const char* kTlsOnlyText = "This agent takes requests over TLS only";

class Server {
  public:
    // Without `tls`, plain HTTP alone, as an agent without a key serves.
    explicit Server(const Agent& agent, std::optional<TlsSetup> tls = std::nullopt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds host:port (port 0: an ephemeral one) and serves on threads of
    // its own; false with `error` when the address cannot be bound or the
    // TLS setup's key is unusable.
    bool start(const std::string& host, int port, std::string& error);
    int port() const { return port_; }
    // Closes every connection and waits for the handlers still running.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// The request a head (request line and header fields, up to the blank
// line) makes, as the server reads it off a connection; nullopt when the
// server would refuse it as unreadable. For tests and the fuzz target.
std::optional<Request> parse_head(std::string_view bytes, std::size_t max_bytes);

}  // namespace bc::agent
