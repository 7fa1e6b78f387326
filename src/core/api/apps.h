#pragma once
// The applications installed on the client, with their category, as the
// agent reports them. Read only: nothing is started, installed or removed.
//
//   GET "/api/apps/list" (no query) -> AppList
//
// Our agent builds the reply with to_json(); the console reads it with the
// tolerant from_json().

#include <QString>
#include <string>
#include <vector>

#include "api/reply.h"

namespace bc::api::apps {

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

    QString shown_name() const { return QStringLiteral("📦 ") + QString::fromStdString(name); }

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

// The client's installed applications, in the agent's order.
Result<AppList> list(const ClientConnection& client, double timeout = kTimeout);

}  // namespace bc::api::apps
