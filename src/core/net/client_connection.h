#pragma once
// ClientConnection: the console's handle on one client agent.
//
// Every feature that works on a client talks to its agent through api_call()
// (JSON in, JSON out, over the shared keep-alive pool), api_get_async() (the
// same GET, many at once without a thread each) or, for the few
// requests that need the HTTP status, a stream or their own time-out, through
// a direct request built from base_url() and get_headers().
//
// Agent calls never throw: a failure inside the console comes back as the
// failed reply {"success": false, "error": text}.
//
// Replies are bounded: a body larger than the call's cap (MAX_REPLY_BYTES
// unless the call names a smaller one) is cut off while it arrives ("Reply
// is larger than 33554432 bytes"), and one nested deeper than MAX_JSON_DEPTH
// (64) arrays and objects is refused ("Reply is nested too deeply (more than
// 64 levels)"); both are failed replies without a "[Network]" line. 32 MiB
// leaves room for the largest reply the console asks for, a folder listing
// of 100,000 entries (about 20 MB); the typed API gives the endpoints with
// small replies (ping, live figures, thumbnails) caps of their own, so a
// hostile agent cannot make every request of a client hold 32 MiB.
//
// Console lines (the "[Network]" line) go through bc::console_line() of
// util/console.h, whose sink tests can swap to read what was printed.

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
class BodySource;
class HttpPool;
struct TransferResult;
}

class ClientConnection {
public:
    explicit ClientConnection(QString host, int port = DEFAULT_PORT);
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Class-wide agent token ("X-Auth-Token"), set by start-up before any
    // worker thread exists. Empty means no header at all.
    static void set_auth_token(const QString& token);
    static QString auth_token();

    // "http://{host}:{port}"
    QString base_url() const;

    // "{host}:{port}", the roster's key of this client.
    QString key() const;

    // One request to this agent. "GET" (exactly) sends data as URL-encoded
    // query parameters; any other method is a POST with data as a JSON body,
    // or no body without data. timeout (s) bounds connecting and each wait
    // for data. The body is parsed as JSON whatever the HTTP status, within
    // max_reply_bytes and MAX_JSON_DEPTH (see above).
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
    // data) without a thread of its own: the shared net::AgentFetcher runs
    // it alongside every other, and `done` gets the reply api_call would
    // return (its "[Network]" line printed alike) on a compute-pool thread,
    // where it may go on reading it. Never throws.
    static void api_get_async(std::shared_ptr<const ClientConnection> client,
                              const QString& endpoint, double timeout,
                              std::size_t max_reply_bytes, std::function<void(Json)> done);

    // Headers for a direct request: "X-Auth-Token" when the token is set.
    std::map<std::string, std::string> get_headers() const;

    // Asks "/api/ping"; updates connected and, on success, hostname.
    bool ping();

    // The shared HTTP client: created on first use under _lock (two threads
    // asking at once get the same one), never closed, used by all threads.
    static net::HttpPool& _get_session();
    // How many times the shared HTTP client was created: 1 once it exists.
    static int session_creations();
    // Makes the shared HTTP client keep connections to at least `count`
    // agents (its 20 hosts were meant to cover a room; the roster calls this
    // as it grows, so a room of any size keeps one connection per agent).
    static void make_room_for_clients(std::size_t count);

    const QString host;
    const int port;
    const QString ip_address;  // the address shown for the client

    QString hostname() const;
    void set_hostname(const QString& name);

    // Written by the UI thread, the discovery thread and thumbnail workers;
    // whole-value writes, the last one wins.
    std::atomic<bool> connected{false};

private:
    // One request over the shared pool: a GET with data as its query, or a
    // POST with data, or `streamed`, as its body.
    Json exchange(const QString& endpoint, bool get, const Json& data, net::BodySource* streamed,
                  double timeout, std::size_t max_reply_bytes) const;
    // The reply of a finished transfer: its body parsed, or the failed reply.
    Json reply_of(const net::TransferResult& result, const std::string& body, bool too_large,
                  std::size_t cap, double timeout) const;
    // The failed reply; a transport failure (its text names a connection or
    // the pool) is also printed as the "[Network]" line.
    Json failed_reply(const std::string& error) const;
    // The failed reply for a body that arrived but cannot be used: no line.
    static Json unusable_reply(const std::string& error);

    static std::mutex _lock;              // guards the creation of _session
    static net::HttpPool* _session;       // the shared HTTP client, never closed
    static int _session_creations;        // guarded by _lock

    mutable std::mutex hostname_mutex_;
    QString hostname_ = QStringLiteral("Unknown");
};

}  // namespace bc
