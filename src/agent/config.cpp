#include "config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "text.h"

namespace bc::agent {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

Failure bad(const std::string& key, const std::string& why) {
    return Failure{QStringLiteral("%1: %2").arg(q(key), q(why))};
}

Result<long long> number(const std::string& key, const std::string& value, long long min,
                         long long max) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return bad(key, "\"" + value + "\" is not a whole number");
    if (n < min || n > max)
        return bad(key, std::to_string(n) + " is outside " + std::to_string(min) + ".." +
                            std::to_string(max));
    return n;
}

Result<bool> yes_no(const std::string& key, const std::string& value) {
    if (value == "yes" || value == "true" || value == "on" || value == "1") return true;
    if (value == "no" || value == "false" || value == "off" || value == "0") return false;
    return bad(key, "\"" + value + "\" is not yes or no");
}

bool ipv4(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

Result<AnnounceTarget> target(const std::string& key, const std::string& text) {
    AnnounceTarget t;
    const auto colon = text.rfind(':');
    t.host = colon == std::string::npos ? text : text.substr(0, colon);
    if (colon != std::string::npos) {
        auto port = number(key, text.substr(colon + 1), 1, 65535);
        if (!port) return Failure{port.error()};
        t.port = static_cast<int>(port.value());
    }
    if (!ipv4(t.host)) return bad(key, "\"" + t.host + "\" is not an IPv4 address");
    return t;
}

std::vector<std::string> split_list(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        part = trim(part);
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

using Setter =
    std::function<Result<void>(AgentConfig&, const std::string& key, const std::string& value)>;

Setter text(std::string AgentConfig::*member) {
    return [member](AgentConfig& c, const std::string&, const std::string& v) -> Result<void> {
        c.*member = v;
        return {};
    };
}

Setter command(std::string AgentConfig::*member) {
    return [member](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
        if (split_command(v).empty()) return bad(k, "the command is empty");
        c.*member = v;
        return {};
    };
}

Setter integer(int AgentConfig::*member, long long min, long long max) {
    return [=](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
        auto n = number(k, v, min, max);
        if (!n) return Failure{n.error()};
        c.*member = static_cast<int>(n.value());
        return {};
    };
}

Setter flag(bool AgentConfig::*member) {
    return [member](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
        auto b = yes_no(k, v);
        if (!b) return Failure{b.error()};
        c.*member = b.value();
        return {};
    };
}

Setter address(std::string AgentConfig::*member, bool may_be_empty) {
    return [=](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
        if (!(may_be_empty && v.empty()) && !ipv4(v))
            return bad(k, "\"" + v + "\" is not an IPv4 address");
        c.*member = v;
        return {};
    };
}

Setter folder(std::string AgentConfig::*member) {
    return [member](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
        if (v.empty() || v.front() != '/') return bad(k, "the folder must be absolute");
        c.*member = v;
        return {};
    };
}

const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"password", text(&AgentConfig::password)},
        {"port", integer(&AgentConfig::port, 0, 65535)},  // 0: an ephemeral port (tests)
        {"bind", address(&AgentConfig::bind, false)},
        {"hostname", text(&AgentConfig::hostname)},
        {"announce_interval", integer(&AgentConfig::announce_interval, 0, 3600)},
        {"announce_broadcast", flag(&AgentConfig::announce_broadcast)},
        {"announce_to",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             for (const std::string& part : split_list(v, ',')) {
                 auto t = target(k, part);
                 if (!t) return Failure{t.error()};
                 c.announce_to.push_back(t.value());
             }
             return {};
         }},
        {"announce_source", address(&AgentConfig::announce_source, true)},
        {"files_root",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             if (!v.empty() && v.front() != '/') return bad(k, "the folder must be absolute");
             c.files_root = v;
             return {};
         }},
        {"run_as_user", text(&AgentConfig::run_as_user)},
        {"command_timeout", integer(&AgentConfig::command_timeout, 1, 3600)},
        {"max_body_mb",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             auto n = number(k, v, 1, 4096);
             if (!n) return Failure{n.error()};
             c.max_body_bytes = n.value() << 20;
             return {};
         }},
        {"max_connections_per_address",
         integer(&AgentConfig::max_connections_per_address, 1, 100000)},
        {"max_connections", integer(&AgentConfig::max_connections, 1, 100000)},
        {"max_head_kb",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             auto n = number(k, v, 1, 1024);
             if (!n) return Failure{n.error()};
             c.max_head_bytes = n.value() << 10;
             return {};
         }},
        {"head_timeout", integer(&AgentConfig::head_timeout, 1, 3600)},
        {"body_timeout", integer(&AgentConfig::body_timeout, 1, 3600)},
        {"keep_alive_timeout", integer(&AgentConfig::keep_alive_timeout, 1, 3600)},
        {"lock_command", command(&AgentConfig::lock_command)},
        {"reboot_command", command(&AgentConfig::reboot_command)},
        {"shutdown_command", command(&AgentConfig::shutdown_command)},
        {"opener_command", command(&AgentConfig::opener_command)},
        {"vnc_command", command(&AgentConfig::vnc_command)},
        {"vnc_port", integer(&AgentConfig::vnc_port, 1, 65535)},
        {"pam_service", text(&AgentConfig::pam_service)},
        {"pam_confdir", text(&AgentConfig::pam_confdir)},
        {"session_socket", text(&AgentConfig::session_socket)},
        {"session_check",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             if (v != "logind" && v != "none") return bad(k, "\"" + v + "\" is not logind or none");
             c.session_logind_check = v == "logind";
             return {};
         }},
        {"session_helper",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             if (v.empty() || v.front() != '/') return bad(k, "the program must be absolute");
             c.session_helper = v;
             return {};
         }},
        {"key_dir", folder(&AgentConfig::key_dir)},
        {"trusted_consoles", folder(&AgentConfig::trusted_consoles)},
        {"allow_plain_consoles", flag(&AgentConfig::allow_plain_consoles)},
        {"dns_capture", flag(&AgentConfig::dns_capture)},
        {"dns_interface", text(&AgentConfig::dns_interface)},
        {"usb_source",
         [](AgentConfig& c, const std::string& k, const std::string& v) -> Result<void> {
             if (v != "udev" && v != "none" && v.rfind("fifo:/", 0) != 0)
                 return bad(k, "\"" + v + "\" is not udev, none or fifo:/path");
             c.usb_source = v;
             return {};
         }},
        {"apps_dirs",
         [](AgentConfig& c, const std::string&, const std::string& v) -> Result<void> {
             c.apps_dirs = split_list(v, ':');
             return {};
         }},
    };
    return table;
}

}  // namespace

