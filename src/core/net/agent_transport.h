#pragma once
// AgentTransport: how the console reaches its agents. Start-up makes one
// with the client password and hands it to the main window, whose clients
// (ClientConnection) each hold it; tests make their own. The administrator
// may set another client password while the console runs (🔑 Console key).
//
// It is the one place that decides what goes on the wire to an agent and
// what the console takes back from one:
//   - "X-Auth-Token": the client password, on every request to a client;
//     no header at all without a password, nor on the network scan's ping
//     of an address that is not a client yet;
//   - the connection set-up of a libcurl handle (set_up): no proxy, http
//     and https only, IPv4, no redirects, the path as given, the connect
//     time-out;
//   - the time-outs: a request's time-out bounds connecting and, once
//     connected, each wait for data (no byte moving for that long), and the
//     whole exchange may not fall below MIN_TRANSFER_RATE (curl_transfer.h);
//   - the reply bounds: a body larger than the request's cap is cut off
//     while it arrives, and a JSON reply is parsed no deeper than
//     MAX_JSON_DEPTH (64) arrays and objects.
// for each of its request paths:
//   call()           a JSON call over the shared keep-alive pool (api_call)
//   call_streamed()  the same with a body written while it is sent (uploads)
//   get_async()      a GET without a thread of its own, on the shared
//                    fetcher (the thumbnails of a room)
//   direct()         a direct request: the HTTP status and headers, a body
//                    kept or streamed to a sink, on a connection of its own
//
// The link to each agent (agent_links.h) decides how a request goes, on
// every path alike:
//   - an agent with a key (Keyed) is reached over TLS 1.3 only, at
//     https://{host}:{tls_port}, with the console's certificate, and only
//     if it shows the pinned certificate (agent_tls.h); the token goes with
//     it. A certificate other than the pinned one fails the handshake, marks
//     the key as changed and comes back as the failed reply
//     changed_key_message(); an agent that refuses the console's
//     certificate, untrusted_console_message();
//   - an agent whose key changed (Changed) gets nothing: the failed reply
//     changed_key_message(), without a byte sent;
//   - a plain agent (Unknown) gets, unless plain agents are allowed, only
//     the token-free ping (GET "/api/ping", no "X-Auth-Token"); any other
//     request is the failed reply no_key_message() without a byte sent.
//     With plain agents allowed it gets what the plain protocol sends, token
//     and all. A plain agent at the address of a keyed one (the same host)
//     is never reached in clear, whatever the setting.
// None of these failed replies prints a "[Network]" line.
//
// Replies of the JSON paths: a body larger than the call's cap
// (MAX_REPLY_BYTES unless the call names a smaller one) is the failed reply
// "Reply is larger than 33554432 bytes", one nested too deeply "Reply is
// nested too deeply (more than 64 levels)"; both come without a "[Network]"
// line. 32 MiB leaves room for the largest reply the console asks for, a
// folder listing of 100,000 entries (about 20 MB); the typed API gives the
// endpoints with small replies (ping, live figures, thumbnails) caps of
// their own, so a hostile agent cannot make every request of a client hold
// 32 MiB.
//
// Agent calls never throw: a failure inside the console is the failed reply
// {"success": false, "error": text}; a transport failure (its text names a
// connection or the pool) is also printed as "[Network] {host} connection
// error: {text}" through bc::console_line() (util/console.h).
//
// Thread safety: every member may be called from any thread. A request
// takes the client password as it is when the request is made ready; one
// set meanwhile goes with the requests made after it. The pool and the fetcher
// are made on first use under one lock (two threads asking at once get the
// same one) and live as long as the transport, which lives as long as the
// last client made with it.

#include <curl/curl.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "keys/console_key.h"
#include "protocol/json_field.h"
#include "protocol/ping.h"
#include "protocol/reply.h"

namespace bc {
class ClientConnection;
}

namespace bc::net {

class AgentFetcher;
class AgentLinks;
class BodySource;
class CurlHeaders;
class HttpPool;
class TlsCheck;
struct ConsoleIdentity;
struct TransferResult;
struct DirectReply;
struct DirectRequest;
struct DirectResponse;

// "{hostname} has no key: the client password is not sent in clear": the
// failed reply of a request to a plain agent while plain agents are not
// allowed.
QString no_key_message(const QString& hostname);

class AgentTransport {
  public:
    // An empty client password sends no "X-Auth-Token" at all. This one is
    // a console of the plain protocol: it allows plain agents, learns no
    // keys (what an agent says of one is passed over, so every agent stays
    // plain to it), and has no certificate of its own: the transport of
    // tests and benchmarks that talk to agents in clear.
    explicit AgentTransport(QString client_password = {});
    // The console's: its links (never null) and its key pair (none: no
    // certificate is presented, so no agent with a key takes the console).
    AgentTransport(QString client_password, std::shared_ptr<AgentLinks> links,
                   std::optional<ConsoleKey> console_key);
    ~AgentTransport();
    AgentTransport(const AgentTransport&) = delete;
    AgentTransport& operator=(const AgentTransport&) = delete;

