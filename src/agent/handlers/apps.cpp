#include "handlers/apps.h"

#include "protocol/apps.h"

namespace bc::agent::handlers::apps {

Reply list(const Context& context, const Request&) {
    protocol::apps::AppList list;
    if (context.services.apps) list.apps = context.services.apps();
    return Reply::json(list.to_json());
}

}  // namespace bc::agent::handlers::apps
