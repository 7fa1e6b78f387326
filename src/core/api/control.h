#pragma once
// Commands to the client machines, as the fleet commands send them: lock,
// reboot, shut down, open a web address. The endpoints, the open-URL body
// and the reader of a command's reply: protocol/control.h.

#include <QString>

#include "api/reply.h"
#include "protocol/control.h"

namespace bc::api::control {

using namespace bc::protocol::control;

// POST the command (kLock, kReboot or kShutdown) through api_call, no body.
Result<void> send_command(const ClientConnection& client, const Endpoint& command,
                          double timeout = kTimeout);

// The direct POST "/api/control/openurl" {"url"} with the client's auth
// header. True when the body is a JSON object with "success" true, whatever
// the status; a transport failure, a time-out, another body or "success"
// false is false.
bool open_url(const ClientConnection& client, const QString& url, double timeout = kTimeout);

}  // namespace bc::api::control
