#include "protocol/ping.h"

#include <algorithm>

namespace bc::protocol::ping {

Pong read_pong(const Json& reply) {
    Pong pong;
    pong.ok = succeeded(reply);
    if (!pong.ok) return pong;
    const auto it = reply.find("hostname");
    if (it != reply.end() && it->is_string()) {
        const std::string& name = it->get_ref<const std::string&>();
        // Only what can be shown is converted.
        pong.hostname = QString::fromUtf8(name.data(), static_cast<qsizetype>(std::min<std::size_t>(
                                                           name.size(), 4 * kMaxHostnameLength)))
                            .left(kMaxHostnameLength);
    }
    return pong;
}

}  // namespace bc::protocol::ping
