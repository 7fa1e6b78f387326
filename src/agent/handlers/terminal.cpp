#include "handlers/terminal.h"

#include <unistd.h>

#include "handlers/common.h"
#include "log.h"
#include "platform/process.h"
#include "protocol/history.h"
#include "protocol/request.h"
#include "protocol/terminal.h"

namespace bc::agent::handlers::terminal {

Reply execute(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::terminal::ExecuteRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    const protocol::terminal::ExecuteRequest& r = asked.value();
    if (r.command.empty()) return Reply::error(400, "The command is empty");
    if (r.command.size() > 65536) return Reply::error(400, "The command is longer than 64 KiB");
    if (r.command.find('\0') != std::string::npos)
        return Reply::error(400, "The command contains a NUL byte");
    if (r.cwd.find('\0') != std::string::npos)
        return Reply::error(400, "The working folder contains a NUL byte");

    const AgentConfig& config = context.config;
    const Services& services = context.services;
    ProcessOptions options;
    options.timeout = std::chrono::seconds(config.command_timeout);
    options.cwd = r.cwd;
    if (r.as_root) {
        switch (services.root_auth ? services.root_auth->check(request.remote_addr, r.password)
                                   : RootAuthenticator::Verdict::Refused) {
            case RootAuthenticator::Verdict::Accepted:
                break;
            case RootAuthenticator::Verdict::LockedOut:
                return Reply::error(429, "Too many wrong root passwords; try again in a minute");
            case RootAuthenticator::Verdict::Refused:
                return Reply::error(403, "The root password was not accepted");
        }
        if (geteuid() != 0)
            return Reply::error(
                403, "The agent does not run as root, so it cannot run commands as root");
        RunAs root = current_user();
        options.as = root;
    } else if (geteuid() == 0) {
        auto user = lookup_user(config.run_as_user);
        if (!user) return user.error().reply();
        options.as = user.value();
    }
    services.history->add(r.command, r.as_root);
    auto ran = run_process({"/bin/sh", "-c", r.command}, options);
    if (!ran) return ran.error().reply();
    ProcessResult& p = ran.value();
    if (p.truncated) p.out += "\n[output cut at 1 MiB]";
    if (p.timed_out) {
        const protocol::terminal::TimedOutReply reply{"The command did not finish within " +
                                                          std::to_string(config.command_timeout) +
                                                          " s and was stopped",
                                                      p.out, p.err};
        return Reply::json(reply.to_json(), 504);
    }
    const protocol::terminal::CommandOutput reply{p.out, p.err, p.exit_code, r.cwd};
    return Reply::json(reply.to_json());
}

Reply root(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::terminal::RootRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    const auto& root_auth = context.services.root_auth;
    const auto verdict = root_auth ? root_auth->check(request.remote_addr, asked.value().password)
                                   : RootAuthenticator::Verdict::Refused;
    if (verdict == RootAuthenticator::Verdict::LockedOut)
        return Reply::error(429, "Too many wrong root passwords; try again in a minute");
    if (verdict != RootAuthenticator::Verdict::Accepted) {
        log_line("Root password refused for " + shown(request.remote_addr));
        return Reply::error(403, "The root password was not accepted");
    }
    return Reply::json(protocol::message_reply("Root password accepted"));
}

Reply history(const Context& context, const Request&) {
    return Reply::json(
        protocol::history::CommandHistory{context.services.history->entries()}.to_json());
}

Reply clear_history(const Context& context, const Request&) {
    context.services.history->clear();
    return Reply::json(protocol::history::ClearReply{}.to_json());
}

}  // namespace bc::agent::handlers::terminal
