#pragma once
// The agent's configuration: /etc/brindlecove/agent.conf, owner-only since
// it holds the client password, then the command line, whose flags are the
// file's keys ("--port 6000" or "--port=6000"; "--announce-to" may be given
// more than once). Keys and defaults: see kKeys in config.cpp and the
// installed agent.conf.
//
// File format: one "key = value" per line; blank lines and lines starting
// with "#" are skipped; the value runs to the end of the line, blanks around
// it removed.

#include <string>
#include <vector>

#include "protocol/ports.h"
#include "protocol/result.h"

namespace bc::agent {

inline constexpr const char* kDefaultConfigPath = "/etc/brindlecove/agent.conf";

struct AnnounceTarget {
    std::string host;  // an IPv4 address
    int port = DISCOVERY_PORT;
};

struct AgentConfig {
    std::string password;  // the client password; empty: every endpoint but ping refuses
    int port = DEFAULT_PORT;
    std::string bind = "0.0.0.0";
    std::string hostname;  // empty: the machine's name

    int announce_interval = 5;  // s; 0 sends no announce
    bool announce_broadcast = true;
    std::vector<AnnounceTarget> announce_to;
    std::string announce_source;  // address the datagrams leave from; empty: bind (unless any)

    std::string files_root;  // empty: the whole file system; else the folder that "/" names
    std::string run_as_user = "nobody";
    int command_timeout = 4;                 // s
    long long max_body_bytes = 256LL << 20;  // "max_body_mb"

    // The HTTP server's limits: connections open at once from one address
    // and in all, a request's head (its size, and the time to send it
    // however it trickles), a body's pace (no data for body_timeout, or
    // slower on the whole than body_timeout plus 16 KiB a second), and how
    // long a kept-alive connection may wait for its next request.
    int max_connections_per_address = 16;
    int max_connections = 1024;
    long long max_head_bytes = 16 << 10;  // "max_head_kb"
    int head_timeout = 10;                // s
    int body_timeout = 30;                // s
    int keep_alive_timeout = 5;           // s

    std::string lock_command = "loginctl lock-sessions";
    std::string reboot_command = "systemctl reboot";
    std::string shutdown_command = "systemctl poweroff";
    std::string opener_command = "xdg-open";
    std::string vnc_command = "x11vnc";
    int vnc_port = 5900;

    std::string pam_service = "brindlecove-agent";
    std::string pam_confdir;  // empty: the system's /etc/pam.d

    std::string session_socket = "/run/brindlecove/session.sock";
    bool session_logind_check = true;  // "session_check = logind" (or "none")
    // The program every session link must come from; empty until the
    // command line is read, then installed_session_helper() unless given.
    std::string session_helper;

    bool dns_capture = true;
    std::string dns_interface = "any";
    std::string usb_source = "udev";     // "udev", "fifo:/path" or "none"
    std::vector<std::string> apps_dirs;  // empty: the XDG data folders

    // The agent's key pair and the console certificates it trusts (keys.h).
    std::string key_dir = "/var/lib/brindlecove";
    std::string trusted_consoles = "/etc/brindlecove/consoles";
    // With a key, plain HTTP answers GET /api/ping alone; this keeps the
    // whole API open to consoles of the plain protocol, client password in
    // clear.
    bool allow_plain_consoles = false;

    std::string config_path;  // where the file was read from ("" when none)
};

struct ParsedCommandLine {
    AgentConfig config;
    bool help = false;
    bool version = false;
    bool fingerprint = false;  // --fingerprint: print the key's and end
    std::string trust_file;    // --trust FILE: install a console's certificate and end
};

// Where brindlecove-session is installed: beside this agent's own
// folder as the install put them (/usr/sbin/brindlecove-agent and
// /usr/bin/brindlecove-session), so the installed path is right whatever
// prefix the install or the package was made with.
std::string installed_session_helper();

// The refusal of a request larger than max_body_bytes, which the server
// sends with status 413.
std::string too_large_text(const AgentConfig& config);

// The help text of the command line.
std::string usage();

// Sets one key; fails with a text naming the key and the value's problem.
Result<void> set_key(AgentConfig& config, const std::string& key, const std::string& value);

// Reads a configuration file's text into `config`.
Result<void> apply_file_text(AgentConfig& config, const std::string& text,
                             const std::string& origin);

// Reads the file at `path`. It must be a regular file that no other user
// may read or write (mode 0600 or tighter) and owned by this user or root.
// A missing file is an error only when `must_exist`.
Result<void> load_file(AgentConfig& config, const std::string& path, bool must_exist);

// The whole command line: defaults, then the file (--config, or the
// default path when it exists), then the flags.
Result<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args);

// The argv of a machine command: split on blanks; double quotes keep blanks
// inside one argument. No shell is involved.
std::vector<std::string> split_command(const std::string& command);

}  // namespace bc::agent
