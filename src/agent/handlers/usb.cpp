#include "handlers/usb.h"

#include "protocol/usb.h"

namespace bc::agent::handlers::usb {

Reply alerts(const Context& context, const Request&) {
    protocol::usb::AlertsReply reply;
    reply.ok = true;
    reply.alerts = context.services.usb->alerts();
    return Reply::json(reply.to_json());
}

Reply acknowledge(const Context& context, const Request&) {
    const auto n = static_cast<long long>(context.services.usb->acknowledge());
    return Reply::json(protocol::usb::AcknowledgeReply{n}.to_json());
}

}  // namespace bc::agent::handlers::usb
