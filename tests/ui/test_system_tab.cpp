// The System tab of a real window (offscreen) against fake agents on
// loopback: the cards, the charts, the live samples and the uptime cadence.
//
// Most tests drive the live ticks themselves, one at a time, and hold the
// window's own 2-s tick so that it cannot slip a sample in between; one test
// leaves that tick running and lets it feed the charts on its own.

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <atomic>
#include <chrono>
#include <memory>

#include "console_application.h"
#include "features/roster/roster_actions.h"
#include "features/system/system_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_window.h"
#include "fixtures/transport.h"
#include "main_window.h"
#include "net/client_connection.h"
#include "theme.h"
#include "util/program_dir.h"
#include "util/settings.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using bc::ui::BrindlecoveAdmin;

namespace {

const std::string kLive = "/api/system/live";
const std::string kInfo = "/api/system/info";

bc::ui::WindowOptions test_options() { return bc::test::quiet_window(); }

using bc::test::select_client;

// Stops the window's live-data timer: between two of its ticks it is the
// roster's one running single-shot timer of REFRESH_INTERVAL.
bool hold_live_timer(BrindlecoveAdmin& window) {
    int held = 0;
    const auto& roster = bc::test::feature<bc::ui::RosterActions>(window);
    for (QTimer* timer : roster.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isSingleShot() && timer->interval() == bc::REFRESH_INTERVAL &&
            timer->isActive()) {
            timer->stop();
            ++held;
        }
    }
    return held == 1;
}

// Lets every running request end and every posted result arrive (a live
// tick takes two rounds: the sample, then the uptime request it may start).
bool settle() {
    for (int round = 0; round < 3; ++round) {
        if (!bc::wait_for_workers(20000)) return false;
        QCoreApplication::processEvents();
    }
    return true;
}

bc::ClientPtr client_of(const FakeAgent& agent, bool connected = true) {
    auto client =
        std::make_shared<bc::ClientConnection>(bc::test::transport(), agent.qhost(), agent.port());
    client->connected = connected;
    return client;
}

// Answers the live request with reply(k), k counting the requests from 0.
void serve_live(FakeAgent& agent, std::function<Json(int)> reply) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    agent.on("GET", kLive, [counter, reply = std::move(reply)](const LoggedRequest&) {
        return AgentReply::json(reply((*counter)++));
    });
}

void serve_uptime(FakeAgent& agent) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    agent.on("GET", kInfo, [counter](const LoggedRequest&) {
        return AgentReply::json(
            {{"success", true}, {"uptime", "up " + std::to_string((*counter)++)}});
    });
}

Json sample_reply(int k) {
    return {{"success", true},
            {"cpu_percent", k % 100},
            {"memory_percent", 100 - k % 100},
            {"disk_percent", 50}};
}

// The live and system-info requests the agent saw, in order: "L" and "I".
QString request_trace(const FakeAgent& agent) {
    QString trace;
    for (const LoggedRequest& r : agent.requests()) {
        if (r.path == kLive) trace += QLatin1Char('L');
        if (r.path == kInfo) trace += QLatin1Char('I');
    }
    return trace;
}

QValueAxis* axis_of(QLineSeries* line, Qt::Orientation orientation) {
    for (QAbstractAxis* axis : line->attachedAxes())
        if (axis->orientation() == orientation) return qobject_cast<QValueAxis*>(axis);
    return nullptr;
}

QList<int> ring_values(const bc::Ring<int, 60>& ring) {
    return QList<int>(ring.begin(), ring.end());
}

QList<int> range(int from, int to) {  // from .. to - 1
    QList<int> out;
    for (int i = from; i < to; ++i) out << i;
    return out;
}

QLabel* card_title(QLabel* value) {
    return value->parentWidget()
        ->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)
        .value(0);
}

}  // namespace

