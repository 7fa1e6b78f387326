#include "protocol/vnc.h"

#include "protocol/request.h"

namespace bc::protocol::vnc {
namespace {

int read_port(const Json& reply) {
    if (!reply.is_object()) return 0;
    const auto it = reply.find("vnc_port");
    if (it == reply.end()) return 0;
    if (it->is_number_integer()) {
        const auto value = it->get<long long>();
        return value > 0 && value <= 65535 ? static_cast<int>(value) : 0;
    }
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        if (text.empty() || text.size() > 5) return 0;
        int value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return 0;
            value = value * 10 + (c - '0');
        }
        return value <= 65535 ? value : 0;
    }
    return 0;
}

}  // namespace

Json StartRequest::to_json() const { return Json{{"password", password.toStdString()}}; }

StartRequest StartRequest::from_json(const Json& body) {
    return StartRequest{QString::fromStdString(field(body, "password", ""))};
}

Result<StartRequest> StartRequest::from_json_strict(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto password = required_text(body, "password");
    if (!password) return Failure{password.error()};
    return StartRequest{QString::fromStdString(password.value())};
}

Json StartReply::to_json() const {
    if (!success) return Json{{"success", false}, {"error", error.toStdString()}};
    return Json{{"success", true}, {"host", host.toStdString()}, {"vnc_port", vnc_port}};
}

StartReply StartReply::from_json(const Json& reply) {
    StartReply out;
    out.success = succeeded(reply);
    out.host = QString::fromStdString(field(reply, "host", ""));
    out.vnc_port = read_port(reply);
    out.error = QString::fromStdString(field(reply, "error", ""));
    return out;
}

}  // namespace bc::protocol::vnc
