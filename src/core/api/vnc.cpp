#include "api/vnc.h"

#include "net/client_connection.h"

namespace bc::api::vnc {

bool is_plain_host(const QString& host) {
    if (host.isEmpty() || host.size() > 253 || host.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':';
        if (!ok) return false;
    }
    return true;
}

Result<Server> read_start(const Json& reply) {
    const StartReply read = StartReply::from_json(reply);
    if (!read.success) {
        return Failure{read.error.isEmpty() ? QString::fromLatin1(kFailed) : read.error};
    }
    if (!is_plain_host(read.host) || read.vnc_port == 0) {
        return Failure{QStringLiteral("VNC server address missing or invalid in the reply")};
    }
    return Server{read.host, read.vnc_port};
}

Result<Server> start(const ClientConnection& client, const QString& password) {
    return read_start(call(client, kStart, StartRequest{password}.to_json(), kStartTimeout));
}

void stop(const ClientConnection& client) { (void)call(client, kStop, nullptr, kStopTimeout); }

}  // namespace bc::api::vnc
