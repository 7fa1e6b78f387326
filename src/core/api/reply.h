#pragma once
// The typed agent API, the console's side: what to ask each agent, when,
// and what the window gets from the answer.
//
// The wire itself (endpoints, request and reply structs, their readers) is
// the protocol library's (protocol/<area>.h), shared with our agent; each
// header here takes its area's names into bc::api::<area>, so the console
// names them all alike (api::files::FileItem, api::files::list). The calls
// send one request through ClientConnection::api_call or a direct request
// and hand back a typed result.
//
// Calls never throw. A failure comes back as a failed Result whose error is
// the text the console shows or prints: the agent's "error", the failure
// text of a request that did not get through, or one of the texts below.

#include "net/client_connection.h"
#include "protocol/reply.h"

namespace bc::api {

// The call convention's names, as the console's code has always named them
// (api::succeeded, api::Endpoint).
using protocol::Endpoint;
using protocol::error_text;
using protocol::IMAGE_REPLY_BYTES;
using protocol::shown_text;
using protocol::SMALL_REPLY_BYTES;
using protocol::status_of;
using protocol::succeeded;

// One standard request of `endpoint` through api_call: a GET sends `data`
// as query parameters, a POST as a JSON body (none when null).
Json call(const ClientConnection& client, const Endpoint& endpoint, const Json& data = nullptr,
          double timeout = 5.0);

}  // namespace bc::api
