#pragma once
// The per-user configuration folder (CONFIG_DIR).

#include <QString>

namespace bc {

// Windows: %APPDATA%\BrindlecoveAdmin (or ~/AppData/Roaming/BrindlecoveAdmin
// without APPDATA); elsewhere ~/.brindlecove_admin.
QString config_dir();

// Path of a file inside the configuration folder.
QString config_path(const QString& file_name);

// Creates the folder and any missing parents, owner-only. An existing folder
// is no error; a symbolic link at its place is, wherever it leads ("{dir} is
// a symbolic link, not a folder"), and nothing is made through it. Returns
// an empty string on success, else the failure text.
QString ensure_config_dir();

}  // namespace bc
