#pragma once
// The client's terminal as the Terminal tab uses it: a command line run by
// the agent, the check of the root password, and the text a command's
// output appends. The endpoints, requests and replies: protocol/terminal.h.

#include <QString>

#include "api/reply.h"
#include "protocol/terminal.h"

namespace bc::api::terminal {

using namespace bc::protocol::terminal;

// The text the Terminal appends for a command's output, without its final
// line break: the trimmed stdout; then, when the trimmed stderr is not
// empty, a line break (only after some stdout), "Error: " and the trimmed
// stderr. When both are empty, "(Command executed successfully with no
// output)" for return code 0, else "(Command exited with code {n} and no
// output)".
QString output_text(const CommandOutput& output);

// Runs one command line on the client: its output, or the failure with the
// agent's "error" ("Unknown error" when it has none) or the failure text of
// a request that did not get through (a time-out, say).
Result<CommandOutput> execute(const ClientConnection& client, const ExecuteRequest& request,
                              double timeout = kTimeout);

// Whether the agent accepts `password` as the root password.
Result<void> check_root(const ClientConnection& client, const QString& password,
                        double timeout = kTimeout);

}  // namespace bc::api::terminal
