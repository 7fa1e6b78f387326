#include "handlers/screen.h"

#include "base64.h"
#include "handlers/common.h"
#include "handlers/desktop.h"
#include "protocol/screen.h"
#include "protocol/session.h"

namespace bc::agent::handlers::screen {

namespace session = protocol::session;

Reply thumbnail(const Context& context, const Request& request) {
    auto asked = protocol::screen::ThumbnailRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    auto answer = ask(context, session::ThumbnailOp{asked.value().width, asked.value().height});
    if (!answer) return answer.error().reply();
    session::ImageAnswer& a = answer.value();
    protocol::screen::ThumbnailReply reply;
    reply.thumbnail = std::move(a.image);
    reply.format = std::move(a.format);
    reply.width = a.width;
    reply.height = a.height;
    if (reply.thumbnail.empty()) return Reply::error(502, "The desktop session sent no image");
    return Reply::json(reply.to_json());
}

Reply capture(const Context& context, const Request&) {
    auto answer = ask(context, session::CaptureOp{});
    if (!answer) return answer.error().reply();
    auto bytes = decode_base64(answer.value().image);
    if (!bytes || bytes->empty()) return Reply::error(502, "The desktop session sent no image");
    return Reply::bytes(std::move(*bytes),
                        answer.value().format == "png" ? "image/png" : "image/jpeg");
}

Reply receive(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::screen::ReceiveRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    const std::shared_ptr<BroadcastRelay>& fetcher = context.services.broadcast;
    if (asked.value().action != QLatin1String("start")) {
        if (fetcher) fetcher->stop();
        return relay(ask(context, session::ReceiveStopOp{}));
    }
    const std::string url = asked.value().broadcast_url.toStdString();
    if (url.rfind("http://", 0) != 0 || url.size() > 2048 || !printable_ascii(url))
        return Reply::error(400, "\"broadcast_url\" must be an http:// address");
    if (!fetcher) return relay(ask(context, session::ReceiveStartOp{url}));
    auto address = BroadcastRelay::parse(url);
    if (!address) return refused(address.error());
    // The viewer first, so that the first frame finds it.
    fetcher->stop();
    auto shown = ask(context, session::ReceiveStartOp{url, true});
    if (shown) fetcher->start(address.value());
    return relay(shown);
}

}  // namespace bc::agent::handlers::screen
