#pragma once
// System figures of a client, as the System tab shows them: the live
// sample (CPU, memory and disk use) and the full system information.
//
// Replies are read field by field with a default. A missing figure counts
// as 0; a figure that is present but not a number makes the sample
// invalid, so a broken agent never plots a made-up 0.

#include <QString>
#include <optional>
#include <string>

#include "api/reply.h"

namespace bc::api::system {

inline constexpr Endpoint kLive{"GET", "/api/system/live", SMALL_REPLY_BYTES};
inline constexpr Endpoint kInfo{"GET", "/api/system/info", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;  // s, each of the two requests

// A card's percentage: one digit after the point and a per-cent sign
// (12.345 -> "12.3%", 7 -> "7.0%").
inline QString percent_text(double percent) { return QString::asprintf("%.1f%%", percent); }

struct LiveSample {
    double cpu = 0.0;
    double memory = 0.0;
    double disk = 0.0;
};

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

// --- Replies as our agent builds them ---

// {"success": true, "cpu_percent", "memory_percent", "disk_percent"}
struct LiveReply {
    LiveSample sample;

    Json to_json() const;
};

// The full system information. "uptime" is a text such as
// "3 days, 4:05:06"; the console shows it as it comes.
struct InfoReply {
    std::string hostname;
    std::string os;        // "Debian GNU/Linux 12 (bookworm)"
    std::string kernel;    // "Linux 6.1.0-18-amd64"
    std::string uptime;
    long long uptime_seconds = 0;
    struct Cpu {
        double percent = 0.0;
        int count = 0;
        std::string model;
    } cpu;
    struct Memory {
        double percent = 0.0;
        long long total = 0;  // bytes
        long long used = 0;
        long long available = 0;
    } memory;
    struct Disk {
        double percent = 0.0;
        std::string path;  // the file system the figures are of
        long long total = 0;
        long long used = 0;
        long long free = 0;
    } disk;

    Json to_json() const;
};

// GET "/api/system/live".
LiveReading live(const ClientConnection& client);

// GET "/api/system/info": the reply object when "success" is true.
Result<Json> info(const ClientConnection& client);

}  // namespace bc::api::system
