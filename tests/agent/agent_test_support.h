#pragma once
// A whole agent for handler tests: real file system layer on a sandbox of
// the test's own, real stores, and fakes where the machine or the desktop
// would answer (the root password check, the desktop session).

#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "agent.h"

namespace bc::agent::test {

inline constexpr const char* kToken = "s3cret-token";
inline constexpr const char* kRootPassword = "root-pw-for-tests";

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Knows one password; the lock-out per address is the agent's own.
class FakeRootAuth : public RootAuthenticator {
  public:
    bool verify(const std::string& password) override {
        ++checks;
        return password == kRootPassword;
    }
    int checks = 0;
};

// Answers every op from a table of canned answers; records what it was asked.
class FakeSession : public DesktopSession {
  public:
    Outcome<Json> call(Json request, std::chrono::milliseconds) override {
        const std::lock_guard lock(mutex);
        asked.push_back(request);
        if (!connected) return Error{503, "No desktop session is connected on this machine"};
        const std::string op = field(request, "op", "");
        if (answers.count(op)) return answers[op](request);
        return Json{{"success", true}};
    }
    std::mutex mutex;
    bool connected = true;
    std::vector<Json> asked;
    std::map<std::string, std::function<Outcome<Json>(const Json&)>> answers;
};

struct Fixture {
    QTemporaryDir dir;
    std::string root;     // the sandbox the agent serves as "/"
    std::string outside;  // next to it; nothing may ever reach it
    std::shared_ptr<FakeRootAuth> root_auth = std::make_shared<FakeRootAuth>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    Services services;
    AgentConfig config;
    std::unique_ptr<Agent> agent;
    std::string dns_off;

    explicit Fixture(std::function<void(AgentConfig&)> tune = {}) {
        root = dir.path().toStdString() + "/root";
        outside = dir.path().toStdString() + "/outside";
        write_text(root + "/docs/a.txt", "hello");
        std::filesystem::create_directories(root + "/docs/sub");
        write_text(root + "/docs/sub/deep.txt", "deep");
        write_text(outside + "/secret.txt", "outside secret");
        std::filesystem::create_symlink(outside + "/secret.txt", root + "/docs/abs-link");
        std::filesystem::create_symlink("../../outside/secret.txt", root + "/docs/rel-link");
        std::filesystem::create_symlink(outside, root + "/outdir");
        std::filesystem::create_symlink("a.txt", root + "/docs/inner-link");

        config.password = kToken;
        config.files_root = root;
        config.command_timeout = 2;
        config.lock_command = "/bin/true";
        config.reboot_command = "/bin/sh -c \"exit 3\"";
        config.shutdown_command = "/bin/true";
        config.run_as_user = "nobody";
        if (tune) tune(config);

        services.files = FileSystem::open(config.files_root).value();
        write_text(dir.path().toStdString() + "/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
        write_text(dir.path().toStdString() + "/proc/meminfo",
                   "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 250 kB\n");
        write_text(dir.path().toStdString() + "/proc/uptime", "90061.5 100.0\n");
        write_text(dir.path().toStdString() + "/proc/cpuinfo", "model name\t: Test CPU 3000\n");
        services.stats =
            std::make_shared<SystemStats>(dir.path().toStdString() + "/proc", root, "lab-pc-07");
        services.root_auth = root_auth;
        services.session = session;
        services.usb = std::make_shared<UsbLog>();
        services.dns = std::make_shared<DnsLog>();
        services.dns_unavailable = [this] { return dns_off; };
        const std::string apps = dir.path().toStdString() + "/share";
        write_text(
            apps + "/applications/calc.desktop",
            "[Desktop Entry]\nType=Application\nName=Calculator\nCategories=Utility;Math;\n");
        services.apps = [apps] { return list_apps({apps}); };
        services.history = std::make_shared<CommandHistory>();
        services.quiz = std::make_shared<QuizState>();
        agent = std::make_unique<Agent>(config, services);
    }

    Reply call(const std::string& method, const std::string& path, const Json& data = nullptr,
               bool token = true) const {
        Request r;
        r.method = method;
        r.path = path;
        r.remote_addr = "127.0.0.9";
        r.local_addr = "127.0.0.2";
        if (token) r.headers["x-auth-token"] = kToken;
        if (method == "GET" && data.is_object()) {
            for (const auto& [k, v] : data.items())
                r.params[k] = v.is_string() ? v.get<std::string>() : v.dump();
        } else if (!data.is_null()) {
            r.body = data.dump();
        }
        return agent->handle(r);
    }

    Reply raw(const std::string& method, const std::string& path, std::string body) const {
        Request r;
        r.method = method;
        r.path = path;
        r.headers["x-auth-token"] = kToken;
        r.body = std::move(body);
        return agent->handle(r);
    }
};

}  // namespace bc::agent::test
