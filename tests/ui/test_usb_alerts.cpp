// The USB alert monitor in a window against fake agents: the tab and its
// table, the merge order and the pop-up with its 30-second rule (an
// injected clock), the alerts panels, acknowledging, and the polling
// thread, which must end cleanly with its window.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "console_application.h"
#include "features/usb/usb_alerts_panel.h"
#include "features/usb/usb_monitor.h"
#include "features/usb/usb_popup.h"
#include "features/usb/usb_tab.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "theme.h"
#include "util/workers.h"
#include "widgets/row_list.h"
#include "widgets/text_row.h"

using bc::ClientPtr;
using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::ui::BrindlecoveAdmin;
using bc::ui::TextRow;
using bc::ui::UsbAlertsPanel;
using bc::ui::UsbMonitor;
using bc::ui::UsbPopup;
using bc::ui::UsbTab;
using namespace std::chrono_literals;

namespace {

// An agent that lists its pending USB events until they are acknowledged.
class UsbAgent {
  public:
    explicit UsbAgent(const std::string& host, const std::string& hostname = "lab") : agent(host) {
        agent.set_hostname(hostname);
        agent.on("GET", "/api/usb/alerts", [this](const bc::test::LoggedRequest&) {
            std::lock_guard lock(mutex_);
            if (!answering_) return AgentReply::json({{"success", false}, {"error", "busy"}});
            return AgentReply::json({{"success", true}, {"alerts", pending_}}).after(delay_);
        });
        agent.on("POST", "/api/usb/acknowledge", [this](const bc::test::LoggedRequest&) {
            std::lock_guard lock(mutex_);
            pending_ = Json::array();
            return AgentReply::json({{"success", true}});
        });
    }
    void add(const char* timestamp, const char* action, const char* product, Json extra = {}) {
        Json alert = {{"timestamp", timestamp},  {"action", action},    {"vendor_name", "Acme"},
                      {"product_name", product}, {"vendor_id", "0781"}, {"product_id", "5567"}};
        if (extra.is_object())
            for (auto& [k, v] : extra.items()) alert[k] = v;
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(alert));
    }
    void set_answering(bool on) {
        std::lock_guard lock(mutex_);
        answering_ = on;
    }
    void set_delay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    std::size_t polls() const { return agent.requests("/api/usb/alerts").size(); }
    std::size_t acknowledges() const { return agent.requests("/api/usb/acknowledge").size(); }

  private:
    std::mutex mutex_;
    Json pending_ = Json::array();
    bool answering_ = true;
    std::chrono::milliseconds delay_{0};

  public:
    // Last, so that it stops serving before the state its handlers read goes.
    FakeAgent agent;
};

ClientPtr client_of(const UsbAgent& usb, bool connected = true) {
    auto client = std::make_shared<bc::ClientConnection>(bc::test::transport(), usb.agent.qhost(),
                                                         usb.agent.port());
    client->connected = connected;
    client->set_hostname(QString::fromStdString(usb.agent.hostname()));
    return client;
}

bc::ui::WindowOptions without_polling() {
    bc::ui::WindowOptions options = bc::test::quiet_window();
    options.usb_poll_interval_ms = 0;  // the test runs the cycles
    return options;
}

// The rows of a table as text, cells joined with " | ".
QStringList rows(QVBoxLayout* layout) {
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w || w->isHidden()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            out << label->text();
        } else if (auto* row = qobject_cast<TextRow*>(w)) {
            out << row->texts().join(QStringLiteral(" | "));
        }
    }
    return out;
}

// The table's rows of that object name: "usbTableHeader" or "usbAlertRow".
QList<TextRow*> table_rows(QVBoxLayout* layout, const char* name = "usbAlertRow") {
    QList<TextRow*> out;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<TextRow*>(layout->itemAt(i)->widget()))
            if (row->objectName() == QLatin1String(name)) out << row;
    return out;
}

QList<UsbAlertsPanel*> open_panels() {
    QList<UsbAlertsPanel*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<UsbAlertsPanel*>(w); panel && panel->isVisible())
            out << panel;
    return out;
}

QList<UsbPopup*> open_popups() {
    QList<UsbPopup*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<UsbPopup*>(w); popup && popup->isVisible()) out << popup;
    return out;
}

QColor text_colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

}  // namespace

class TestUsbAlerts : public QObject {
    Q_OBJECT

