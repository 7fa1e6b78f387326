// The rebuild of the per-client lists: how long the UI thread is held when a
// listing arrives.
//
//   bench_tool_lists [--runs 15] [--only dns|commands|apps] [--no-reference] [--long]
//
// --no-reference times ours alone (for a profiler); --long adds a history
// of 5000 commands (its reference alone takes over a minute).
//
// Ours: the window's own tabs on the offscreen platform, the tab on show,
// rebuilt from a reply with _display_dns (1200 entries, 500 rows built),
// _display_commands (200 and 2000 entries) and _display_apps (2000
// entries). The time is that of the call plus the event processing that
// follows it until the window is idle again: the layout, the polish, the
// first paint of the new rows and the deletion of the old ones.
//
// Reference, in the same run and on the same window: the plain rebuild of a
// widget list, the way the Files tab builds its rows: every row of the
// visible list is removed, and rows of the same texts and cell widths, each
// a frame with a layout and one label per cell, are added one by one to the
// list on show.
//
// Reported per case: the median and the longest of the runs, for ours and
// the reference, and the ratio of the medians (reference / ours). The
// reference grows with the square of the rows, so lists of 1000 rows and
// more get one run of it.

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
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
#include "features/apps/apps_tab.h"
#include "features/dns/dns_tab.h"
#include "features/terminal/commands_tab.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "theme.h"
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
    return options;
}

bc::api::dns::DnsListing dns_log(int count) {
    bc::api::dns::DnsListing log;
    for (int i = 0; i < count; ++i) {
        char timestamp[40];
        std::snprintf(timestamp, sizeof timestamp, "2024-05-01 08:%02d:%02d.123456", i / 60 % 60,
                      i % 60);
        log.entries.push_back(
            {timestamp, i % 3 ? "A" : "AAAA", "host-" + std::to_string(i) + ".cdn.example.org"});
    }
    return log;
}

QStringList history(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("sudo apt-get install -y package-%1 && ls -la /var/log").arg(i);
    return out;
}

bc::api::apps::AppList app_list(int count) {
    bc::api::apps::AppList list;
    for (int i = 0; i < count; ++i)
        list.apps.push_back({"Application " + std::to_string(i), "Utilities"});
    return list;
}

// --- the reference: rows added one by one to the list on show ------------

QLabel* cell(const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (width > 0) label->setFixedWidth(width);
    return label;
}

void plain_rebuild(QScrollArea* list, const std::function<void(QVBoxLayout*, QWidget*)>& add_rows) {
    QWidget* content = list->widget();
    auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
    bc::ui::clear_layout(layout);
    add_rows(layout, content);
    layout->addStretch(1);
}

void reference_dns(QScrollArea* list, const bc::api::dns::DnsListing& log) {
    plain_rebuild(list, [&](QVBoxLayout* layout, QWidget* content) {
        auto add = [&](const QString& name, const QString& a, const QString& b, const QString& c) {
            auto* row = new QFrame(content);
            row->setObjectName(name);
            auto* cells = new QHBoxLayout(row);
            cells->setContentsMargins(6, 2, 6, 2);
            cells->setSpacing(0);
            cells->addWidget(cell(a, 180, row));
            cells->addWidget(cell(b, 60, row));
            cells->addWidget(cell(c, 300, row));
            cells->addStretch(1);
            layout->addWidget(row);
        };
        add(QStringLiteral("dnsHeader"), QStringLiteral("Timestamp"), QStringLiteral("Type"),
            QStringLiteral("Domain"));
        const std::size_t shown = std::min<std::size_t>(log.entries.size(), 500);
        for (std::size_t i = 0; i < shown; ++i)
            add(QStringLiteral("plainRow"), bc::api::dns::shown_timestamp(log.entries[i]),
                QString::fromStdString(log.entries[i].query_type),
                QString::fromStdString(log.entries[i].domain));
    });
}

void reference_commands(QScrollArea* list, const QStringList& commands) {
    plain_rebuild(list, [&](QVBoxLayout* layout, QWidget* content) {
        for (qsizetype i = 0; i < commands.size(); ++i) {
            auto* row = new QFrame(content);
            row->setObjectName((i + 1) % 2 == 0 ? QStringLiteral("shadedRow")
                                                : QStringLiteral("plainRow"));
            auto* cells = new QHBoxLayout(row);
            cells->setContentsMargins(6, 2, 6, 2);
            cells->setSpacing(10);
            QLabel* number = cell(QStringLiteral("%1.").arg(i + 1), 40, row);
            number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells->addWidget(number);
            cells->addWidget(cell(commands[i], 0, row), 1);
            layout->addWidget(row);
        }
    });
}

