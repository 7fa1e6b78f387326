#pragma once
// The USB events kept until the console acknowledges them.

#include "handlers/context.h"

namespace bc::agent::handlers::usb {

Reply alerts(const Context& context, const Request& request);
Reply acknowledge(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::usb
