#pragma once
// The agent's log: one line per event on standard error, which systemd puts
// in the journal. Text from outside (paths, commands, addresses) goes
// through shown(), so a control character never reaches a terminal or the
// journal raw. Secrets are never logged: no password, token or file
// content is ever passed here.

#include <string>
#include <string_view>

namespace bc::agent {

void log_line(std::string_view line);

// Outside text made fit for one log line: control characters as \xNN
// escapes, at most `max` bytes (then "...").
std::string shown(std::string_view text, std::size_t max = 300);

}  // namespace bc::agent
