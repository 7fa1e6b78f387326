#pragma once
// What the agent's handlers work on: the machine's pieces behind small
// interfaces, so that tests fill it with their own (a sandbox folder, a
// fake desktop session, a root check that knows one password).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history.h"
#include "platform/desktop_apps.h"
#include "platform/dns.h"
#include "platform/file_system.h"
#include "platform/root_auth.h"
#include "platform/session_hub.h"
#include "platform/system_stats.h"
#include "platform/usb.h"
#include "quiz.h"

namespace bc::agent {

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
    // The fingerprint of the agent's certificate while its server speaks
    // TLS (the ping tells it); empty on a plain agent.
    std::string key;
};

}  // namespace bc::agent
