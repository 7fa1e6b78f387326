#pragma once
// Every endpoint of the agent API in one list, built from the areas'
// Endpoint constants: what our agent must route (its route table is
// checked against this list both ways) and what the console may call.
// A new endpoint's constant goes into its area's header and into this list.

#include <span>

#include "protocol/reply.h"

namespace bc::protocol {

std::span<const Endpoint> all_endpoints();

}  // namespace bc::protocol