class TestSystemTab : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The real program folder, with the delivered logo and icons.
    void init() { bc::set_program_dir(QStringLiteral(BRINDLECOVE_BIN_DIR)); }

    void percent_format_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("rounds down") << 12.345 << "12.3%";
        QTest::newRow("whole number") << 7.0 << "7.0%";
        QTest::newRow("zero") << 0.0 << "0.0%";
        QTest::newRow("full") << 100.0 << "100.0%";
        QTest::newRow("rounds up") << 99.96 << "100.0%";
    }
    void percent_format() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(bc::api::system::percent_text(value), text);
    }

    void cards_and_charts_as_built() {
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        struct Card {
            QLabel* value;
            const char* title;
            const char* initial;
        };
        const Card cards[] = {{tab.cpu_label(), "CPU", "0%"},
                              {tab.mem_label(), "Memory", "0%"},
                              {tab.disk_label(), "Disk", "0%"},
                              {tab.uptime_label(), "Uptime", "N/A"}};
        for (const Card& card : cards) {
            QVERIFY(card.value);
            QCOMPARE(card.value->text(), QString::fromUtf8(card.initial));
            QVERIFY(window.tab(QStringLiteral("📈 System"))->isAncestorOf(card.value));
            // The value is the card's second child, below the title.
            QLabel* title = card_title(card.value);
            QCOMPARE(title->text(), QString::fromUtf8(card.title));
            QCOMPARE(card.value->parentWidget()->children().value(1), card.value);
            QCOMPARE(title->font().pixelSize(), 12);
            QVERIFY(!title->font().bold());
            QCOMPARE(title->palette().color(QPalette::WindowText), bc::ui::color("text_secondary"));
            QCOMPARE(card.value->font().pixelSize(), 24);
            QVERIFY(card.value->font().bold());
            QCOMPARE(card.value->palette().color(QPalette::WindowText), bc::ui::color("primary"));
        }

        struct Chart {
            QChartView* view;
            QLineSeries* line;
            const char* title;
            const char* colour;
        };
        const Chart charts[] = {{tab.cpu_chart(), tab.cpu_line(), "CPU Usage %", "primary"},
                                {tab.mem_chart(), tab.mem_line(), "Memory Usage %", "success"}};
        for (const Chart& c : charts) {
            QVERIFY(c.view && c.line);
            QChart* chart = c.view->chart();
            QCOMPARE(chart->title(), QString::fromUtf8(c.title));
            QCOMPARE(chart->titleFont().pointSize(), 10);
            QVERIFY(!chart->legend()->isVisible());
            QCOMPARE(chart->backgroundBrush().color(), QColor(Qt::white));
            QVERIFY(chart->isPlotAreaBackgroundVisible());
            QCOMPARE(chart->plotAreaBackgroundBrush().color(), QColor(QStringLiteral("#F8FAFC")));
            QCOMPARE(chart->series(), QList<QAbstractSeries*>({c.line}));
            QCOMPARE(c.line->pen().color(), bc::ui::color(c.colour));
            QCOMPARE(c.line->pen().width(), 2);
            QCOMPARE(c.line->count(), 0);
            QCOMPARE(chart->axes().size(), 2);
            for (QAbstractAxis* axis : chart->axes()) {
                QVERIFY(!axis->isGridLineVisible());
                QVERIFY(!axis->isMinorGridLineVisible());
                QVERIFY(axis->titleText().isEmpty());
            }
            QValueAxis* y = axis_of(c.line, Qt::Vertical);
            QCOMPARE(y->min(), 0.0);
            QCOMPARE(y->max(), 100.0);
            QCOMPARE(c.view->sizeHint(), QSize(500, 300));
        }
    }

    void layout_two_equal_columns_that_stretch() {
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        window.select_tab(QStringLiteral("📈 System"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto geometry_in_tab = [&](QWidget* w) {
            return QRect(w->mapTo(window.tab(QStringLiteral("📈 System")), QPoint(0, 0)), w->size());
        };
        QList<QRect> cards;
        QWidget* cpu_frame = tab.cpu_chart()->parentWidget();
        QWidget* mem_frame = tab.mem_chart()->parentWidget();

        auto check = [&] {
            cards.clear();
            for (QLabel* value :
                 {tab.cpu_label(), tab.mem_label(), tab.disk_label(), tab.uptime_label()})
                cards << geometry_in_tab(value->parentWidget());
            const QRect cpu = geometry_in_tab(cpu_frame);
            const QRect mem = geometry_in_tab(mem_frame);
            // Cards side by side in one row, equal shares, across both columns.
            for (int i = 1; i < cards.size(); ++i) {
                QCOMPARE(cards[i].top(), cards[0].top());
                QVERIFY(cards[i].left() > cards[i - 1].right());
                QVERIFY(qAbs(cards[i].width() - cards[0].width()) <= 1);
            }
            QVERIFY(qAbs(cards.first().left() - cpu.left()) <= 1);
            QVERIFY(qAbs(cards.last().right() - mem.right()) <= 1);
            // Charts below: CPU left, memory right, equal widths; each chart fills its frame.
            QVERIFY(cpu.top() > cards[0].bottom());
            QCOMPARE(mem.top(), cpu.top());
            QVERIFY(mem.left() > cpu.right());
            QVERIFY(qAbs(cpu.width() - mem.width()) <= 1);
            QVERIFY(tab.cpu_chart()->width() >= cpu_frame->width() - 10);
            QVERIFY(tab.cpu_chart()->height() >= cpu_frame->height() - 10);
            QVERIFY(qAbs(cpu.bottom() - window.tab(QStringLiteral("📈 System"))->height()) <= 12);
        };
        check();
        const int narrow = tab.cpu_chart()->width();
        window.resize(1900, 1000);
        QTRY_COMPARE(window.size(), QSize(1900, 1000));
        QTRY_VERIFY(tab.cpu_chart()->width() > narrow + 200);
        check();
        QVERIFY(tab.cpu_chart()->height() > 300);
    }

    void sample_numbering_and_axis_data() {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("through_agent");
        QTest::newRow("first sample") << 1 << true;
        QTest::newRow("61 samples") << 61 << true;
        QTest::newRow("59 samples") << 59 << false;
        QTest::newRow("60 samples") << 60 << false;
        QTest::newRow("200 samples") << 200 << false;
    }
    void sample_numbering_and_axis() {
        QFETCH(int, samples);
        QFETCH(bool, through_agent);
        FakeAgent agent("127.0.0.2");
        serve_live(agent, sample_reply);
        serve_uptime(agent);
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        select_client(window, client_of(agent));

        for (int k = 0; k < samples; ++k) {
            if (through_agent) {
                tab._refresh_live_data();
                QTRY_COMPARE(tab.live_sample_count(), k + 1);
            } else {
                tab.append_live_sample({double(k % 100), double(100 - k % 100), 50.0});
            }
        }
        QVERIFY(settle());
        if (through_agent) QCOMPARE(agent.requests(kLive).size(), std::size_t(samples));

        const int first = std::max(0, samples - 60);
        QCOMPARE(tab.live_sample_count(), samples);
        QCOMPARE(ring_values(tab.time_history()), range(first, samples));
        QCOMPARE(tab.cpu_history().size(), tab.time_history().size());
        QCOMPARE(tab.mem_history().size(), tab.time_history().size());
        for (QLineSeries* line : {tab.cpu_line(), tab.mem_line()}) {
            QValueAxis* x = axis_of(line, Qt::Horizontal);
            QCOMPARE(x->min(), double(first));
            QCOMPARE(x->max(), double(std::max(1, samples)));
            QValueAxis* y = axis_of(line, Qt::Vertical);
            QCOMPARE(y->min(), 0.0);
            QCOMPARE(y->max(), 100.0);
            QCOMPARE(line->count(), samples - first);
        }
        const QList<QPointF> cpu = tab.cpu_line()->points();
        const QList<QPointF> mem = tab.mem_line()->points();
        for (int i = 0; i < cpu.size(); ++i) {
            const int number = first + i;
            QCOMPARE(cpu[i], QPointF(number, number % 100));
            QCOMPARE(mem[i], QPointF(number, 100 - number % 100));
        }
        const int last = samples - 1;
        QCOMPARE(tab.cpu_label()->text(), bc::api::system::percent_text(last % 100));
        QCOMPARE(tab.mem_label()->text(), bc::api::system::percent_text(100 - last % 100));
        QCOMPARE(tab.disk_label()->text(), QStringLiteral("50.0%"));
    }

    // The uptime goes out on the ticks that find a count of 0, 5, 10, ...
    void uptime_on_every_fifth_sample() {
        FakeAgent agent("127.0.0.2");
        serve_live(agent, sample_reply);
        serve_uptime(agent);
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        select_client(window, client_of(agent));

        tab._refresh_live_data();
        QVERIFY(settle());
        QCOMPARE(request_trace(agent), QStringLiteral("LI"));
        QCOMPARE(tab.uptime_label()->text(), QStringLiteral("up 0"));
        QCOMPARE(tab.cpu_line()->points(), QList<QPointF>({QPointF(0, 0)}));

        for (int tick = 2; tick <= 11; ++tick) {
            tab._refresh_live_data();
            QVERIFY(settle());
        }
        QCOMPARE(request_trace(agent), QStringLiteral("LI"
                                                      "LLLLLI"
                                                      "LLLLLI"));
        QCOMPARE(tab.uptime_label()->text(), QStringLiteral("up 2"));
        QCOMPARE(tab.live_sample_count(), 11);
    }

    // While the live request fails the count stands still; standing at a
    // multiple of five it asks for the uptime on every tick.
    void failing_live_request_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("asks_uptime");
        QTest::newRow("count 0, success false")
            << 0 << QByteArray(R"({"success": false, "error": "busy"})") << 200 << true;
        QTest::newRow("count 5, HTML error page")
            << 5 << QByteArray("<html>oops</html>") << 500 << true;
        QTest::newRow("count 10, no success field")
            << 10 << QByteArray(R"({"cpu_percent": 5})") << 200 << true;
        QTest::newRow("count 6, success false")
            << 6 << QByteArray(R"({"success": false})") << 200 << false;
        QTest::newRow("count 7, success as text")
            << 7 << QByteArray(R"({"success": "true", "cpu_percent": 5})") << 200 << false;
    }
    void failing_live_request() {
        QFETCH(int, count);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, asks_uptime);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kLive, AgentReply::text(body.toStdString(), "application/json", status));
        serve_uptime(agent);
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        for (int k = 0; k < count; ++k) tab.append_live_sample({1.0, 2.0, 3.0});
        const QString cpu_before = tab.cpu_label()->text();
        select_client(window, client_of(agent));

        ConsoleCapture console;
        for (int tick = 0; tick < 3; ++tick) {
            tab._refresh_live_data();
            QVERIFY(settle());
        }
        QCOMPARE(agent.requests(kLive).size(), std::size_t(3));
        QCOMPARE(agent.requests(kInfo).size(), std::size_t(asks_uptime ? 3 : 0));
        QCOMPARE(tab.live_sample_count(), count);
        QCOMPARE(int(tab.time_history().size()), std::min(count, 60));
        QCOMPARE(tab.cpu_label()->text(), cpu_before);
        QCOMPARE(tab.uptime_label()->text(),
                 asks_uptime ? QStringLiteral("up 2") : QStringLiteral("N/A"));
        QVERIFY(console.lines().isEmpty());  // a refused request is silent
    }

    void live_reply_fields_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sampled");
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<QString>("cpu_card");
        QTest::addColumn<QString>("mem_card");
        QTest::addColumn<QString>("disk_card");
        QTest::addColumn<QString>("error");  // the console line, if any
        QTest::newRow("all fields")
            << QByteArray(
                   R"({"success": true, "cpu_percent": 12.345, "memory_percent": 7, "disk_percent": 55.56})")
            << true << 12.345 << 7.0 << "12.3%"
            << "7.0%"
            << "55.6%" << QString();
        QTest::newRow("no disk_percent")
            << QByteArray(R"({"success": true, "cpu_percent": 40, "memory_percent": 60})") << true
            << 40.0 << 60.0 << "40.0%"
            << "60.0%"
            << "0.0%" << QString();
        QTest::newRow("no cpu_percent")
            << QByteArray(R"({"success": true, "memory_percent": 60, "disk_percent": 1})") << true
            << 0.0 << 60.0 << "0.0%"
            << "60.0%"
            << "1.0%" << QString();
        QTest::newRow("percentages as text")
            << QByteArray(
                   R"({"success": true, "cpu_percent": "40", "memory_percent": null, "disk_percent": [1]})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%"
            << "[Graphs] Update error: cpu_percent is not a number: 40";
        QTest::newRow("percentages as booleans and objects")
            << QByteArray(
                   R"({"success": true, "cpu_percent": true, "memory_percent": {"v": 3}, "disk_percent": false})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%"
            << "[Graphs] Update error: cpu_percent is not a number: true";
        QTest::newRow("memory as an object")
            << QByteArray(R"({"success": true, "cpu_percent": 5, "memory_percent": {"v": 3}})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%"
            << "[Graphs] Update error: memory_percent is not a number: {\"v\":3}";
        QTest::newRow("disk as text")
            << QByteArray(
                   R"({"success": true, "cpu_percent": 5, "memory_percent": 6, "disk_percent": "7"})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%"
            << "[Graphs] Update error: disk_percent is not a number: 7";
        QTest::newRow("success false")
            << QByteArray(
                   R"({"success": false, "cpu_percent": 40, "memory_percent": 60, "disk_percent": 1})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%" << QString();
        QTest::newRow("no success field")
            << QByteArray(R"({"cpu_percent": 40, "memory_percent": 60, "disk_percent": 1})")
            << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%" << QString();
        QTest::newRow("reply not an object")
            << QByteArray(R"([{"success": true, "cpu_percent": 40}])") << false << 0.0 << 0.0
            << "0%"
            << "0%"
            << "0%" << QString();
        QTest::newRow("reply not JSON")
            << QByteArray("<html>success: true</html>") << false << 0.0 << 0.0 << "0%"
            << "0%"
            << "0%" << QString();
    }
    void live_reply_fields() {
        QFETCH(QByteArray, body);
        QFETCH(bool, sampled);
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QFETCH(QString, cpu_card);
        QFETCH(QString, mem_card);
        QFETCH(QString, disk_card);
        QFETCH(QString, error);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kLive, AgentReply::text(body.toStdString(), "application/json"));
        agent.reply("GET", kInfo, AgentReply::json({{"success", false}}));
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        select_client(window, client_of(agent));

        ConsoleCapture console;
        tab._refresh_live_data();
        QVERIFY(settle());
        QCOMPARE(agent.requests(kLive).size(), std::size_t(1));
        QCOMPARE(tab.live_sample_count(), sampled ? 1 : 0);
        if (sampled) {
            QCOMPARE(tab.cpu_line()->points(), QList<QPointF>({QPointF(0, cpu)}));
            QCOMPARE(tab.mem_line()->points(), QList<QPointF>({QPointF(0, memory)}));
        } else {
            QCOMPARE(tab.cpu_line()->count(), 0);
            QVERIFY(tab.time_history().empty());
        }
        QCOMPARE(tab.cpu_label()->text(), cpu_card);
        QCOMPARE(tab.mem_label()->text(), mem_card);
        QCOMPARE(tab.disk_label()->text(), disk_card);
        QCOMPARE(tab.uptime_label()->text(), QStringLiteral("N/A"));
        // A figure that is not a number is reported, and nothing is plotted.
        QCOMPARE(console.lines(), error.isEmpty() ? QStringList() : QStringList{error});
    }

    void system_info_fields_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("uptime");
        const QByteArray figures =
            R"("cpu": {"percent": 12.345}, "memory": {"percent": 7}, "disk": {"percent": 99.96})";
        auto with = [&](const char* rest) {
            return QByteArray(R"({"success": true, )") + figures + rest + "}";
        };
        QTest::newRow("all fields") << with(R"(, "uptime": "3 days, 4:05:06")") << "12.3%"
                                    << "7.0%"
                                    << "100.0%"
                                    << "3 days, 4:05:06";
        QTest::newRow("uptime shown exactly as sent")
            << with(R"(, "uptime": "  1 Tag, 02:03 \u00fcber ")") << "12.3%"
            << "7.0%"
            << "100.0%" << QString::fromUtf8("  1 Tag, 02:03 über ");
        QTest::newRow("empty uptime text") << with(R"(, "uptime": "")") << "12.3%"
                                           << "7.0%"
                                           << "100.0%"
                                           << "";
        QTest::newRow("no uptime") << with("") << "12.3%"
                                   << "7.0%"
                                   << "100.0%"
                                   << "N/A";
        QTest::newRow("uptime null") << with(R"(, "uptime": null)") << "12.3%"
                                     << "7.0%"
                                     << "100.0%"
                                     << "N/A";
        // A value that is not a text shows as its JSON text.
        QTest::newRow("uptime a number") << with(R"(, "uptime": 3600)") << "12.3%"
                                         << "7.0%"
                                         << "100.0%"
                                         << "3600";
        QTest::newRow("uptime an object") << with(R"(, "uptime": {"h": 1})") << "12.3%"
                                          << "7.0%"
                                          << "100.0%"
                                          << R"({"h":1})";
        QTest::newRow("cpu without percent")
            << QByteArray(
                   R"({"success": true, "cpu": {"cores": 8}, "memory": {"percent": 50}, "disk": {"percent": 25}, "uptime": "1h"})")
            << "0.0%"
            << "50.0%"
            << "25.0%"
            << "1h";
        QTest::newRow("no cpu object")
            << QByteArray(
                   R"({"success": true, "memory": {"percent": 50}, "disk": {"percent": 25}, "uptime": "1h"})")
            << "0.0%"
            << "50.0%"
            << "25.0%"
            << "1h";
        QTest::newRow("figures of the wrong type")
            << QByteArray(
                   R"({"success": true, "cpu": 55, "memory": {"percent": "50"}, "disk": [25], "uptime": "1h"})")
            << "0.0%"
            << "0.0%"
            << "0.0%"
            << "1h";
        QTest::newRow("only success") << QByteArray(R"({"success": true})") << "0.0%"
                                      << "0.0%"
                                      << "0.0%"
                                      << "N/A";
        QTest::newRow("success false")
            << QByteArray(R"({"success": false, "cpu": {"percent": 5}, "uptime": "1h"})") << "0%"
            << "0%"
            << "0%"
            << "N/A";
        QTest::newRow("not JSON") << QByteArray("uptime: 1h") << "0%"
                                  << "0%"
                                  << "0%"
                                  << "N/A";
    }
    void system_info_fields() {
        QFETCH(QByteArray, body);
        QFETCH(QString, cpu);
        QFETCH(QString, memory);
        QFETCH(QString, disk);
        QFETCH(QString, uptime);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kInfo, AgentReply::text(body.toStdString(), "application/json"));
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        select_client(window, client_of(agent));

        ConsoleCapture console;
        tab._refresh_system_info();
        QVERIFY(settle());
        QCOMPARE(agent.requests(kInfo).size(), std::size_t(1));
        QCOMPARE(tab.cpu_label()->text(), cpu);
        QCOMPARE(tab.mem_label()->text(), memory);
        QCOMPARE(tab.disk_label()->text(), disk);
        QCOMPARE(tab.uptime_label()->text(), uptime);
        // The cards only: no sample, nothing plotted.
        QCOMPARE(tab.live_sample_count(), 0);
        QCOMPARE(tab.cpu_line()->count(), 0);
        QVERIFY(console.lines().isEmpty());
    }

    // Without a connected selection the ticks do nothing, while the
    // system-info refresh still fills the cards of a selected client.
    void no_samples_without_a_connected_selection() {
        FakeAgent agent("127.0.0.2");
        serve_live(agent, sample_reply);
        agent.reply("GET", kInfo,
                    AgentReply::json({{"success", true},
                                      {"cpu", {{"percent", 33.33}}},
                                      {"memory", {{"percent", 44}}},
                                      {"disk", {{"percent", 55}}},
                                      {"uptime", "2 days"}}));
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));

        tab._refresh_live_data();  // nobody selected
        tab._refresh_system_info();
        QVERIFY(settle());
        QCOMPARE(agent.request_count(), std::size_t(0));

        select_client(window, client_of(agent, /*connected=*/false));
        for (int tick = 0; tick < 3; ++tick) {
            tab._refresh_live_data();
            QVERIFY(settle());
        }
        QCOMPARE(agent.request_count(), std::size_t(0));

        tab._refresh_system_info();
        QVERIFY(settle());
        QCOMPARE(request_trace(agent), QStringLiteral("I"));
        QCOMPARE(tab.cpu_label()->text(), QStringLiteral("33.3%"));
        QCOMPARE(tab.mem_label()->text(), QStringLiteral("44.0%"));
        QCOMPARE(tab.disk_label()->text(), QStringLiteral("55.0%"));
        QCOMPARE(tab.uptime_label()->text(), QStringLiteral("2 days"));
        QCOMPARE(tab.live_sample_count(), 0);

        // Flagged connected again, it gets its samples.
        window.workspace().selected_client()->connected = true;
        tab._refresh_live_data();
        QVERIFY(settle());
        QCOMPARE(tab.live_sample_count(), 1);
    }

    // A slow agent gets one live request at a time: ticks while its sample
    // is still out ask for nothing, and the next tick after it asks again.
    void one_live_request_per_client_at_a_time() {
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kLive,
                    AgentReply::json({{"success", true},
                                      {"cpu_percent", 10},
                                      {"memory_percent", 20},
                                      {"disk_percent", 30}})
                        .after(std::chrono::milliseconds(800)));
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));
        select_client(window, client_of(agent));

        for (int tick = 0; tick < 5; ++tick) tab._refresh_live_data();
        QTRY_COMPARE(tab.live_sample_count(), 1);
        QCOMPARE(agent.requests(kLive).size(), std::size_t(1));
        tab._refresh_live_data();
        QTRY_COMPARE(tab.live_sample_count(), 2);
        QCOMPARE(agent.requests(kLive).size(), std::size_t(2));
    }

    void switching_clients_continues_the_curve() {
        FakeAgent first("127.0.0.2");
        FakeAgent second("127.0.0.3");
        first.reply("GET", kLive,
                    AgentReply::json({{"success", true},
                                      {"cpu_percent", 10},
                                      {"memory_percent", 20},
                                      {"disk_percent", 30}}));
        second.reply("GET", kLive,
                     AgentReply::json({{"success", true},
                                       {"cpu_percent", 90},
                                       {"memory_percent", 80},
                                       {"disk_percent", 70}}));
        first.reply("GET", kInfo, AgentReply::json({{"success", true}, {"uptime", "first"}}));
        second.reply("GET", kInfo, AgentReply::json({{"success", true}, {"uptime", "second"}}));
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        QVERIFY(hold_live_timer(window));

        select_client(window, client_of(first));
        for (int tick = 0; tick < 3; ++tick) {
            tab._refresh_live_data();
            QVERIFY(settle());
        }
        select_client(window, client_of(second));
        // The cards keep the first client's figures until the second's arrive.
        QCOMPARE(tab.cpu_label()->text(), QStringLiteral("10.0%"));
        for (int tick = 0; tick < 3; ++tick) {
            tab._refresh_live_data();
            QVERIFY(settle());
        }
        QCOMPARE(ring_values(tab.time_history()), range(0, 6));
        QCOMPARE(QList<double>(tab.cpu_history().begin(), tab.cpu_history().end()),
                 QList<double>({10, 10, 10, 90, 90, 90}));
        QCOMPARE(tab.cpu_line()->points().last(), QPointF(5, 90));
        QCOMPARE(axis_of(tab.cpu_line(), Qt::Horizontal)->max(), 6.0);
        QCOMPARE(tab.cpu_label()->text(), QStringLiteral("90.0%"));
        QCOMPARE(tab.mem_label()->text(), QStringLiteral("80.0%"));
        QCOMPARE(tab.disk_label()->text(), QStringLiteral("70.0%"));
        // The count went on: the second client's tick at count 5 asked for the uptime.
        QCOMPARE(request_trace(first), QStringLiteral("LILL"));
        QCOMPARE(request_trace(second), QStringLiteral("LLLI"));
        QCOMPARE(tab.uptime_label()->text(), QStringLiteral("second"));
    }

    // The window's own tick, left running, feeds the charts by itself.
    void the_live_timer_takes_samples() {
        FakeAgent agent("127.0.0.2");
        serve_live(agent, sample_reply);
        serve_uptime(agent);
        BrindlecoveAdmin window(bc::test::transport(), test_options());
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(window);
        select_client(window, client_of(agent));
        QTRY_VERIFY_WITH_TIMEOUT(tab.live_sample_count() >= 1, 3 * bc::REFRESH_INTERVAL);
        QTRY_COMPARE(tab.uptime_label()->text(), QStringLiteral("up 0"));
        QCOMPARE(tab.time_history()[0], 0);
    }

    // A tick still in flight when its window goes away ends quietly.
    void a_worker_outliving_its_window_is_harmless() {
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kLive,
                    AgentReply::json(sample_reply(1)).after(std::chrono::milliseconds(300)));
        agent.on("GET", kInfo, [](const LoggedRequest&) {
            return AgentReply::json({{"success", true}, {"uptime", "late"}})
                .after(std::chrono::milliseconds(300));
        });
        auto window = std::make_unique<BrindlecoveAdmin>(bc::test::transport(), test_options());
        QVERIFY(hold_live_timer(*window));
        ConsoleCapture console;
        select_client(*window, client_of(agent));
        bc::ui::SystemTab& tab = bc::test::feature<bc::ui::SystemTab>(*window);
        tab._refresh_live_data();
        tab._refresh_system_info();
        // Both requests are in flight (the agent also hears the window's
        // thumbnail and USB polling, which are not counted here).
        QTRY_VERIFY(agent.requests(kLive).size() == 1 && agent.requests(kInfo).size() >= 1);
        window.reset();
        QVERIFY(settle());
        QVERIFY(console.lines().isEmpty());
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestSystemTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_system_tab.moc"
