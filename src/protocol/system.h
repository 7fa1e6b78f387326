#pragma once
// System figures of a client: the live sample (CPU, memory and disk use)
// and the full system information.

#include <string>

#include "protocol/reply.h"

namespace bc::protocol::system {

inline constexpr Endpoint kLive{"GET", "/api/system/live", SMALL_REPLY_BYTES};
inline constexpr Endpoint kInfo{"GET", "/api/system/info", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;  // s, each of the two requests

struct LiveSample {
    double cpu = 0.0;
    double memory = 0.0;
    double disk = 0.0;
};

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
    std::string os;      // "Debian GNU/Linux 12 (bookworm)"
    std::string kernel;  // "Linux 6.1.0-18-amd64"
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

}  // namespace bc::protocol::system
