#pragma once
// The typed agent API: the one place that knows the agent's endpoints, how
// each request is built and how each reply is read.
//
// Every area of the API has a header of its own (ping, screen, system,
// files, ...). Each holds the endpoints (method and path, shared by the
// console and our agent), the reply readers as pure functions from the
// agent's JSON (tested with tables of replies, no socket needed) and the
// calls, which send one request through ClientConnection::api_call or a
// direct request and hand back a typed result.
//
// Calls never throw. A failure comes back as a failed Result whose error is
// the text the console shows or prints: the agent's "error", the failure
// text of a request that did not get through, or one of the texts below.

#include <QString>
#include <cstddef>

#include "net/client_connection.h"
#include "protocol/json_field.h"
#include "protocol/result.h"

namespace bc::api {

// Caps of reply bodies for endpoints whose replies are small, so that a
// hostile agent streaming an endless reply to every request of a client
// makes the console hold little.
inline constexpr std::size_t SMALL_REPLY_BYTES = 256u * 1024u;
inline constexpr std::size_t IMAGE_REPLY_BYTES = 8u * 1024u * 1024u;

struct Endpoint {
    const char* method;  // "GET" or "POST"
    const char* path;    // begins with "/api/"
    // The largest reply body taken; see ClientConnection's MAX_REPLY_BYTES.
    std::size_t max_reply_bytes = MAX_REPLY_BYTES;
};

// The reply's "success"; false when missing or not a boolean.
bool succeeded(const Json& reply);

// What a failed reply says went wrong: its "error" text, "Unknown error"
// when it has none.
QString error_text(const Json& reply);

// Success, or the failure with error_text().
Result<void> status_of(const Json& reply);

// One standard request of `endpoint` through api_call: a GET sends `data`
// as query parameters, a POST as a JSON body (none when null).
Json call(const ClientConnection& client, const Endpoint& endpoint, const Json& data = nullptr,
          double timeout = 5.0);

// The text of a reply field for showing it: text as is, another value as
// its compact JSON text, "" when missing or null.
QString shown_text(const Json& object, const char* key);

}  // namespace bc::api
