#pragma once
// The setting "Allow agents without a key (sends the client password in
// clear)": off for a new configuration. It is kept in the console's
// settings file (SETTINGS_FILE in the configuration folder, an INI file),
// under PLAIN_AGENTS_SETTING; start-up reads it (or takes
// BRINDLECOVE_PLAIN_AGENTS=allow) into the transport's AgentLinks, and the
// window writes it and applies it there at once.

#include <QString>

namespace bc::net {

inline constexpr const char* SETTINGS_FILE = "settings.ini";
inline constexpr const char* PLAIN_AGENTS_SETTING = "agents/allow_plain";
inline constexpr const char* KNOWN_AGENTS_FILE = "known_agents";

// The setting as kept in `settings_file` (empty: the configuration
// folder's); false when it was never set or cannot be read.
bool load_plain_agents_setting(const QString& settings_file = {});
// Keeps it; false when the file could not be written.
bool save_plain_agents_setting(bool allowed, const QString& settings_file = {});

}  // namespace bc::net
