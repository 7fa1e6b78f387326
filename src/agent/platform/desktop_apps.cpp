#include "desktop_apps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "text.h"

namespace bc::agent {
namespace {

const char* const kMainCategories[] = {
    "AudioVideo", "Audio",  "Video",   "Development", "Education", "Game",   "Graphics",
    "Network",    "Office", "Science", "Settings",    "System",    "Utility"};

std::string main_category(const std::string& categories) {
    std::vector<std::string> list;
    std::stringstream in(categories);
    std::string part;
    while (std::getline(in, part, ';'))
        if (!trim(part).empty()) list.push_back(trim(part));
    for (const std::string& c : list)
        for (const char* main : kMainCategories)
            if (c == main) return c == "AudioVideo" ? "Multimedia" : c;
    return list.empty() ? std::string() : list.front();
}

void scan(const std::string& folder, const std::string& prefix, int depth,
          std::vector<std::pair<std::string, std::string>>& files) {
    if (depth > 4) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Entries in subfolders have ids with "-": kde/foo.desktop is kde-foo.desktop.
            scan(path, prefix + name + "-", depth + 1, files);
        } else if (S_ISREG(st.st_mode) && st.st_size < (1 << 20) && name.size() > 8 &&
                   name.compare(name.size() - 8, 8, ".desktop") == 0) {
            files.emplace_back(prefix + name, path);
        }
    }
    closedir(dir);
}

}  // namespace

std::optional<DesktopApp> parse_desktop_entry(const std::string& text, const std::string& id) {
    DesktopApp app;
    app.name.clear();  // an entry without a Name is not listed, not "Unknown"
    app.id = id;
    bool in_entry = false, application = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Name")
            app.name = value;
        else if (key == "Categories")
            app.category = main_category(value);
        else if (key == "Comment")
            app.comment = value;
        else if ((key == "NoDisplay" || key == "Hidden") && value == "true")
            return std::nullopt;
    }
    if (!application || app.name.empty()) return std::nullopt;
    return app;
}

std::vector<std::string> default_data_dirs() {
    std::vector<std::string> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && *data_home)
        dirs.emplace_back(data_home);
    else if (home && *home)
        dirs.push_back(std::string(home) + "/.local/share");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream in(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
    std::string part;
    while (std::getline(in, part, ':'))
        if (!part.empty()) dirs.push_back(part);
    dirs.emplace_back("/var/lib/flatpak/exports/share");
    return dirs;
}

std::vector<DesktopApp> list_apps(const std::vector<std::string>& data_dirs) {
    std::set<std::string> seen;
    std::vector<DesktopApp> apps;
    for (const std::string& dir : data_dirs) {
        std::vector<std::pair<std::string, std::string>> files;
        scan(dir + "/applications", "", 0, files);
        std::sort(files.begin(), files.end());
        for (const auto& [id, path] : files) {
            if (!seen.insert(id).second) continue;
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (auto app = parse_desktop_entry(text.str(), id)) apps.push_back(*app);
        }
    }
    std::sort(apps.begin(), apps.end(), [](const DesktopApp& a, const DesktopApp& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return apps;
}

}  // namespace bc::agent
