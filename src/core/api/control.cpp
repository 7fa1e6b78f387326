#include "api/control.h"

#include "net/client_connection.h"
#include "net/direct_request.h"

namespace bc::api::control {

Result<void> send_command(const ClientConnection& client, const Endpoint& command, double timeout) {
    return read_command_reply(call(client, command, nullptr, timeout));
}

bool open_url(const ClientConnection& client, const QString& url, double timeout) {
    net::DirectRequest request = net::DirectRequest::to(client, QLatin1String(kOpenUrl.path));
    request.method = net::DirectRequest::Method::Post;
    request.body =
        OpenUrlRequest{url}.to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json";
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    return succeeded(net::direct_json(std::move(request), kOpenUrl.max_reply_bytes).reply);
}

}  // namespace bc::api::control
