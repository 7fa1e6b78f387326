#include "protocol/screen.h"

#include "protocol/request.h"

namespace bc::protocol::screen {

Result<ThumbnailRequest> ThumbnailRequest::from_json(const Json& query) {
    if (auto ok = require_object(query); !ok) return Failure{ok.error()};
    auto width = optional_integer(query, "width", kThumbnailWidth, kMinSide, kMaxWidth);
    if (!width) return Failure{width.error()};
    auto height = optional_integer(query, "height", kThumbnailHeight, kMinSide, kMaxHeight);
    if (!height) return Failure{height.error()};
    return ThumbnailRequest{static_cast<int>(width.value()), static_cast<int>(height.value())};
}

Json ThumbnailReply::to_json() const {
    return Json{{"success", true},
                {"thumbnail", thumbnail},
                {"format", format},
                {"width", width},
                {"height", height}};
}

Json ReceiveRequest::to_json() const {
    if (action == QLatin1String("start"))
        return Json{{"broadcast_url", broadcast_url.toStdString()}, {"action", "start"}};
    return Json{{"action", action.toStdString()}};
}

ReceiveRequest ReceiveRequest::from_json(const Json& body) {
    return {QString::fromStdString(field(body, "action", "")),
            QString::fromStdString(field(body, "broadcast_url", ""))};
}

Result<ReceiveRequest> ReceiveRequest::from_json_strict(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto action = required_text(body, "action");
    if (!action) return Failure{action.error()};
    if (action.value() == "stop") return stop();
    if (action.value() != "start")
        return Failure{QStringLiteral("\"action\" must be \"start\" or \"stop\"")};
    auto url = required_text(body, "broadcast_url");
    if (!url) return Failure{url.error()};
    return start(QString::fromStdString(url.value()));
}

}  // namespace bc::protocol::screen
