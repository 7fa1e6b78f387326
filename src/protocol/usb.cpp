#include "protocol/usb.h"

#include <algorithm>
#include <climits>
#include <string>

namespace bc::protocol::usb {
namespace {

std::optional<long long> read_acknowledged(const Json& alert) {
    if (!alert.is_object()) return std::nullopt;
    const auto it = alert.find("acknowledged");
    if (it == alert.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto value = it->get<unsigned long long>();
            return value > static_cast<unsigned long long>(LLONG_MAX)
                       ? LLONG_MAX
                       : static_cast<long long>(value);
        }
        return it->get<long long>();
    }
    if (it->is_number_float()) {
        // Only an exact 0 counts as pending; any other number as done.
        const double value = it->get<double>();
        return value == 0.0 ? 0 : 1;
    }
    return std::nullopt;
}

// The field as shown_text() gives it, cut to kMaxTextLength characters
// (code points, so a surrogate pair is never split). A text is converted
// only as far as it can be shown: no character is longer than 4 UTF-8 bytes.
QString bounded_text(const Json& alert, const char* key) {
    QString text;
    const auto it = alert.is_object() ? alert.find(key) : alert.end();
    if (alert.is_object() && it != alert.end() && it->is_string()) {
        const std::string& value = it->get_ref<const std::string&>();
        const std::size_t most = 4u * static_cast<std::size_t>(kMaxTextLength);
        text =
            QString::fromUtf8(value.data(), static_cast<qsizetype>(std::min(value.size(), most)));
    } else {
        text = shown_text(alert, key);
    }
    qsizetype end = 0;
    for (int count = 0; count < kMaxTextLength && end < text.size(); ++count) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    text.truncate(end);
    return text;
}

void put_text(Json& out, const char* key, const QString& value) { out[key] = value.toStdString(); }

}  // namespace

Json UsbAlert::to_json() const {
    Json out = Json::object();
    put_text(out, "timestamp", timestamp);
    put_text(out, "action", action);
    put_text(out, "vendor_name", vendor_name);
    put_text(out, "product_name", product_name);
    put_text(out, "vendor_id", vendor_id);
    put_text(out, "product_id", product_id);
    if (serial) put_text(out, "serial", *serial);
    if (acknowledged) out["acknowledged"] = *acknowledged;
    if (!client_host.isEmpty()) put_text(out, "client_host", client_host);
    if (!client_hostname.isEmpty()) put_text(out, "client_hostname", client_hostname);
    return out;
}

UsbAlert UsbAlert::from_json(const Json& alert) {
    UsbAlert out;
    out.timestamp = bounded_text(alert, "timestamp");
    out.action = bounded_text(alert, "action");
    out.vendor_name = bounded_text(alert, "vendor_name");
    out.product_name = bounded_text(alert, "product_name");
    out.vendor_id = bounded_text(alert, "vendor_id");
    out.product_id = bounded_text(alert, "product_id");
    if (alert.is_object() && alert.contains("serial")) out.serial = bounded_text(alert, "serial");
    out.acknowledged = read_acknowledged(alert);
    out.client_host = bounded_text(alert, "client_host");
    out.client_hostname = bounded_text(alert, "client_hostname");
    return out;
}

Json AlertsReply::to_json() const {
    Json list = Json::array();
    for (const UsbAlert& alert : alerts) list.push_back(alert.to_json());
    return Json{{"success", ok},
                {"alerts", std::move(list)},
                {"count", static_cast<long long>(alerts.size())}};
}

AlertsReply AlertsReply::from_json(const Json& reply) {
    AlertsReply out;
    out.ok = succeeded(reply);
    if (!reply.is_object()) return out;
    if (!reply.contains("alerts")) return out;
    const Json& list = reply["alerts"];
    if (!list.is_array()) return out;
    out.alerts.reserve(list.size());
    // An element that is not an object carries no event and is left out.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object()) out.alerts.push_back(UsbAlert::from_json(list[i]));
    return out;
}

Json AcknowledgeReply::to_json() const {
    return Json{{"success", true}, {"acknowledged", acknowledged}};
}

AcknowledgeReply AcknowledgeReply::from_json(const Json& reply) {
    return AcknowledgeReply{field(reply, "acknowledged", 0LL)};
}

}  // namespace bc::protocol::usb
