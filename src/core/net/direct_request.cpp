#include "net/direct_request.h"

#include <cctype>

#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "protocol/reply.h"

namespace bc::net {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

constexpr const char* kNoTransport = "No agent transport for the request";

}  // namespace

DirectRequest DirectRequest::to(const ClientConnection& client, const QString& endpoint) {
    DirectRequest request;
    request.url = (client.base_url() + endpoint).toStdString();
    request.agent_name = client.hostname();
    request.transport = client.transport();
    request.with_token = true;
    return request;
}

std::string DirectResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return {};
}

DirectResponse direct_request(const DirectRequest& request) noexcept {
    if (request.transport) return request.transport->direct(request);
    DirectResponse failed;
    try {
        failed.error = kNoTransport;
    } catch (...) {
    }
    return failed;
}

bool DirectReply::succeeded() const { return status == 200 && protocol::succeeded(reply); }

DirectReply direct_json(DirectRequest request, std::size_t cap) {
    if (request.transport) {
        const std::shared_ptr<const AgentTransport> transport = request.transport;
        return transport->direct_json(std::move(request), cap);
    }
    DirectReply failed;
    failed.error = kNoTransport;
    return failed;
}

}  // namespace bc::net