    // What a restarted console is handed, so that it keeps talking to the
    // agents.
    QString client_password() const;
    // Every request made ready from now on carries this one; empty sends
    // no "X-Auth-Token".
    void set_client_password(const QString& client_password);

    // "X-Auth-Token" with the client password; empty without one.
    std::map<std::string, std::string> auth_headers() const;

    // `client` is always one made with this transport (its ClientConnection
    // members are the way in).
    //
    // One request to the agent: a GET (get) sends data as URL-encoded query
    // parameters, a POST data as a JSON body, or no body without data.
    // timeout (s) bounds connecting and each wait for data.
    Json call(const ClientConnection& client, const QString& endpoint, bool get, const Json& data,
              double timeout, std::size_t max_reply_bytes) const;
    // A POST whose JSON body `body` writes while it is sent, as the same
    // request call() would send with that body in memory. A body that cannot
    // be read on ends the call with the failed reply that says why, without
    // a "[Network]" line.
    Json call_streamed(const ClientConnection& client, const QString& endpoint, BodySource& body,
                       double timeout, std::size_t max_reply_bytes) const;
    // The GET of call() on the shared fetcher; `done` gets the reply call()
    // would return (its "[Network]" line printed alike) on a compute-pool
    // thread.
    void get_async(std::shared_ptr<const ClientConnection> client, const QString& endpoint,
                   double timeout, std::size_t max_reply_bytes,
                   std::function<void(Json)> done) const;
    // A direct request (direct_request.h); never throws.
    DirectResponse direct(const DirectRequest& request) const noexcept;
    // A direct request whose answer is a JSON reply, parsed within `cap`.
    DirectReply direct_json(DirectRequest request, std::size_t cap) const;

    // The console's certificate and key, for its other TLS servers (the
    // screen broadcast); null when it has none.
    const ConsoleIdentity* console_identity() const { return identity_.get(); }

    // What the console knows of each agent's key; the same for the
    // transport's whole life.
    AgentLinks& links() const { return *links_; }
    const std::shared_ptr<AgentLinks>& shared_links() const { return links_; }

    // Whether what agents say of their keys is learned (the console's
    // transport; not the plain protocol's).
    bool learns_keys() const { return learns_keys_; }

    // The ping of ClientConnection::ping(), which learns the agent's key:
    // a plain answer with a key pins it (and the ping is then asked again
    // over TLS, which decides), a plain answer without one from the address
    // or under the name of a keyed agent is not taken (a console line says
    // so), a changed key is marked (its message printed once per change).
    // Returns the pong as the console takes it (ok false when not taken).
    protocol::ping::Pong ping(const ClientConnection& client, double timeout) const;

    // TLS connections begun so far (each is one handshake): a kept
    // connection is reused without one.
    std::size_t tls_handshakes() const { return handshakes_->load(); }

    // The shared HTTP client of call() and call_streamed(): made on first
    // use, never closed while the transport lives.
    HttpPool& _get_session() const;
    // How many times the shared HTTP client was made: 1 once it exists.
    int session_creations() const;
    // Keeps connections to at least `count` agents from now on (the pool's
    // 20 hosts were meant to cover a room; the roster calls this as it
    // grows, so a room of any size keeps one connection per agent).
    void make_room_for_clients(std::size_t count);

  private:
    // How one request goes to the agent at host:port (see above).
    struct Route;
    Route route(const QString& host, int port, const QString& hostname, std::string_view path,
                bool get, bool with_token) const;
    // The failed reply's text of a TLS request that failed for its key or
    // its certificate; empty for any other failure.
    std::string tls_failure(const Route& route, const TransferResult& result) const;

    // The one place a libcurl handle is made ready for a request to an
    // agent, whichever path sends it; `tls` for a keyed agent.
    void set_up(CURL* easy, std::chrono::milliseconds connect_timeout, TlsCheck* tls) const;
    // The console's own headers of a request: the token when `with_token`
    // and there is a password, and no "Expect: 100-continue" (bodies can be
    // large uploads: no extra round trip).
    std::unique_ptr<CurlHeaders> request_headers(bool with_token) const;
    Json exchange(const ClientConnection& client, const QString& endpoint, bool get,
                  const Json& data, BodySource* streamed, double timeout,
                  std::size_t max_reply_bytes) const;
    DirectResponse perform(const DirectRequest& request) const;
    protocol::ping::Pong learning_ping(const ClientConnection& client, double timeout) const;
    AgentFetcher& fetcher() const;

    mutable std::mutex password_lock_;  // guards client_password_
    QString client_password_;
    const std::shared_ptr<AgentLinks> links_;
    const std::unique_ptr<const ConsoleIdentity> identity_;  // null: no certificate
    const std::shared_ptr<std::atomic<std::size_t>> handshakes_;
    bool learns_keys_ = true;

    mutable std::mutex lock_;                    // guards the four below
    mutable std::unique_ptr<HttpPool> session_;  // the shared HTTP client
    mutable int session_creations_ = 0;
    mutable std::size_t room_ = 0;  // the most agents asked room for
    // Last, so that it stops before anything its transfers use goes.
    mutable std::unique_ptr<AgentFetcher> fetcher_;
};

}  // namespace bc::net
