#include "api/usb.h"

#include "net/client_connection.h"

namespace bc::api::usb {

std::optional<std::vector<UsbAlert>> alerts(const ClientConnection& client, double timeout) {
    AlertsReply reply = AlertsReply::from_json(call(client, kAlerts, nullptr, timeout));
    if (!reply.ok) return std::nullopt;
    return std::move(reply.alerts);
}

void acknowledge(const ClientConnection& client, double timeout) {
    static_cast<void>(call(client, kAcknowledge, nullptr, timeout));
}

}  // namespace bc::api::usb
