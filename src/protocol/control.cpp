#include "protocol/control.h"

#include "protocol/request.h"

namespace bc::protocol::control {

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

}  // namespace bc::protocol::control
