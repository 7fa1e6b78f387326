#pragma once
// Direct requests: agent requests made outside api_call, for the features
// that need the HTTP status, the response headers, a body streamed to a file
// or their own time-outs (file and DNS-log downloads, the live view's
// screen capture, uploads, test distribution).
//
// A request is sent by the agent transport it names (agent_transport.h),
// which applies the token, the connection set-up, the time-outs and the
// body cap as for every other request, and goes by the link of the agent
// at the URL's host and port: over TLS to an agent with a key (the URL
// names its plain address), refused without a byte to a plain one while
// plain agents are not allowed (but for the token-free ping). Each request opens a connection of
// its own (not one from the shared pool) and closes it at the end. The stall
// time-out works as in api_call: once connected, the request fails when no
// byte has moved, up or down, for that long. Never throws: a transport
// failure comes back with status 0 and an error text that contains
// "Connection".
//
//   DirectRequest req = DirectRequest::to(client, "/api/files/download");
//   req.stall_timeout = 30;
//   req.on_head = [](const DirectResponse& head) { return head.status == 200; };
//   req.sink = [&](std::string_view chunk) { return file.write(chunk); };
//   DirectResponse res = direct_request(req);

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_field.h"

namespace bc {

class ClientConnection;

namespace net {

class AgentTransport;
struct DirectResponse;

struct DirectRequest {
    enum class Method { Get, Post };

    // base_url + endpoint, sent by the client's transport with the token.
    static DirectRequest to(const ClientConnection& client, const QString& endpoint);

    // "http://{host}:{port}{path}", the agent's plain address.
    std::string url;
    // The agent's name, for the messages of a refused request.
    QString agent_name;
    // Who sends it; a request without one fails ("No agent transport").
    std::shared_ptr<const AgentTransport> transport;
    // Whether "X-Auth-Token" goes with it: requests to a client carry it, the
    // network scan's ping of an address that is not a client yet does not.
    bool with_token = false;
    Method method = Method::Get;
    std::optional<std::string> body;  // sent as is; a POST without one has no body
    std::string content_type;         // of the body, e.g. "multipart/form-data; boundary=…"
    double connect_timeout = 5.0;     // s
    double stall_timeout = 5.0;       // s without a byte moving once connected

    // Called once the final response's headers are in, before any body byte.
    // Returning false aborts the request.
    std::function<bool(const DirectResponse& head)> on_head;
    // When set, the body goes here in chunks of at most kChunkSize bytes
    // instead of into DirectResponse::body. Returning false aborts.
    std::function<bool(std::string_view chunk)> sink;
    // Without a sink: the most body bytes kept (0: no cap). A longer body
    // ends the request as failed with too_large set, its first
    // max_reply_bytes bytes kept in DirectResponse::body.
    std::size_t max_reply_bytes = 0;
    // When set and it becomes true, the request ends within about 0.1 s as
    // a failure ("Request to {host}:{port} cancelled"), also while it is
    // still connecting: a worker that is told to stop does not wait out its
    // time-outs. The flag must outlive the request.
    const std::atomic<bool>* cancel = nullptr;

    static constexpr long kChunkSize = 8192;
};

struct DirectResponse {
    int status = 0;                                            // 0 after a transport failure
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;                                          // empty when the request had a sink
    std::string error;                                         // empty on success
    bool aborted = false;                                      // on_head or sink asked to stop
    bool too_large = false;  // the body went beyond max_reply_bytes
    bool timed_out = false;  // connecting or a wait for data took longer than its time-out

    bool ok() const { return error.empty(); }
    // The first header of that name, compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
};

// Sends the request through its transport.
DirectResponse direct_request(const DirectRequest& request) noexcept;

// A direct request whose answer is a JSON reply: the open-URL request and
// the network scan's ping send theirs outside api_call. The body is taken
// up to `cap` bytes (the endpoint's max_reply_bytes; a larger one fails the
// request) and parsed once by the bounded reader; a body that is not JSON,
// or nested too deeply, leaves `reply` null.
struct DirectReply {
    int status = 0;     // 0 after a transport failure or a body over the cap
    Json reply;         // the parsed body; null when it was not JSON
    std::string error;  // empty when a body was read

    // Status 200 with a JSON object whose "success" is true.
    bool succeeded() const;
};

DirectReply direct_json(DirectRequest request, std::size_t cap);

}  // namespace net
}  // namespace bc
