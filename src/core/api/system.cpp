#include "api/system.h"

#include "net/client_connection.h"

namespace bc::api::system {
namespace {

// false when the figure is present but not a number.
bool read_figure(const Json& reply, const char* key, double& out) {
    const auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return true;  // missing: stays 0
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

}  // namespace

LiveReading read_live(const Json& reply) {
    LiveReading reading;
    reading.ok = succeeded(reply);
    if (!reading.ok) return reading;
    struct Figure {
        const char* key;
        double& value;
    };
    const Figure figures[] = {{"cpu_percent", reading.sample.cpu},
                              {"memory_percent", reading.sample.memory},
                              {"disk_percent", reading.sample.disk}};
    for (const Figure& figure : figures) {
        if (!read_figure(reply, figure.key, figure.value)) {
            reading.invalid = QStringLiteral("%1 is not a number: %2")
                                  .arg(QLatin1String(figure.key), shown_text(reply, figure.key));
            reading.sample = {};
            return reading;
        }
    }
    return reading;
}

double info_percent(const Json& reply, const char* key) {
    if (!reply.is_object()) return 0.0;
    const auto it = reply.find(key);
    return it == reply.end() ? 0.0 : field(*it, "percent", 0.0);
}

QString uptime_text(const Json& reply) {
    if (!reply.is_object()) return QStringLiteral("N/A");
    const auto it = reply.find("uptime");
    if (it == reply.end() || it->is_null()) return QStringLiteral("N/A");
    return shown_text(reply, "uptime");
}

LiveReading live(const ClientConnection& client) {
    return read_live(call(client, kLive, nullptr, kTimeout));
}

Result<Json> info(const ClientConnection& client) {
    Json reply = call(client, kInfo, nullptr, kTimeout);
    if (!succeeded(reply)) return Failure{error_text(reply)};
    return reply;
}

}  // namespace bc::api::system