    std::unique_ptr<BrindlecoveAdmin> window;
    UsbMonitor* monitor = nullptr;
    UsbTab* tab = nullptr;
    double now = 1000.0;

    void make(bc::ui::WindowOptions options = without_polling()) {
        window = bc::test::make_window(std::move(options));
        monitor = &bc::test::feature<UsbMonitor>(*window);
        tab = &bc::test::feature<UsbTab>(*window);
        monitor->clock = [this] { return now; };
    }
    // A cycle on the UI thread, then the pop-up it posted.
    void cycle() {
        monitor->_poll_all_clients_usb();
        QCoreApplication::processEvents();
    }
    static void settle() {
        QVERIFY(bc::wait_for_workers(20000));
        QCoreApplication::processEvents();
    }

  private Q_SLOTS:
    void init() { now = 1000.0; }
    void cleanup() {
        settle();
        window.reset();  // its pop-ups and panels go with it
        QVERIFY(open_panels().isEmpty() && open_popups().isEmpty());
        BC_VERIFY_LOOPBACK_ONLY();
    }

    // No connected clients: the empty count, the all-secure line, and no
    // pop-up however many cycles run.
    void tab_without_clients() {
        make();
        QCOMPARE(window->tab(QStringLiteral("🚨 USB Alerts")), tab->usb_frame()->parentWidget());
        QStringList labels;
        for (QLabel* label : window->tab(QStringLiteral("🚨 USB Alerts"))->findChildren<QLabel*>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("🚨 USB Security Monitor - All Clients")));
        QCOMPARE(tab->usb_stats_label()->text(), QStringLiteral("Monitoring 0 clients | 0 alerts"));
        QCOMPARE(tab->usb_auto_refresh_label()->text(), QStringLiteral("⏱️ Auto-refresh: 3s"));
        QCOMPARE(text_colour(tab->usb_auto_refresh_label()),
                 bc::ui::color(QStringLiteral("text_secondary")));
        QCOMPARE(text_colour(tab->usb_stats_label()), QColor(Qt::white));
        QCOMPARE(
            rows(tab->usb_layout()),
            QStringList{QStringLiteral("✅ No unacknowledged USB events - All clients secure")});
        // The table's frame on "surface".
        window->select_tab(QStringLiteral("🚨 USB Alerts"));
        QTest::qWait(50);
        const QImage frame = tab->usb_frame()->grab().toImage();
        QCOMPARE(frame.pixelColor(frame.width() / 2, frame.height() - 5),
                 bc::ui::color(QStringLiteral("surface")));
        window->select_tab(QStringLiteral("📊 Overview"));
        QStringList buttons;
        for (QPushButton* b :
             window->tab(QStringLiteral("🚨 USB Alerts"))->findChildren<QPushButton*>())
            buttons << b->text() + QLatin1Char('=') + b->property("tone").toString();
        QCOMPARE(buttons,
                 (QStringList{"🔄 Refresh Now=primary", "✓ Acknowledge All Clients=update"}));
        // The redraw timer runs every 3000 ms from the tab's construction.
        QVERIFY(tab->redraw_timer() && tab->redraw_timer()->isActive());
        QCOMPARE(tab->redraw_timer()->interval(), 3000);

