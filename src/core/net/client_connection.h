#pragma once
// ClientConnection: the console's handle on one client agent: where it is,
// what it reported about itself, whether it is reachable, and the agent
// transport (agent_transport.h) it was made with, through which every
// request to it goes.
//
// Every feature that works on a client talks to its agent through api_call()
// (JSON in, JSON out, over the shared keep-alive pool), api_get_async() (the
// same GET, many at once without a thread each) or, for the few requests
// that need the HTTP status, a stream or their own time-out, through a
// direct request (DirectRequest::to(client, endpoint), direct_request.h).
// These keep the names the console has always used and hand the request to
// the transport, which applies the token, the time-outs and the reply
// bounds alike for all of them.
//
// Agent calls never throw: a failure inside the console comes back as the
// failed reply {"success": false, "error": text}.

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/json_field.h"
#include "protocol/reply.h"
#include "util/settings.h"

namespace bc {

namespace net {
class AgentTransport;
class BodySource;
}  // namespace net

class ClientConnection {
  public:
    // Makes no request. `transport` is never null.
    ClientConnection(std::shared_ptr<net::AgentTransport> transport, QString host,
                     int port = DEFAULT_PORT);
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // "http://{host}:{port}", the agent's plain address; the transport
    // reaches a keyed agent at its TLS port instead.
    QString base_url() const;

    // "{host}:{port}", the roster's key of this client.
    QString key() const;

    // One request to this agent. "GET" (exactly) sends data as URL-encoded
    // query parameters; any other method is a POST with data as a JSON body,
    // or no body without data. timeout (s) bounds connecting and each wait
    // for data. The body is parsed as JSON whatever the HTTP status, within
    // max_reply_bytes and the depth bound.
    Json api_call(const QString& endpoint, const QString& method = QStringLiteral("GET"),
                  const Json& data = nullptr, double timeout = 5.0,
                  std::size_t max_reply_bytes = MAX_REPLY_BYTES) const;

    // A POST whose JSON body `body` writes while it is sent, in pieces (an
    // upload's file, read and encoded as the request goes), as the same
    // request api_call would send with that body in memory. A body that
    // cannot be read on ends the call with the failed reply that says why,
    // without a "[Network]" line.
    Json api_call_streamed(const QString& endpoint, net::BodySource& body, double timeout = 5.0,
                           std::size_t max_reply_bytes = MAX_REPLY_BYTES) const;

    // The GET of api_call (the endpoint as given, with its own query, no
    // data) without a thread of its own: the transport's shared fetcher runs
    // it alongside every other, and `done` gets the reply api_call would
    // return (its "[Network]" line printed alike) on a compute-pool thread,
    // where it may go on reading it. Never throws.
    static void api_get_async(std::shared_ptr<const ClientConnection> client,
                              const QString& endpoint, double timeout, std::size_t max_reply_bytes,
                              std::function<void(Json)> done);

    // Headers for a direct request: "X-Auth-Token" when there is a client
    // password, otherwise none.
    std::map<std::string, std::string> get_headers() const;

    // Asks "/api/ping" and learns the agent's key from the answer
    // (AgentTransport::ping); updates connected and, on success, hostname.
    bool ping();

    // The transport every request to this agent goes through.
    const std::shared_ptr<net::AgentTransport>& transport() const { return transport_; }

    const QString host;
    const int port;
    const QString ip_address;  // the address shown for the client

    QString hostname() const;
    void set_hostname(const QString& name);

    // Written by the UI thread, the discovery thread and thumbnail workers;
    // whole-value writes, the last one wins.
    std::atomic<bool> connected{false};

  private:
    const std::shared_ptr<net::AgentTransport> transport_;
    mutable std::mutex hostname_mutex_;
    QString hostname_ = QStringLiteral("Unknown");
};

}  // namespace bc
