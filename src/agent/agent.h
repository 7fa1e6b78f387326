#pragma once
// The agent's endpoints: access control, routing and every handler, as
// plain functions from a Request to a Reply (no socket; the HTTP server in
// server.h only carries them).
//
// Access: every endpoint but "/api/ping" answers 401 unless "X-Auth-Token"
// equals the configured client password (compared in constant time). With
// no password configured every such endpoint refuses.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "history.h"
#include "http.h"
#include "platform/desktop_apps.h"
#include "platform/dns.h"
#include "platform/file_system.h"
#include "platform/root_auth.h"
#include "platform/session_hub.h"
#include "platform/system_stats.h"
#include "platform/usb.h"
#include "quiz.h"

namespace bc::agent {

// What the handlers work on; tests fill it with their own pieces.
struct Services {
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<SystemStats> stats;
    std::shared_ptr<RootAuthenticator> root_auth;
    std::shared_ptr<DesktopSession> session;
    std::shared_ptr<UsbLog> usb;
    std::shared_ptr<DnsLog> dns;
    // "" while the DNS capture runs; else why it does not.
    std::function<std::string()> dns_unavailable;
    std::function<std::vector<DesktopApp>()> apps;
    std::shared_ptr<CommandHistory> history;
    std::shared_ptr<QuizState> quiz;
};

// Equal in time whatever the texts and wherever they differ.
bool constant_time_equal(const std::string& a, const std::string& b);

class Agent {
public:
    Agent(AgentConfig config, Services services);

    // Access, routing, the handler; never throws.
    Reply handle(const Request& request) const;

    // The session's events (the quiz window's answers).
    void on_session_event(const Json& event) const;

    const AgentConfig& config() const { return config_; }
    const Services& services() const { return services_; }
    std::string hostname() const;

private:
    using Method = Reply (Agent::*)(const Request&) const;
    struct Route {
        Method method;
        bool open;  // answered without the token
    };
    void route(const char* method, const char* path, Method handler, bool open = false);

    Reply ping(const Request&) const;
    Reply thumbnail(const Request&) const;
    Reply capture(const Request&) const;
    Reply system_info(const Request&) const;
    Reply system_live(const Request&) const;
    Reply files_list(const Request&) const;
    Reply files_properties(const Request&) const;
    Reply files_download(const Request&) const;
    Reply files_mkdir(const Request&) const;
    Reply files_write(const Request&) const;
    Reply files_rename(const Request&) const;
    Reply files_delete(const Request&) const;
    Reply terminal_execute(const Request&) const;
    Reply terminal_root(const Request&) const;
    Reply history_list(const Request&) const;
    Reply history_clear(const Request&) const;
    Reply dns_history(const Request&) const;
    Reply dns_search(const Request&) const;
    Reply dns_download(const Request&) const;
    Reply dns_clear(const Request&) const;
    Reply apps_list(const Request&) const;
    Reply control_lock(const Request&) const;
    Reply control_reboot(const Request&) const;
    Reply control_shutdown(const Request&) const;
    Reply control_openurl(const Request&) const;
    Reply usb_alerts(const Request&) const;
    Reply usb_acknowledge(const Request&) const;
    Reply vnc_start(const Request&) const;
    Reply vnc_stop(const Request&) const;
    Reply screen_receive(const Request&) const;
    Reply test_start(const Request&) const;
    Reply test_result(const Request&) const;
    Reply test_leaderboard(const Request&) const;

    Reply machine_command(const std::string& command, const char* what) const;
    Reply desktop_call(Json request, int timeout_ms) const;

    AgentConfig config_;
    Services services_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
};

}  // namespace bc::agent
