#pragma once
// System figures of a client, as the System tab shows them: the live
// sample (CPU, memory and disk use) and the full system information. The
// endpoints and the replies our agent builds: protocol/system.h.
//
// Replies are read field by field with a default. A missing figure counts
// as 0; a figure that is present but not a number makes the sample
// invalid, so a broken agent never plots a made-up 0.

#include <QString>

#include "api/reply.h"
#include "protocol/system.h"

namespace bc::api::system {

using namespace bc::protocol::system;

// A card's percentage: one digit after the point and a per-cent sign
// (12.345 -> "12.3%", 7 -> "7.0%").
inline QString percent_text(double percent) { return QString::asprintf("%.1f%%", percent); }

// The live reply as the tab takes it.
struct LiveReading {
    bool ok = false;    // "success" true: the reply counts
    LiveSample sample;  // missing figures are 0
    QString invalid;    // not empty: a figure was not a number; names it
};

LiveReading read_live(const Json& reply);

// "percent" of the object `key` ("cpu", "memory", "disk") of a system-info
// reply; 0 when the object or the number is missing.
double info_percent(const Json& reply, const char* key);

// "uptime" of a system-info reply. A text is shown exactly as sent; a
// missing or null value shows "N/A"; any other value (a number of seconds,
// say) shows as its compact JSON text, so the administrator still sees what
// the agent said.
QString uptime_text(const Json& reply);

// GET "/api/system/live".
LiveReading live(const ClientConnection& client);

// GET "/api/system/info": the reply object when "success" is true.
Result<Json> info(const ClientConnection& client);

}  // namespace bc::api::system
