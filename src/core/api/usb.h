#pragma once
// USB device events as the console's poll collects them from every agent
// and acknowledges them. The endpoints and the alert record: protocol/usb.h.

#include <optional>
#include <vector>

#include "api/reply.h"
#include "protocol/usb.h"

namespace bc::api::usb {

using namespace bc::protocol::usb;

// GET "/api/usb/alerts": the client's pending events, or nullopt when the
// call failed in any way or "success" was not true.
std::optional<std::vector<UsbAlert>> alerts(const ClientConnection& client,
                                            double timeout = kTimeout);

// POST "/api/usb/acknowledge" with no body. The reply is not read.
void acknowledge(const ClientConnection& client, double timeout = kTimeout);

}  // namespace bc::api::usb
