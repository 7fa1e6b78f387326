#pragma once
// Parsing a request body: bounded in nesting (the size is bounded by the
// server before the body is read), never throwing.

#include <string>
#include <string_view>

#include "protocol/json_field.h"
#include "protocol/result.h"

namespace bc::agent {

inline constexpr int kMaxBodyDepth = 32;

// An empty body is {}; anything else must be JSON nested at most
// kMaxBodyDepth arrays and objects deep.
Result<Json> parse_body(std::string_view body);

}  // namespace bc::agent
