#include "handlers/vnc.h"

#include "handlers/common.h"
#include "handlers/desktop.h"
#include "log.h"
#include "protocol/vnc.h"

namespace bc::agent::handlers::vnc {

Reply start(const Context& context, const Request& request) {
    const AgentConfig& config = context.config;
    auto body = body_of(request, config);
    if (!body) return body.error().reply();
    auto asked = protocol::vnc::StartRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    const std::string password = asked.value().password.toStdString();
    if (password.empty()) return Reply::error(400, "The VNC password is empty");
    if (password.size() > 256 ||
        password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return Reply::error(400, "The VNC password must be one line of at most 256 bytes");
    // x11vnc listens on every interface unless told: only where the agent
    // listens, so that bind keeps a room's VNC off the other networks.
    auto answer =
        ask(context, protocol::session::VncStartOp{password, split_command(config.vnc_command),
                                                   config.vnc_port, config.bind});
    if (!answer) return answer.error().reply();
    const int port = answer.value().port.value_or(config.vnc_port);
    const std::string host = request.local_addr.empty() ? context.hostname() : request.local_addr;
    log_line("VNC server started on port " + std::to_string(port) + " for " +
             shown(request.remote_addr));
    protocol::vnc::StartReply reply;
    reply.success = true;
    reply.host = QString::fromStdString(host);
    reply.vnc_port = port;
    return Reply::json(reply.to_json());
}

Reply stop(const Context& context, const Request&) {
    return relay(ask(context, protocol::session::VncStopOp{}));
}

}  // namespace bc::agent::handlers::vnc