std::string usage() {
    std::string text =
        "Usage: brindlecove-agent [--config PATH] [--KEY VALUE]...\n"
        "The Brindlecove client agent: answers the console on TCP port 5695 and\n"
        "announces itself on UDP port 5696.\n\n"
        "  --config PATH   configuration file (default /etc/brindlecove/agent.conf)\n"
        "  --help          this text\n"
        "  --version       the agent's version\n"
        "  --fingerprint   the SHA-256 fingerprint of the agent's certificate\n"
        "                  (its key pair is made first when there is none)\n"
        "  --trust FILE    trust the console whose certificate FILE holds (the file\n"
        "                  brindlecove-admin --export-console-key writes)\n\n"
        "Every key of the configuration file is also a flag (an underscore may be\n"
        "written as a dash): ";
    bool first = true;
    for (const auto& [key, setter] : setters()) {
        if (key == "password") continue;  // never on a command line others can read
        text += (first ? "" : ", ") + key;
        first = false;
    }
    text += ".\nThe client password is read from the configuration file only.\n";
    return text;
}

std::string installed_session_helper() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return BRINDLECOVE_INSTALLED_HELPER;
    return (self.parent_path() / BRINDLECOVE_HELPER_FROM_AGENT).lexically_normal().string();
}

std::string too_large_text(const AgentConfig& config) {
    return "The request is larger than the agent's limit of " +
           std::to_string(config.max_body_bytes >> 20) + " MiB (max_body_mb)";
}

