#pragma once
// The installed applications (the desktop entries of the XDG data folders).

#include "handlers/context.h"

namespace bc::agent::handlers::apps {

Reply list(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::apps
