#include "api/reply.h"

namespace bc::api {

Json call(const ClientConnection& client, const Endpoint& endpoint, const Json& data,
          double timeout) {
    return client.api_call(QString::fromLatin1(endpoint.path), QString::fromLatin1(endpoint.method),
                           data, timeout, endpoint.max_reply_bytes);
}

}  // namespace bc::api
