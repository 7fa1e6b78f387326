#pragma once
// The agent API's call convention, as both ends know it: each endpoint's
// method, path and reply cap, and what every reply says ("success" and, on
// failure, "error").
//
// Every area of the API has a header of its own here (ping, screen, system,
// files, ...) with its endpoints, the request structs (to_json() for the
// console, the strict from_json() our agent reads them with) and the reply
// structs (to_json() for our agent, the tolerant from_json() the console
// reads them with). The console's calls are in core (api/<area>.h).

#include <QString>
#include <cstddef>

#include "protocol/json_field.h"
#include "protocol/result.h"

namespace bc {

// The largest reply body the console takes from an agent, unless its
// endpoint names a smaller cap. 32 MiB leaves room for the largest reply it
// asks for, a folder listing of 100,000 entries (about 20 MB).
inline constexpr std::size_t MAX_REPLY_BYTES = 32u * 1024u * 1024u;

}  // namespace bc

namespace bc::protocol {

// Caps of reply bodies for endpoints whose replies are small, so that a
// hostile agent streaming an endless reply to every request of a client
// makes the console hold little.
inline constexpr std::size_t SMALL_REPLY_BYTES = 256u * 1024u;
inline constexpr std::size_t IMAGE_REPLY_BYTES = 8u * 1024u * 1024u;

struct Endpoint {
    const char* method;  // "GET" or "POST"
    const char* path;    // begins with "/api/"
    // The largest reply body taken.
    std::size_t max_reply_bytes = MAX_REPLY_BYTES;
};

// The reply's "success"; false when missing or not a boolean.
bool succeeded(const Json& reply);

// What a failed reply says went wrong: its "error" text, "Unknown error"
// when it has none.
QString error_text(const Json& reply);

// Success, or the failure with error_text().
Result<void> status_of(const Json& reply);

// The text of a reply field for showing it: text as is, another value as
// its compact JSON text, "" when missing or null.
QString shown_text(const Json& object, const char* key);

}  // namespace bc::protocol
