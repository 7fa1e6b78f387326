#include "api/apps.h"

#include "net/client_connection.h"

namespace bc::api::apps {

Result<AppList> list(const ClientConnection& client, double timeout) {
    const Json reply = call(client, kList, nullptr, timeout);
    if (!succeeded(reply)) return Failure{error_text(reply)};
    return AppList::from_json(reply);
}

}  // namespace bc::api::apps
