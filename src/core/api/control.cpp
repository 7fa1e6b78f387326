#include "api/control.h"

#include "api/direct_reply.h"
#include "net/client_connection.h"

namespace bc::api::control {

Json OpenUrlRequest::to_json() const { return Json{{"url", url.toStdString()}}; }

OpenUrlRequest OpenUrlRequest::from_json(const Json& body) {
    return {QString::fromStdString(field(body, "url", ""))};
}

Result<OpenUrlRequest> OpenUrlRequest::from_json_strict(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto url = required_text(body, "url");
    if (!url) return Failure{url.error()};
    return OpenUrlRequest{QString::fromStdString(url.value())};
}

Result<void> read_command_reply(const Json& reply) {
    if (succeeded(reply)) return {};
    return Failure{QString::fromStdString(field(reply, "error", "Failed"))};
}

Result<void> send_command(const ClientConnection& client, const Endpoint& command,
                          double timeout) {
    return read_command_reply(call(client, command, nullptr, timeout));
}

bool open_url(const ClientConnection& client, const QString& url, double timeout) {
    net::DirectRequest request = net::DirectRequest::to(client, QLatin1String(kOpenUrl.path));
    request.method = net::DirectRequest::Method::Post;
    request.body = OpenUrlRequest{url}.to_json().dump(-1, ' ', false,
                                                      Json::error_handler_t::replace);
    request.content_type = "application/json";
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    return succeeded(direct_json(std::move(request), kOpenUrl.max_reply_bytes).reply);
}

}  // namespace bc::api::control
