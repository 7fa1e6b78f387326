#include "handlers/screen.h"

#include "handlers/common.h"
#include "handlers/desktop.h"
#include "protocol/screen.h"

namespace bc::agent::handlers::screen {

Reply thumbnail(const Context& context, const Request& request) {
    auto asked = protocol::screen::ThumbnailRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    if (!context.services.session) return no_session();
    auto answer = context.services.session->call(
        Json{{"op", "thumbnail"}, {"width", asked.value().width}, {"height", asked.value().height}},
        std::chrono::milliseconds(6000));
    if (!answer) return answer.error().reply();
    const Json& a = answer.value();
    protocol::screen::ThumbnailReply reply;
    reply.thumbnail = field(a, "image", "");
    reply.format = field(a, "format", "jpeg");
    reply.width = field(a, "width", 0);
    reply.height = field(a, "height", 0);
    if (reply.thumbnail.empty()) return Reply::error(502, "The desktop session sent no image");
    return Reply::json(reply.to_json());
}

Reply capture(const Context& context, const Request&) {
    if (!context.services.session) return no_session();
    auto answer = context.services.session->call(Json{{"op", "capture"}}, std::chrono::milliseconds(4500));
    if (!answer) return answer.error().reply();
    const auto bytes = decode_base64(field(answer.value(), "image", ""));
    if (!bytes || bytes->isEmpty()) return Reply::error(502, "The desktop session sent no image");
    const std::string format = field(answer.value(), "format", "jpeg");
    return Reply::bytes(bytes->toStdString(), format == "png" ? "image/png" : "image/jpeg");
}

Reply receive(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::screen::ReceiveRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    if (asked.value().action != QLatin1String("start"))
        return desktop_call(context, Json{{"op", "receive_stop"}}, std::chrono::milliseconds(4500));
    const std::string url = asked.value().broadcast_url.toStdString();
    if (url.rfind("http://", 0) != 0 || url.size() > 2048 || !printable_ascii(url))
        return Reply::error(400, "\"broadcast_url\" must be an http:// address");
    return desktop_call(context, Json{{"op", "receive_start"}, {"url", url}},
                        std::chrono::milliseconds(4500));
}

}  // namespace bc::agent::handlers::screen
