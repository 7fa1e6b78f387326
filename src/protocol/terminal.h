#pragma once
// The client's terminal: one command line run by the agent, and the check
// of the root password that switches the console's root mode on.
//
//   POST "/api/terminal/execute"  ExecuteRequest -> CommandOutput
//   POST "/api/terminal/root"     RootRequest    -> a status: the password is accepted
//
// The console builds the requests with to_json(); our agent reads them with
// the strict from_json() (a missing or wrong-typed field is refused, naming
// it). Our agent builds the replies with to_json(); the console reads them
// with the tolerant from_json() (defaults for what is missing or wrong).
// The console's calls are in core (api/terminal.h).

#include <string>

#include "protocol/reply.h"

namespace bc::protocol::terminal {

inline constexpr Endpoint kExecute{"POST", "/api/terminal/execute"};
inline constexpr Endpoint kRoot{"POST", "/api/terminal/root", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;  // s, each of the two requests

// The working folder the console sends with every command.
inline constexpr const char* kDefaultCwd = "/home";

// --- Requests (built by the console, read by our agent) ---

// {"command", "as_root", "password", "cwd"}, in this order.
struct ExecuteRequest {
    std::string command;   // the command line as typed, untrimmed
    bool as_root = false;  // the console's root mode
    std::string password;  // the accepted root password; "" when root mode is off
    std::string cwd = kDefaultCwd;

    Json to_json() const;
    // "command" is required; "as_root" (false), "password" ("") and "cwd"
    // ("": the agent's own choice) may be missing.
    static Result<ExecuteRequest> from_json(const Json& body);
};

// {"password"}: required.
struct RootRequest {
    std::string password;  // as typed

    Json to_json() const;
    static Result<RootRequest> from_json(const Json& body);
};

// --- Replies (built by our agent, read by the console) ---

// {"success": true, "stdout", "stderr", "returncode", "cwd"}
struct CommandOutput {
    std::string stdout_text;   // "stdout"; "" when missing
    std::string stderr_text;   // "stderr"; "" when missing
    long long returncode = 0;  // "returncode"; 0 when missing or not a whole number
    std::string cwd;           // "cwd": where the command ran; the console does not read it

    Json to_json() const;
    static CommandOutput from_json(const Json& reply);
};

// The reply of a command the agent stopped at its time limit, sent with
// status 504: {"success": false, "error", "stdout", "stderr"} with what the
// command wrote until then. The console shows the "error" as for any
// failure.
struct TimedOutReply {
    std::string error;
    std::string stdout_text;  // "stdout"; "" when missing
    std::string stderr_text;  // "stderr"; "" when missing

    Json to_json() const;
    static TimedOutReply from_json(const Json& reply);  // tolerant
};

}  // namespace bc::protocol::terminal
