#pragma once
// Reading the requests our agent receives, and building its replies.
//
// The console's side of an endpoint builds its request with the request
// struct's to_json(); the agent reads it back with from_json(), which is
// strict where the console's reply readers are tolerant: a request with a
// missing field or a field of the wrong type is refused with a text that
// names the field, so a broken or hostile console never makes the agent act
// on a guessed value.
//
// Query parameters of a GET arrive as texts; the number readers below take
// a number or a text holding a decimal whole number.

#include <string>

#include "protocol/json_field.h"
#include "protocol/result.h"

namespace bc::protocol {

// The body of a request must be a JSON object (an empty body counts as {}).
Result<void> require_object(const Json& body);

// A text field that must be present.
Result<std::string> required_text(const Json& body, const char* key);
// A text field, `fallback` when missing or null.
Result<std::string> optional_text(const Json& body, const char* key, std::string fallback);
// A boolean field, `fallback` when missing or null. Query texts "true",
// "false", "1" and "0" count too.
Result<bool> optional_bool(const Json& body, const char* key, bool fallback);
// A whole number, `fallback` when missing or null; it must lie in [min, max].
Result<long long> optional_integer(const Json& body, const char* key, long long fallback,
                                   long long min, long long max);

// {"success": false, "error": error}
Json failure_reply(const std::string& error);
// {"success": true, "message": message}: a done action with the agent's words
// for it ("Folder created", "Lock started").
Json message_reply(const std::string& message);

}  // namespace bc::protocol