        FakeAgent off("127.0.0.2");
        window->workspace().add(
            std::make_shared<bc::ClientConnection>(bc::test::transport(), off.qhost(), off.port()));
        for (int i = 0; i < 3; ++i) cycle();
        QCOMPARE(monitor->popups_shown(), 0);
        QCOMPARE(off.request_count(), 0u);  // not connected: not asked
        QVERIFY(monitor->global_usb_alerts()->empty());
    }

    // One client with 2 events and another with 3: five alerts, newest
    // first; the pop-up counts 5 and names the first client's first alert.
    void merge_order_and_popup() {
        make();
        UsbAgent lab01("127.0.0.2", "lab-01"), lab02("127.0.0.3", "lab-02"),
            off("127.0.0.4", "off");
        lab01.add("2024-05-01 09:00:00", "add", "First");
        lab01.add("2024-05-01 11:00:00", "remove", "Second");
        lab02.add("2024-05-01 10:00:00", "add", "Third");
        lab02.add("2024-05-01 12:00:00", "add", "Fourth", {{"acknowledged", 0}});
        lab02.add("2024-05-01 08:00:00", "eject", "Fifth");
        off.add("2024-05-01 13:00:00", "add", "Never");
        window->workspace().add(client_of(lab01));
        window->workspace().add(client_of(off, false));
        window->workspace().add(client_of(lab02));
        window->move(200, 100);

        cycle();
        QCOMPARE(off.polls(), 0u);
        tab->_refresh_usb_alerts_tab();
        QCOMPARE(tab->usb_stats_label()->text(), QStringLiteral("Monitoring 2 clients | 5 alerts"));
        QCOMPARE(
            rows(tab->usb_layout()),
            (QStringList{
                "Time | PC Name | IP Address | Action | Device | VID:PID",
                "2024-05-01 12:00:00 | lab-02 | 127.0.0.3 | 🔌 INSERT | Acme Fourth | 0781:5567",
                "2024-05-01 11:00:00 | lab-01 | 127.0.0.2 | ⏏️ REMOVE | Acme Second | "
                "0781:5567",
                "2024-05-01 10:00:00 | lab-02 | 127.0.0.3 | 🔌 INSERT | Acme Third | 0781:5567",
                "2024-05-01 09:00:00 | lab-01 | 127.0.0.2 | 🔌 INSERT | Acme First | 0781:5567",
                "2024-05-01 08:00:00 | lab-02 | 127.0.0.3 | ⏏️ REMOVE | Acme Fifth | "
                "0781:5567"}));

        QTRY_COMPARE(monitor->popups_shown(), 1);
        UsbPopup* popup = monitor->popup();
        QVERIFY(popup && popup->isVisible());
        QCOMPARE(popup->windowTitle(), QStringLiteral("USB Alert"));
        QCOMPARE(popup->heading()->text(), QStringLiteral("⚠️ 5 New USB Event(s) Detected!"));
        QCOMPARE(popup->client_line()->text(), QStringLiteral("lab-01 (127.0.0.2)"));
        QCOMPARE(popup->device_line()->text(), QStringLiteral("ADD: Acme First"));
        QCOMPARE(popup->size(), QSize(400, 150));
        const QRect main = window->geometry();
        QCOMPARE(popup->pos(), QPoint(main.x() + main.width() - 420, main.y() + 50));
        QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(popup->windowModality(), Qt::NonModal);
        QCOMPARE(popup->lifetime_timer()->interval(), 10000);
        QVERIFY(popup->lifetime_timer()->isActive() && popup->lifetime_timer()->isSingleShot());
        QCOMPARE(popup->view_button()->text(), QStringLiteral("View Alerts"));
        QCOMPARE(popup->dismiss_button()->text(), QStringLiteral("Dismiss"));
        QVERIFY(popup->view_button()->x() < popup->dismiss_button()->x());

        // Each client's own alerts hang on its controller.
        auto* c1 = window->workspace().controller(client_of(lab01)->key());
        auto* c2 = window->workspace().controller(client_of(lab02)->key());
        QCOMPARE(c1->usb_alerts().size(), 2u);
        QCOMPARE(c2->usb_alerts().size(), 3u);
        QCOMPARE(c2->usb_alerts()[0].client_hostname, QStringLiteral("lab-02"));
        QVERIFY(window->workspace().controller(client_of(off)->key())->usb_alerts().empty());
    }

    // Colours of the table: INSERT green, anything else a red REMOVE;
    // pending rows on "#FEF3C7", the rest alternating.
    void table_colours_and_highlight() {
        make();
        UsbAgent lab("127.0.0.2", "lab-pc-0123456789ABC");  // 20 characters
        lab.add("2024-05-01 12:00:00.999", "add", "a", {{"acknowledged", 0}});
        lab.add("2024-05-01 11:00:00", "remove", "b");
        lab.add("2024-05-01 10:00:00", "add", "c", {{"acknowledged", false}});
        lab.add("2024-05-01 09:00:00", "add", "d", {{"acknowledged", 1}});
        lab.add("2024-05-01 08:00:00", "change", "e");
        window->workspace().add(client_of(lab));
        cycle();
        tab->_refresh_usb_alerts_tab();
        const QList<TextRow*> frames = table_rows(tab->usb_layout());
        QCOMPARE(frames.size(), 5);
        QStringList fills;
        for (TextRow* f : frames) fills << f->property("fill").toString();
        QCOMPARE(fills, (QStringList{"pending", "odd", "pending", "odd", "even"}));
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QWidget#usbAlertRow[fill=\"pending\"] { background: #FEF3C7; }")));
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QWidget#usbAlertRow[fill=\"even\"] { background: ") +
            bc::ui::COLORS.value(QStringLiteral("tile_bg"))));
        QVERIFY(
            bc::ui::style_sheet().contains(QStringLiteral("QWidget#usbTableHeader { background: ") +
                                           bc::ui::COLORS.value(QStringLiteral("primary"))));
        QStringList actions;
        for (TextRow* f : frames) {
            const bc::ui::TextCell& action = f->cells().at(3);
            actions << action.text;
            QCOMPARE(action.color.value(),
                     bc::ui::color(action.text.contains(QStringLiteral("INSERT"))
                                       ? QStringLiteral("success")
                                       : QStringLiteral("danger")));
            QVERIFY(action.font->bold());
            QCOMPARE(f->height(), 30);
            // One widget per row, whatever its cells: the tab redraws every
            // 3 s, also a list of thousands of alerts.
            QVERIFY(f->findChildren<QWidget*>().isEmpty());
        }
        QCOMPARE(actions, (QStringList{"🔌 INSERT", "⏏️ REMOVE", "🔌 INSERT", "🔌 INSERT",
                                       "⏏️ REMOVE"}));
        const bc::ui::TextCell& name = frames[0]->cells().at(1);
        QCOMPARE(name.text, QStringLiteral("lab-pc-0123456789A"));  // 18 in the tab
        QVERIFY(name.font->bold());
        QCOMPARE(name.width, 130);
        QCOMPARE(frames[0]->cells().at(0).text, QStringLiteral("2024-05-01 12:00:00"));
        QVERIFY(!frames[0]->cells().at(0).font->bold());
        QCOMPARE(tab->usb_layout()->spacing(), 1);
        // The header: white titles, bold in the tab, 30 px like the rows.
        const QList<TextRow*> header = table_rows(tab->usb_layout(), "usbTableHeader");
        QCOMPARE(header.size(), 1);
        QCOMPARE(header[0]->height(), 30);
        for (const bc::ui::TextCell& title : header[0]->cells()) {
            QCOMPARE(title.color.value(), QColor(Qt::white));
            QVERIFY(title.font->bold());
        }

        // The same list in a panel: 15 characters, regular titles.
        UsbAlertsPanel* panel = monitor->_show_usb_alerts_panel();
        const QList<TextRow*> panel_rows = table_rows(panel->list_layout());
        QCOMPARE(panel_rows.size(), 5);
        const bc::ui::TextCell& panel_name = panel_rows[0]->cells().at(1);
        QCOMPARE(panel_name.text, QStringLiteral("lab-pc-01234567"));
        QVERIFY(!panel_name.font->bold());
        QCOMPARE(panel_name.width, 120);
        QVERIFY(!panel_rows[0]->cells().at(3).font->bold());
        for (const bc::ui::TextCell& title :
             table_rows(panel->list_layout(), "usbTableHeader").at(0)->cells()) {
            QCOMPARE(title.color.value(), QColor(Qt::white));
            QVERIFY(!title.font->bold());
        }
        QCOMPARE(panel->list_layout()->spacing(), 0);
    }

    // Events that stay pending give a pop-up at the first cycle and then at
    // each first cycle 30 s or more after the previous one; acknowledging
    // stops them.
    void popup_thirty_second_rule() {
        make();
        UsbAgent lab("127.0.0.2", "lab-01");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        window->workspace().add(client_of(lab));
        struct Step {
            double at;
            int popups;
        };
        const Step steps[] = {{1000.0, 1}, {1010.0, 1}, {1029.9, 1}, {1030.0, 2},
                              {1045.0, 2}, {1059.0, 2}, {1061.0, 3}};
        for (const Step& step : steps) {
            now = step.at;
            cycle();
            QCOMPARE(monitor->popups_shown(), step.popups);
        }
        QCOMPARE(monitor->last_notification_time(), 1061.0);

        // "✓ Acknowledge All Clients": on a worker, then a cycle.
        for (QPushButton* b :
             window->tab(QStringLiteral("🚨 USB Alerts"))->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("✓ Acknowledge All Clients")) b->click();
        QTRY_COMPARE(lab.acknowledges(), 1u);
        settle();
        QVERIFY(monitor->global_usb_alerts()->empty());
        now = 2000.0;
        cycle();
        QCOMPARE(monitor->popups_shown(), 3);
    }

    void popup_buttons() {
        make();
        UsbAgent lab("127.0.0.2", "lab-01");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        window->workspace().add(client_of(lab));
        cycle();
        QTRY_VERIFY(monitor->popup());
        QPointer<UsbPopup> first = monitor->popup();
        first->dismiss_button()->click();
        QTRY_VERIFY(first.isNull());
        QVERIFY(open_popups().isEmpty());
        QVERIFY(open_panels().isEmpty());

        // "View Alerts" closes the pop-up and opens a panel, also when one is open.
        for (int round = 1; round <= 2; ++round) {
            now += 30;
            cycle();
            QTRY_VERIFY(monitor->popup());
            QPointer<UsbPopup> popup = monitor->popup();
            popup->view_button()->click();
            QTRY_VERIFY(popup.isNull());
            QCOMPARE(open_panels().size(), round);
        }

        // Nobody touches it: it closes when its lifetime is up.
        now += 30;
        cycle();
        QTRY_VERIFY(monitor->popup());
        QPointer<UsbPopup> idle = monitor->popup();
        idle->lifetime_timer()->start(1);
        QTRY_VERIFY(idle.isNull());
    }

    void panel() {
        make();
        UsbAgent lab("127.0.0.2", "lab-01"), other("127.0.0.3", "lab-02");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        window->workspace().add(client_of(lab));
        window->workspace().add(client_of(other));
        cycle();
        UsbAlertsPanel* panel = monitor->_show_usb_alerts_panel();
        QCOMPARE(panel->windowTitle(), QStringLiteral("🚨 USB Security Alerts - All Clients"));
        QCOMPARE(panel->size(), QSize(900, 600));
        QCOMPARE(panel->parentWidget(), window.get());  // kept above the main window
        QCOMPARE(panel->windowModality(), Qt::NonModal);
        QCOMPARE(panel->stats_label()->text(),
                 QStringLiteral("Monitoring 2 clients | Total Alerts: 1"));
        QCOMPARE(panel->refresh_button()->text(), QStringLiteral("🔄 Refresh All"));
        QCOMPARE(panel->acknowledge_button()->text(), QStringLiteral("✓ Acknowledge All"));
        QStringList labels;
        for (QLabel* l : panel->findChildren<QLabel*>()) labels << l->text();
        QVERIFY(
            labels.contains(QStringLiteral("🚨 USB Security Information & Event Monitor (SIEM)")));
        QCOMPARE(
            rows(panel->list_layout()),
            (QStringList{
                "Time | PC Name | IP Address | Action | Device | VID:PID",
                "2024-05-01 09:00:00 | lab-01 | 127.0.0.2 | 🔌 INSERT | Acme Stick | 0781:5567"}));
        // The band on "surface", the list on "background" below its rows.
        QTest::qWait(50);
        const QImage shown = panel->grab().toImage();
        QCOMPARE(shown.pixelColor(450, 80), bc::ui::color(QStringLiteral("surface")));
        QCOMPARE(shown.pixelColor(450, 590), bc::ui::color(QStringLiteral("background")));

        // "🔄 Refresh All" asks every connected agent, on the UI thread, and
        // re-fills 500 ms later; the count line keeps its first numbers.
        other.add("2024-05-01 10:00:00", "remove", "Disk");
        const std::size_t before = lab.polls();
        panel->refresh_button()->click();
        QCOMPARE(lab.polls(), before + 1);  // done by the time the click returns
        QCOMPARE(rows(panel->list_layout()).size(), 2);
        QTRY_COMPARE(rows(panel->list_layout()).size(), 3);
        QCOMPARE(panel->stats_label()->text(),
                 QStringLiteral("Monitoring 2 clients | Total Alerts: 1"));

        // "✓ Acknowledge All": every connected agent, then a cycle.
        panel->acknowledge_button()->click();
        QCOMPARE(lab.acknowledges(), 1u);
        QCOMPARE(other.acknowledges(), 1u);
        QTRY_COMPARE(
            rows(panel->list_layout()),
            QStringList{QStringLiteral("✅ No unacknowledged USB events across all clients")});

        // A re-fill still pending when the panel closes is dropped.
        panel->refresh_button()->click();
        panel->close();
        QTest::qWait(700);
        QVERIFY(open_panels().isEmpty());
    }

    // "🔄 Refresh Now" asks no agent; a client that stops answering leaves
    // the list at the next cycle.
    void refresh_now_and_failing_clients() {
        make();
        UsbAgent lab("127.0.0.2", "lab-01"), other("127.0.0.3", "lab-02");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        other.add("2024-05-01 10:00:00", "add", "Disk");
        window->workspace().add(client_of(lab));
        window->workspace().add(client_of(other));
        cycle();
        const std::size_t polls = lab.polls();
        for (QPushButton* b :
             window->tab(QStringLiteral("🚨 USB Alerts"))->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("🔄 Refresh Now")) b->click();
        QCOMPARE(lab.polls(), polls);
        QCOMPARE(rows(tab->usb_layout()).size(), 3);

        other.set_answering(false);
        cycle();
        tab->_refresh_usb_alerts_tab();
        QCOMPARE(rows(tab->usb_layout()).size(), 2);
        QCOMPARE(tab->usb_stats_label()->text(), QStringLiteral("Monitoring 2 clients | 1 alerts"));
        QVERIFY(window->workspace().controller(client_of(other)->key())->usb_alerts().empty());
    }

    // The redraw timer picks up a new list by itself, tab on show or not.
    void tab_redraws_by_itself() {
        make();
        QVERIFY(window->notebook()->currentWidget() != window->tab(QStringLiteral("🚨 USB Alerts")));
        UsbAgent lab("127.0.0.2", "lab-01");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        window->workspace().add(client_of(lab));
        monitor->_poll_all_clients_usb();
        QTRY_COMPARE_WITH_TIMEOUT(tab->usb_stats_label()->text(),
                                  QStringLiteral("Monitoring 1 clients | 1 alerts"), 6000);
    }

    // The polling thread: a cycle at once and then after every sleep, one
    // start only, and the line that says so.
    void polling_thread_runs_cycles() {
        UsbAgent lab("127.0.0.2", "lab-01");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        ConsoleCapture console;
        bc::ui::WindowOptions options = bc::test::quiet_window();
        options.usb_poll_interval_ms = 50;
        make(options);
        QVERIFY(monitor->usb_polling_active());
        QCOMPARE(console.starting_with(QStringLiteral("[SIEM]")),
                 QStringList{QStringLiteral("[SIEM] USB alert polling started")});
        monitor->_start_usb_polling();  // a second start does nothing
        QCOMPARE(console.starting_with(QStringLiteral("[SIEM]")).size(), 1);
        window->workspace().add(client_of(lab));
        QTRY_VERIFY_WITH_TIMEOUT(lab.polls() >= 3, 10000);
        QTRY_COMPARE(monitor->global_usb_alerts()->size(), 1u);
        QTRY_COMPARE(monitor->popups_shown(), 1);  // the 30 s rule holds the rest back
        QVERIFY(monitor->poller()->running());
    }

    // The window goes while a cycle waits for a slow agent: the thread ends
    // after that request, and nothing of the gone window is touched.
    void polling_thread_ends_with_its_window() {
        UsbAgent slow("127.0.0.2", "slow");
        slow.add("2024-05-01 09:00:00", "add", "Stick");
        bc::ui::WindowOptions options = bc::test::quiet_window();
        options.usb_poll_interval_ms = 20;
        make(options);
        window->workspace().add(client_of(slow));
        QTRY_VERIFY(slow.polls() >= 1);
        slow.set_delay(1500ms);
        const std::size_t polls = slow.polls();
        QTRY_VERIFY(slow.polls() > polls);  // a slow request is in flight now
        QElapsedTimer timer;
        timer.start();
        window.reset();
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(100);
        QCoreApplication::processEvents();
    }

    // Tests make and drop many windows: each ends its thread, also when it
    // is closed (destroy) rather than deleted.
    void many_windows_come_and_go() {
        UsbAgent lab("127.0.0.2", "lab-01");
        lab.add("2024-05-01 09:00:00", "add", "Stick");
        for (int i = 0; i < 12; ++i) {
            bc::ui::WindowOptions options = bc::test::quiet_window();
            options.usb_poll_interval_ms = 5;
            auto w = bc::test::make_window(options);
            w->workspace().add(client_of(lab));
            QTest::qWait(i % 3 * 10);
            if (i % 2) {
                QPointer<BrindlecoveAdmin> guard(w.release());
                guard->close();
                QTRY_VERIFY(guard.isNull());
            }
        }
        settle();
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestUsbAlerts test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_usb_alerts.moc"
