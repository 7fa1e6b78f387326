#pragma once
// The installed applications: the desktop entries (".desktop" files) in the
// "applications" folders of the XDG data folders.

#include <optional>
#include <string>
#include <vector>

#include "protocol/apps.h"

namespace bc::agent {

// An application as "/api/apps/list" lists it: "id" the file name (e.g.
// "org.gnome.Calculator.desktop"), "name" its Name=, "category" its main
// category ("Office", "Development", ...; "" when none), "comment" its
// Comment=.
using DesktopApp = protocol::apps::AppEntry;

// One entry's text. None for entries that are not shown as applications
// (Type other than Application, NoDisplay=true, Hidden=true) or have no Name.
std::optional<DesktopApp> parse_desktop_entry(const std::string& text, const std::string& id);

// The XDG data folders: $XDG_DATA_HOME (or ~/.local/share) and
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share), then the system's
// flatpak exports, most important first.
std::vector<std::string> default_data_dirs();

// Every application of the "applications" folders under `data_dirs`; an
// entry id found in an earlier folder hides the same id in a later one (a
// Hidden entry hides it too). Sorted by name.
std::vector<DesktopApp> list_apps(const std::vector<std::string>& data_dirs);

}  // namespace bc::agent
