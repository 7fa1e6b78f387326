#include "usb/alert_rules.h"

#include <QByteArray>
#include <algorithm>
#include <string>
#include <utility>

namespace bc::usb {

Merged merge(const std::vector<ClientReport>& reports) {
    Merged out;
    for (const ClientReport& report : reports) {
        for (UsbAlert alert : report.alerts) {
            alert.client_host = report.host;
            alert.client_hostname = report.hostname;
            if (!out.first) out.first = alert;
            out.fleet.push_back(std::move(alert));
        }
    }
    out.total = static_cast<int>(out.fleet.size());
    sort_fleet(out.fleet);
    return out;
}

void sort_fleet(std::vector<UsbAlert>& alerts) {
    // UTF-8 bytes order like code points, so the keys compare as texts do.
    std::vector<std::pair<std::string, UsbAlert>> keyed;
    keyed.reserve(alerts.size());
    for (UsbAlert& alert : alerts) {
        std::string key = alert.timestamp.toStdString();
        keyed.emplace_back(std::move(key), std::move(alert));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    alerts.clear();
    for (auto& entry : keyed) alerts.push_back(std::move(entry.second));
}

bool notification_due(double now, double last_shown) {
    return now - last_shown >= kNotifyEverySeconds;
}

QString stats_text(int clients, int alerts) {
    return QStringLiteral("Monitoring %1 clients | %2 alerts").arg(clients).arg(alerts);
}

QString panel_stats_text(int clients, int alerts) {
    return QStringLiteral("Monitoring %1 clients | Total Alerts: %2").arg(clients).arg(alerts);
}

QString popup_heading(int count) {
    return QStringLiteral("⚠️ %1 New USB Event(s) Detected!").arg(count);
}

QString popup_client_line(const UsbAlert& alert) {
    const QString name =
        alert.client_hostname.isEmpty() ? QStringLiteral("Unknown") : alert.client_hostname;
    return QStringLiteral("%1 (%2)").arg(name, alert.client_host);
}

QString popup_device_line(const UsbAlert& alert) {
    return QStringLiteral("%1: %2 %3")
        .arg(alert.action.toUpper(), alert.vendor_name, alert.product_name);
}

QString first_characters(const QString& text, int n) {
    qsizetype end = 0;
    for (int count = 0; count < n && end < text.size(); ++count) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

AlertRow alert_row(const UsbAlert& alert, int position, Table table) {
    const bool tab = table == Table::Tab;
    AlertRow row;
    row.time = first_characters(alert.timestamp, 19);
    const QString name =
        alert.client_hostname.isEmpty() ? QStringLiteral("N/A") : alert.client_hostname;
    row.pc_name = first_characters(name, tab ? 18 : 15);
    row.ip_address = alert.client_host.isEmpty() ? QStringLiteral("N/A") : alert.client_host;
    row.insert = alert.action == QLatin1String("add");
    row.action = row.insert ? QStringLiteral("🔌 INSERT") : QStringLiteral("⏏️ REMOVE");
    row.device =
        first_characters(alert.vendor_name + QLatin1Char(' ') + alert.product_name, tab ? 28 : 25);
    row.vid_pid = alert.vendor_id + QLatin1Char(':') + alert.product_id;
    if (alert.acknowledged && *alert.acknowledged == 0)
        row.fill = RowFill::Pending;
    else
        row.fill = position % 2 == 0 ? RowFill::Even : RowFill::Odd;
    return row;
}

}  // namespace bc::usb
