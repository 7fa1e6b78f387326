#pragma once
// The command history that the agent keeps of its machine: listing it and
// clearing it. Neither request has a body or query.
//
//   GET  "/api/history/commands"  -> CommandHistory
//   POST "/api/history/clear"     -> ClearReply
//
// Our agent builds the replies with to_json(); the console reads them with
// the tolerant from_json(). The console's calls are in core (api/history.h).

#include <string>
#include <vector>

#include "protocol/reply.h"

namespace bc::protocol::history {

inline constexpr Endpoint kCommands{"GET", "/api/history/commands"};
inline constexpr Endpoint kClear{"POST", "/api/history/clear", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;        // s, the listing
inline constexpr double kClearTimeout = 10.0;  // s

// --- Replies (built by our agent, read by the console) ---

// {"success": true, "commands": [text, ...]}, in the agent's order.
struct CommandHistory {
    // "commands", empty when missing or not an array. An entry that is not
    // a text is kept as its compact JSON text, so the count stays the agent's.
    std::vector<std::string> commands;

    Json to_json() const;
    static CommandHistory from_json(const Json& reply);
};

// {"success": true, "message"}
struct ClearReply {
    std::string message = "History cleared";  // when missing

    Json to_json() const;
    static ClearReply from_json(const Json& reply);
};

}  // namespace bc::protocol::history
