#pragma once
// The client's terminal: one command line run by the agent, and the check
// of the root password that switches the console's root mode on.
//
//   POST "/api/terminal/execute"  ExecuteRequest -> CommandOutput
//   POST "/api/terminal/root"     RootRequest    -> a status: the password is accepted
//
// Our agent reads the requests with from_json() and builds its replies with
// to_json(); the console does the reverse. Readers never throw: a missing
// field or one of the wrong type takes its default.

#include <QString>
#include <cstdint>

#include "api/reply.h"

namespace bc::api::terminal {

inline constexpr Endpoint kExecute{"POST", "/api/terminal/execute"};
inline constexpr Endpoint kRoot{"POST", "/api/terminal/root"};
inline constexpr double kTimeout = 5.0;  // s, each of the two requests

// The working folder sent with every command.
inline constexpr const char* kDefaultCwd = "/home";

// Body of "/api/terminal/execute", its fields in this order: "command",
// "as_root", "password", "cwd".
struct ExecuteRequest {
    QString command;       // the command line as typed, untrimmed
    bool as_root = false;  // the console's root mode
    QString password;      // the accepted root password; "" when off
    QString cwd = QString::fromLatin1(kDefaultCwd);

    Json to_json() const;
    static ExecuteRequest from_json(const Json& body);
};

// What a command that ran printed: {"success": true, "stdout", "stderr",
// "returncode"}.
struct CommandOutput {
    QString stdout_text;          // "stdout"; "" when missing
    QString stderr_text;          // "stderr"; "" when missing
    std::int64_t returncode = 0;  // "returncode"; 0 when missing or not a whole number

    Json to_json() const;  // with "success": true
    static CommandOutput from_json(const Json& reply);
};

// The text the Terminal appends for a command's output, without its final
// line break: the trimmed stdout; then, when the trimmed stderr is not
// empty, a line break (only after some stdout), "Error: " and the trimmed
// stderr. When both are empty, "(Command executed successfully with no
// output)" for return code 0, else "(Command exited with code {n} and no
// output)".
QString output_text(const CommandOutput& output);

// Body of "/api/terminal/root": {"password"}.
struct RootRequest {
    QString password;  // as typed

    Json to_json() const;
    static RootRequest from_json(const Json& body);
};

// Runs one command line on the client: its output, or the failure with the
// agent's "error" ("Unknown error" when it has none) or the failure text of
// a request that did not get through (a time-out, say).
Result<CommandOutput> execute(const ClientConnection& client, const ExecuteRequest& request,
                              double timeout = kTimeout);

// Whether the agent accepts `password` as the root password.
Result<void> check_root(const ClientConnection& client, const QString& password,
                        double timeout = kTimeout);

}  // namespace bc::api::terminal
