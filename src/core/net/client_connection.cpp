#include "net/client_connection.h"

#include <utility>

#include "net/agent_transport.h"
#include "protocol/ping.h"

namespace bc {

ClientConnection::ClientConnection(std::shared_ptr<net::AgentTransport> transport, QString host_,
                                   int port_)
    : host(std::move(host_)), port(port_), ip_address(host), transport_(std::move(transport)) {}

QString ClientConnection::base_url() const {
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

QString ClientConnection::key() const { return QStringLiteral("%1:%2").arg(host).arg(port); }

std::map<std::string, std::string> ClientConnection::get_headers() const {
    return transport_->auth_headers();
}

Json ClientConnection::api_call(const QString& endpoint, const QString& method, const Json& data,
                                double timeout, std::size_t max_reply_bytes) const {
    return transport_->call(*this, endpoint, method == QLatin1String("GET"), data, timeout,
                            max_reply_bytes);
}

Json ClientConnection::api_call_streamed(const QString& endpoint, net::BodySource& body,
                                         double timeout, std::size_t max_reply_bytes) const {
    return transport_->call_streamed(*this, endpoint, body, timeout, max_reply_bytes);
}

void ClientConnection::api_get_async(std::shared_ptr<const ClientConnection> client,
                                     const QString& endpoint, double timeout,
                                     std::size_t max_reply_bytes, std::function<void(Json)> done) {
    // Held until the request is handed over: the reply may come, and the
    // last client of the transport go with it, before get_async returns.
    const std::shared_ptr<net::AgentTransport> transport = client->transport_;
    transport->get_async(std::move(client), endpoint, timeout, max_reply_bytes, std::move(done));
}

bool ClientConnection::ping() {
    const protocol::ping::Pong pong = transport_->ping(*this, 5.0);
    connected = pong.ok;
    if (pong.ok) set_hostname(pong.hostname);
    return pong.ok;
}

QString ClientConnection::hostname() const {
    std::lock_guard lock(hostname_mutex_);
    return hostname_;
}

void ClientConnection::set_hostname(const QString& name) {
    std::lock_guard lock(hostname_mutex_);
    hostname_ = name;
}

}  // namespace bc
