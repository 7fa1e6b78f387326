#pragma once
// The applications installed on the client, with their category, as the
// agent reports them. Read only: nothing is started, installed or removed.
//
//   GET "/api/apps/list" (no query) -> AppList
//
// Our agent builds the reply with to_json(); the console reads it with the
// tolerant from_json(). The console's call is in core (api/apps.h).

#include <string>
#include <vector>

#include "protocol/reply.h"

namespace bc::protocol::apps {

inline constexpr Endpoint kList{"GET", "/api/apps/list"};
inline constexpr double kTimeout = 5.0;  // s

// --- Replies (built by our agent, read by the console) ---

// One application: {"name", "category", "id", "comment"}. The console
// shows the first two.
struct AppEntry {
    // "Unknown" when missing or null; a value that is not a text is kept as
    // its compact JSON text.
    std::string name = "Unknown";
    std::string category;  // "" when missing
    // Our agent's extras ("" when missing). Initialised here so that an
    // entry written as {name, category} needs nothing more.
    std::string id = {};       // the desktop entry's file name
    std::string comment = {};  // its Comment=

    Json to_json() const;
    static AppEntry from_json(const Json& entry);
};

// {"success": true, "apps": [entry, ...], "count"}; "count" is the number
// of entries, which the console does not read.
struct AppList {
    std::vector<AppEntry> apps;  // empty when missing or not an array

    Json to_json() const;
    static AppList from_json(const Json& reply);
};

}  // namespace bc::protocol::apps
