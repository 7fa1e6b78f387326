#include "protocol/ping.h"

#include <algorithm>
#include <cstdint>

#include "protocol/key_fingerprint.h"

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
    if (const auto key = reply.find("key"); key != reply.end()) {
        const auto tls = reply.find("tls_port");
        const bool key_ok =
            key->is_string() && is_key_fingerprint(key->get_ref<const std::string&>());
        const bool port_ok = tls != reply.end() && tls->is_number_unsigned() &&
                             tls->get<std::uint64_t>() >= 1 && tls->get<std::uint64_t>() <= 65535;
        if (!key_ok || !port_ok) {
            pong.ok = false;
            pong.error = key_ok ? QStringLiteral("The ping's \"tls_port\" is not a port")
                                : QStringLiteral("The ping's \"key\" is not a key's fingerprint");
            return pong;
        }
        pong.fingerprint = QString::fromStdString(key->get<std::string>());
        pong.tls_port = static_cast<int>(tls->get<std::uint64_t>());
    }
    return pong;
}

}  // namespace bc::protocol::ping
