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
    if (password.size() > 256 || password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return Reply::error(400, "The VNC password must be one line of at most 256 bytes");
    if (!context.services.session) return no_session();
    auto answer = context.services.session->call(Json{{"op", "vnc_start"},
                                                      {"password", password},
                                                      {"program", split_command(config.vnc_command)},
                                                      {"port", config.vnc_port}},
                                                 std::chrono::milliseconds(12000));
    if (!answer) return answer.error().reply();
    const int port = field(answer.value(), "port", config.vnc_port);
    const std::string host = request.local_addr.empty() ? context.hostname() : request.local_addr;
    log_line("VNC server started on port " + std::to_string(port) + " for " + shown(request.remote_addr));
    protocol::vnc::StartReply reply;
    reply.success = true;
    reply.host = QString::fromStdString(host);
    reply.vnc_port = port;
    return Reply::json(reply.to_json());
}

Reply stop(const Context& context, const Request&) {
    return desktop_call(context, Json{{"op", "vnc_stop"}}, std::chrono::milliseconds(5000));
}

}  // namespace bc::agent::handlers::vnc
