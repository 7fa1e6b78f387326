#pragma once
// The requests and replies of the areas whose typed API in src/core/api/
// is still being written on the console's side (terminal and history, DNS,
// applications, control, USB, VNC, screen receive, tests). Each struct has
// the fields the console's documentation names; when the area's header
// lands in core these move there and the agent uses the shared types.

#include <string>
#include <vector>

#include "api/reply.h"
#include "api/request.h"

namespace bc::agent::glue {

using api::Endpoint;

inline constexpr Endpoint kExecute{"POST", "/api/terminal/execute"};
inline constexpr Endpoint kRoot{"POST", "/api/terminal/root"};
inline constexpr Endpoint kHistory{"GET", "/api/history/commands"};
inline constexpr Endpoint kHistoryClear{"POST", "/api/history/clear"};
inline constexpr Endpoint kDnsHistory{"GET", "/api/dns/history"};
inline constexpr Endpoint kDnsSearch{"GET", "/api/dns/search"};
inline constexpr Endpoint kDnsDownload{"GET", "/api/dns/download"};
inline constexpr Endpoint kDnsClear{"POST", "/api/dns/clear"};
inline constexpr Endpoint kApps{"GET", "/api/apps/list"};
inline constexpr Endpoint kLock{"POST", "/api/control/lock"};
inline constexpr Endpoint kReboot{"POST", "/api/control/reboot"};
inline constexpr Endpoint kShutdown{"POST", "/api/control/shutdown"};
inline constexpr Endpoint kOpenUrl{"POST", "/api/control/openurl"};
inline constexpr Endpoint kUsbAlerts{"GET", "/api/usb/alerts"};
inline constexpr Endpoint kUsbAcknowledge{"POST", "/api/usb/acknowledge"};
inline constexpr Endpoint kVncStart{"POST", "/api/vnc/start"};
inline constexpr Endpoint kVncStop{"POST", "/api/vnc/stop"};
inline constexpr Endpoint kScreenReceive{"POST", "/api/screen/receive"};
inline constexpr Endpoint kTestStart{"POST", "/api/test/start"};
inline constexpr Endpoint kTestResult{"GET", "/api/test/result"};
inline constexpr Endpoint kLeaderboard{"POST", "/api/test/leaderboard"};

// {"command", "as_root", "password", "cwd"}
struct ExecuteRequest {
    std::string command;
    bool as_root = false;
    std::string password;
    std::string cwd;
    static Result<ExecuteRequest> from_json(const Json& body);
};

// {"success": true, "stdout", "stderr", "returncode", "cwd"}
struct ExecuteReply {
    std::string out;
    std::string err;
    int returncode = 0;
    std::string cwd;
    Json to_json() const;
};

// {"password"}
struct RootRequest {
    std::string password;
    static Result<RootRequest> from_json(const Json& body);
};

// {"domain"}
struct DnsSearchRequest {
    std::string domain;
    static Result<DnsSearchRequest> from_json(const Json& query);
};

// {"url"}
struct OpenUrlRequest {
    std::string url;
    static Result<OpenUrlRequest> from_json(const Json& body);
};

// {"password"}
struct VncStartRequest {
    std::string password;
    static Result<VncStartRequest> from_json(const Json& body);
};

// {"action": "start", "broadcast_url"} or {"action": "stop"}
struct ReceiveRequest {
    bool start = false;
    std::string broadcast_url;
    static Result<ReceiveRequest> from_json(const Json& body);
};

// {"leaderboard": [result records], "test_name"}
struct LeaderboardRequest {
    struct Entry {
        std::string name;  // student_name, else client_hostname, else "Unknown"
        std::string usn;
        double score = 0;
        double total = 0;
        double time_taken = 0;
    };
    std::vector<Entry> entries;
    std::string test_name;
    static constexpr std::size_t kMaxEntries = 100;
    static Result<LeaderboardRequest> from_json(const Json& body);
};

}  // namespace bc::agent::glue
