// The redraw of the "🚨 USB Alerts" tab's table: how long the UI thread is
// held each time the tab redraws (every 3 s, whether it is on show or not)
// with many unacknowledged events in the fleet list.
//
//   bench_usb_table [--runs 9] [--long]
//
// --long adds a list of 5000 alerts (its reference alone takes minutes).
//
// Ours: the window's own tab, on show, redrawn with _refresh_usb_alerts_tab
// from a fleet list read by one poll cycle from a fake agent on loopback;
// each alert row is one TextRow. The time is that of the call plus the
// event processing that follows it until the window is idle again: the
// layout, the polish, the first paint and the deletion of the old rows.
//
// Reference, in the same run and on the same page: the plain rebuild of the
// same table, every widget of the list removed and, for the header and each
// alert, a frame with a layout and a label per cell (the cells' texts,
// widths, fonts and colours as in the tab) added to the list on show.
//
// Reported per size: the median and the longest of the runs, for ours and
// the reference, and the ratio of the medians (reference / ours). The
// reference grows with the square of the rows, so lists of 1000 rows and
// more get one run of it.

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "console_application.h"
#include "features/usb/usb_monitor.h"
#include "features/usb/usb_tab.h"
#include "fixtures/fake_agent.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "theme.h"
#include "usb/alert_rules.h"
#include "util/printable.h"
#include "widgets/layouts.h"
#include "widgets/row_list.h"

namespace {

using bench::Figures;
using bench::figures;
using bench::settle;
using bench::timed_ms;

bc::ui::WindowOptions quiet_window() {
    bc::ui::WindowOptions options;
    options.discovery_port = 0;
    options.usb_poll_interval_ms = 0;  // the bench runs the one cycle
    return options;
}

bc::Json pending_alerts(int count) {
    bc::Json list = bc::Json::array();
    for (int i = 0; i < count; ++i) {
        char timestamp[40];
        std::snprintf(timestamp, sizeof timestamp, "2024-05-01 %02d:%02d:%02d.123456",
                      i / 3600 % 24, i / 60 % 60, i % 60);
        bc::Json alert = {{"timestamp", timestamp},
                          {"action", i % 3 ? "add" : "remove"},
                          {"vendor_name", "SanDisk Corporation"},
                          {"product_name", "Cruzer Blade " + std::to_string(i)},
                          {"vendor_id", "0781"},
                          {"product_id", "5567"}};
        if (i % 4 == 0) alert["acknowledged"] = 0;
        list.push_back(std::move(alert));
    }
    return list;
}

// --- the reference: a frame with a label per cell, added one by one ------

QLabel* cell(const QString& text, int width, bool bold, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bc::ui::style_label(label, 12, bold, colour);
    return label;
}

void reference_table(QScrollArea* list, const std::vector<bc::usb::UsbAlert>& alerts) {
    QWidget* content = list->widget();
    auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
    bc::ui::clear_layout(layout);
    layout->setSpacing(1);
    auto add_row = [&](const char* name, const QStringList& texts, int action_colour_row) {
        auto* row = new QFrame(content);
        row->setObjectName(QString::fromLatin1(name));
        auto* cells = new QHBoxLayout(row);
        cells->setContentsMargins(6, 2, 6, 2);
        cells->setSpacing(4);
        for (int c = 0; c < texts.size(); ++c) {
            const bool bold = action_colour_row < 0 || c == 1 || c == 3;
            QString colour =
                action_colour_row < 0 ? QStringLiteral("#FFFFFF") : QStringLiteral("text");
            if (c == 3 && action_colour_row >= 0)
                colour = action_colour_row ? QStringLiteral("success") : QStringLiteral("danger");
            cells->addWidget(cell(texts[c], bc::usb::kColumns[c].tab_width, bold, colour, row));
        }
        cells->addStretch(1);
        row->setFixedHeight(30);
        layout->addWidget(row);
    };
    QStringList titles;
    for (const bc::usb::Column& column : bc::usb::kColumns)
        titles << QString::fromUtf8(column.title);
    add_row("usbTableHeader", titles, -1);
    int position = 0;
    for (const bc::usb::UsbAlert& alert : alerts) {
        const bc::usb::AlertRow r = bc::usb::alert_row(alert, position++, bc::usb::Table::Tab);
        add_row("usbAlertRow",
                {bc::printable(r.time), bc::printable(r.pc_name), bc::printable(r.ip_address),
                 r.action, bc::printable(r.device), bc::printable(r.vid_pid)},
                r.insert ? 1 : 0);
    }
    layout->addStretch(1);
}

QScrollArea* reference_list(QWidget* page) {
    auto* list = new QScrollArea(page);
    list->setWidgetResizable(true);
    auto* content = new QWidget;
    new QVBoxLayout(content);
    list->setWidget(content);
    page->layout()->addWidget(list);
    return list;
}

void report(const std::string& what, const Figures& ours, const std::optional<Figures>& reference) {
    std::printf("%-22s ours %8.1f ms (longest %8.1f)", what.c_str(), ours.median, ours.longest);
    if (reference)
        std::printf("   reference %9.1f ms (longest %9.1f)   ratio %.1f", reference->median,
                    reference->longest, reference->median / ours.median);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    bool long_list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (arg == "--long") long_list = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);

    bc::ui::BrindlecoveAdmin window(std::make_shared<bc::net::AgentTransport>(), quiet_window());
    window.show();
    window.select_tab(QStringLiteral("🚨 USB Alerts"));
    settle();
    auto& monitor = *window.findChild<bc::ui::UsbMonitor*>();
    auto& tab = *window.findChild<bc::ui::UsbTab*>();
    QWidget* page = window.tab(QStringLiteral("🚨 USB Alerts"));
    QScrollArea* reference = reference_list(page);

    bc::test::FakeAgent agent("127.0.0.2");
    agent.set_hostname("lab-pc-0123456789ABC");
    auto client = std::make_shared<bc::ClientConnection>(window.workspace().transport(),
                                                         agent.qhost(), agent.port());
    client->connected = true;
    client->set_hostname(QStringLiteral("lab-pc-0123456789ABC"));
    window.workspace().add(client);

    std::printf("%d runs each, Qt %s, platform %s\n", runs, qVersion(),
                qPrintable(QGuiApplication::platformName()));
    std::vector<int> counts = {200, 1000};
    if (long_list) counts.push_back(5000);
    for (int count : counts) {
        agent.reply(
            "GET", "/api/usb/alerts",
            bc::test::AgentReply::json({{"success", true}, {"alerts", pending_alerts(count)}}));
        monitor._poll_all_clients_usb();
        settle();
        const auto alerts = monitor.global_usb_alerts();
        if (int(alerts->size()) != count) {
            std::fprintf(stderr, "bench_usb_table: the cycle read %zu alerts, not %d\n",
                         alerts->size(), count);
            return 1;
        }
        std::vector<double> ours_ms, reference_ms;
        const int reference_runs = count >= 1000 ? 1 : runs;
        for (int i = 0; i < runs; ++i) {
            reference->hide();
            tab.usb_frame()->show();
            settle();
            ours_ms.push_back(timed_ms([&] { tab._refresh_usb_alerts_tab(); }));
            if (i >= reference_runs) continue;
            tab.usb_frame()->hide();
            reference->show();
            settle();
            reference_ms.push_back(timed_ms([&] { reference_table(reference, *alerts); }));
        }
        tab.usb_frame()->show();
        reference->hide();
        report(std::to_string(count) + " alerts", figures(ours_ms), figures(reference_ms));
    }
    return 0;
}