Result<void> set_key(AgentConfig& config, const std::string& key, const std::string& value) {
    const auto& table = setters();
    const auto it = table.find(key);
    if (it == table.end()) return Failure{QStringLiteral("unknown key \"%1\"").arg(q(key))};
    return it->second(config, key, value);
}

Result<void> apply_file_text(AgentConfig& config, const std::string& text,
                             const std::string& origin) {
    std::stringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            return Failure{
                QStringLiteral("%1:%2: expected \"key = value\"").arg(q(origin)).arg(number)};
        }
        const std::string key = trim(t.substr(0, eq));
        const std::string value = trim(t.substr(eq + 1));
        if (auto ok = set_key(config, key, value); !ok)
            return Failure{QStringLiteral("%1:%2: %3").arg(q(origin)).arg(number).arg(ok.error())};
    }
    return {};
}

Result<void> load_file(AgentConfig& config, const std::string& path, bool must_exist) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !must_exist) return {};
        return Failure{QStringLiteral("cannot read %1: %2").arg(q(path), q(std::strerror(errno)))};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure{QStringLiteral("%1 is not a regular file").arg(q(path))};
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return Failure{QStringLiteral("%1 holds the client password but other users may read or "
                                      "write it; make it owner-only (chmod 600 %1)")
                           .arg(q(path))};
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        ::close(fd);
        return Failure{QStringLiteral("%1 belongs to another user").arg(q(path))};
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > (1 << 20)) {
            ::close(fd);
            return Failure{QStringLiteral("%1 is larger than 1 MiB").arg(q(path))};
        }
    }
    ::close(fd);
    config.config_path = path;
    return apply_file_text(config, text, path);
}

Result<ParsedCommandLine> parse_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine out;
    // Pairs of key and value, in order, applied after the file.
    std::vector<std::pair<std::string, std::string>> flags;
    std::string config_path;
    bool explicit_config = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        if (arg == "--version") {
            out.version = true;
            continue;
        }
        if (arg == "--fingerprint") {
            out.fingerprint = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            return Failure{QStringLiteral("unexpected argument \"%1\"").arg(q(arg))};
        std::string key = arg.substr(2), value;
        if (const auto eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.resize(eq);
        } else {
            if (i + 1 >= args.size())
                return Failure{QStringLiteral("%1 needs a value").arg(q(arg))};
            value = args[++i];
        }
        for (char& c : key)
            if (c == '-') c = '_';
        if (key == "config") {
            config_path = value;
            explicit_config = true;
            continue;
        }
        if (key == "trust") {
            out.trust_file = value;
            continue;
        }
        if (key == "password") {
            return Failure{QStringLiteral(
                "the client password is read from the configuration file only, never from the "
                "command line (other users can read command lines)")};
        }
        if (!setters().count(key))
            return Failure{QStringLiteral("unknown flag \"%1\"").arg(q(arg))};
        flags.emplace_back(key, value);
    }
    if (out.help || out.version) return out;
    if (auto ok = load_file(out.config, explicit_config ? config_path : kDefaultConfigPath,
                            explicit_config);
        !ok) {
        return Failure{ok.error()};
    }
    for (const auto& [key, value] : flags) {
        if (auto ok = set_key(out.config, key, value); !ok) return Failure{ok.error()};
    }
    if (out.config.session_helper.empty()) out.config.session_helper = installed_session_helper();
    return out;
}

std::vector<std::string> split_command(const std::string& command) {
    std::vector<std::string> argv;
    std::string current;
    bool quoted = false, any = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) argv.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) argv.push_back(current);
    return argv;
}

}  // namespace bc::agent