void reference_apps(QScrollArea* list, const bc::api::apps::AppList& apps) {
    plain_rebuild(list, [&](QVBoxLayout* layout, QWidget* content) {
        for (const auto& app : apps.apps) {
            auto* row = new QFrame(content);
            row->setObjectName(QStringLiteral("plainRow"));
            auto* cells = new QHBoxLayout(row);
            cells->setContentsMargins(6, 2, 6, 2);
            cells->addWidget(cell(bc::api::apps::shown_name(app), 0, row));
            cells->addStretch(1);
            cells->addWidget(cell(QString::fromStdString(app.category), 0, row));
            layout->addWidget(row);
        }
    });
}

// A plain scroll list beside the tab's own, on the same page.
QScrollArea* reference_list(QWidget* page) {
    auto* list = new QScrollArea(page);
    list->setProperty("rowList", true);
    list->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("rowListContent"));
    new QVBoxLayout(content);
    list->setWidget(content);
    page->layout()->addWidget(list);
    return list;
}

void report(const char* what, const Figures& ours, const std::optional<Figures>& reference) {
    std::printf("%-30s ours %7.1f ms (longest %7.1f)", what, ours.median, ours.longest);
    if (reference)
        std::printf("   reference %8.1f ms (longest %8.1f)   ratio %.1f", reference->median,
                    reference->longest, reference->median / ours.median);
    std::printf("\n");
    std::fflush(stdout);
}

bool g_reference = true;
bool g_long = false;

// The reference grows with the square of the rows: lists of a thousand rows
// and more get one run of it (ours still gets every run).
int reference_runs(int runs, int rows) { return rows >= 1000 ? 1 : runs; }

template <typename Ours, typename Reference>
void measure(const char* what, int runs, int rows, QScrollArea* ours_list,
             QScrollArea* reference_list, Ours ours, Reference reference) {
    std::vector<double> ours_ms, reference_ms;
    const int with_reference = g_reference ? reference_runs(runs, rows) : 0;
    for (int i = 0; i < runs; ++i) {
        // Each side on show alone, as a tab's list is.
        reference_list->hide();
        ours_list->show();
        settle();
        ours_ms.push_back(timed_ms(ours));
        if (i >= with_reference) continue;
        ours_list->hide();
        reference_list->show();
        settle();
        reference_ms.push_back(timed_ms(reference));
    }
    ours_list->show();
    reference_list->hide();
    report(what, figures(ours_ms),
           reference_ms.empty() ? std::nullopt : std::optional<Figures>(figures(reference_ms)));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (arg == "--only" && i + 1 < argc) only = argv[++i];
        if (arg == "--no-reference") g_reference = false;
        if (arg == "--long") g_long = true;
    }
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);

    bc::ui::BrindlecoveAdmin window(std::make_shared<bc::net::AgentTransport>(), quiet_window());
    window.show();
    settle();

    auto& dns = *window.findChild<bc::ui::DnsTab*>();
    auto& commands = *window.findChild<bc::ui::CommandsTab*>();
    auto& apps = *window.findChild<bc::ui::AppsTab*>();

    std::printf("%d runs each, Qt %s, platform %s\n", runs, qVersion(),
                qPrintable(QGuiApplication::platformName()));

    if (wanted("dns")) {
        window.select_tab(QStringLiteral("🌐 DNS History"));
        QScrollArea* reference = reference_list(window.tab(QStringLiteral("🌐 DNS History")));
        const bc::api::dns::DnsListing log = dns_log(1200);
        measure(
            "DNS, 1200 entries (500 rows)", runs, 500, dns.dns_frame(), reference,
            [&] { dns._display_dns(log); }, [&] { reference_dns(reference, log); });
    }
    if (wanted("commands")) {
        window.select_tab(QStringLiteral("📜 Commands"));
        QScrollArea* reference = reference_list(window.tab(QStringLiteral("📜 Commands")));
        std::vector<int> counts = {200, 2000};
        if (g_long) counts.push_back(5000);
        for (int count : counts) {
            const QStringList entries = history(count);
            const std::string what = "Commands, " + std::to_string(count) + " entries";
            measure(
                what.c_str(), runs, count, commands.commands_frame(), reference,
                [&] { commands._display_commands(entries); },
                [&] { reference_commands(reference, entries); });
        }
    }
    if (wanted("apps")) {
        window.select_tab(QStringLiteral("📦 Apps"));
        QScrollArea* reference = reference_list(window.tab(QStringLiteral("📦 Apps")));
        const bc::api::apps::AppList list = app_list(2000);
        measure(
            "Apps, 2000 entries", runs, 2000, apps.apps_frame(), reference,
            [&] { apps._display_apps(list); }, [&] { reference_apps(reference, list); });
    }
    return 0;
}
