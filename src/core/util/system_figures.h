#pragma once
// Figures of the agents' system replies, as the System tab shows them.
//
// Replies are read field by field with a default, so an agent that sends a
// text where a number belongs, or an object where a text belongs, cannot
// upset the tab: a percentage that is not a number counts as missing (0).

#include <QString>

#include "util/json_field.h"

namespace bc {

// A card's percentage: one digit after the point and a per-cent sign
// (12.345 -> "12.3%", 7 -> "7.0%").
inline QString percent_text(double percent) { return QString::asprintf("%.1f%%", percent); }

// One sample of "/api/system/live"; a missing or non-number field is 0.
struct LiveSample {
    double cpu = 0.0;
    double memory = 0.0;
    double disk = 0.0;
};

inline LiveSample live_sample_from(const Json& reply) {
    return {field(reply, "cpu_percent", 0.0), field(reply, "memory_percent", 0.0),
            field(reply, "disk_percent", 0.0)};
}

// "percent" of the object `key` ("cpu", "memory", "disk") of a system-info
// reply; 0 when the object or the number is missing.
inline double info_percent(const Json& reply, const char* key) {
    if (!reply.is_object()) return 0.0;
    const auto it = reply.find(key);
    return it == reply.end() ? 0.0 : field(*it, "percent", 0.0);
}

// "uptime" of a system-info reply. A text is shown exactly as sent; a
// missing or null value shows "N/A"; any other value (a number of seconds,
// say) shows as its compact JSON text, so the administrator still sees what
// the agent said.
inline QString uptime_text(const Json& reply) {
    if (!reply.is_object()) return QStringLiteral("N/A");
    const auto it = reply.find("uptime");
    if (it == reply.end() || it->is_null()) return QStringLiteral("N/A");
    if (it->is_string()) return QString::fromStdString(field(reply, "uptime", std::string()));
    return QString::fromStdString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace bc
