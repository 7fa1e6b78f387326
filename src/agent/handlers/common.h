#pragma once
// Pieces that handlers of several areas share: reading a request body with
// the agent's limits, the 400 of a refused request and the check of an
// address's characters. Strict Base64 is in base64.h.

#include <QString>
#include <string>

#include "config.h"
#include "http.h"
#include "outcome.h"
#include "protocol/json_field.h"

namespace bc::agent::handlers {

// 400 with the text of a strict reader's refusal.
Reply refused(const QString& why);

// A request body as JSON, read by the one bounded parser: an empty body is
// {}, and the size cap is the server's own limit, which also holds a body
// handed to Agent::handle() directly.
Outcome<Json> body_of(const Request& request, const AgentConfig& config);

// No blanks, control characters or bytes beyond ASCII.
bool printable_ascii(const std::string& text);

}  // namespace bc::agent::handlers
