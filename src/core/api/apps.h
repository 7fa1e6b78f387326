#pragma once
// The applications installed on the client, as the Applications tab lists
// them. The endpoint and its reply: protocol/apps.h.

#include <QString>

#include "api/reply.h"
#include "protocol/apps.h"

namespace bc::api::apps {

using namespace bc::protocol::apps;

// An entry's name as its row shows it: "📦 {name}".
inline QString shown_name(const AppEntry& app) {
    return QStringLiteral("📦 ") + QString::fromStdString(app.name);
}

// The client's installed applications, in the agent's order.
Result<AppList> list(const ClientConnection& client, double timeout = kTimeout);

}  // namespace bc::api::apps
