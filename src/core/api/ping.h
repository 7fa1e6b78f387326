#pragma once
// "/api/ping", asked by ClientConnection::ping() and the network scan: the
// endpoint and its reader are the protocol's (protocol/ping.h).

#include "api/reply.h"
#include "protocol/ping.h"

namespace bc::api::ping {

using namespace bc::protocol::ping;

}  // namespace bc::api::ping
