// The USB alert monitor without a window: merging a cycle's answers into
// the fleet list, the pop-up's 30-second rule, the table's texts and
// colours, the fleet list's swap, one poll cycle against fake agents and
// the polling thread's life.

#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/usb.h"
#include "console_capture.h"
#include "fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "test_ports.h"
#include "usb/alert_rules.h"
#include "usb/usb_poller.h"

using bc::ClientPtr;
using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
using bc::usb::AlertRow;
using bc::usb::RowFill;
using bc::usb::Table;
using bc::usb::UsbAlert;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RowFill)
Q_DECLARE_METATYPE(Table)

namespace {

UsbAlert alert(const char* timestamp, const char* product = "", const char* action = "add") {
    UsbAlert a;
    a.timestamp = QString::fromUtf8(timestamp);
    a.product_name = QString::fromUtf8(product);
    a.action = QString::fromUtf8(action);
    return a;
}

QStringList products(const std::vector<UsbAlert>& alerts) {
    QStringList out;
    for (const UsbAlert& a : alerts) out << a.product_name;
    return out;
}

Json alerts_reply(const std::vector<UsbAlert>& alerts) {
    bc::api::usb::AlertsReply reply;
    reply.ok = true;
    reply.alerts = alerts;
    return reply.to_json();
}

ClientPtr client_of(const FakeAgent& agent, bool connected = true) {
    auto client =
        std::make_shared<bc::ClientConnection>(bc::test::transport(), agent.qhost(), agent.port());
    client->connected = connected;
    return client;
}

}  // namespace

class TestUsbRules : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // One client with 2 events and another with 3: five alerts, newest
    // first; the count is 5 and the first is the first client's first
    // alert, not the newest one.
    void merge_orders_by_timestamp_and_keeps_the_first_reported() {
        std::vector<bc::usb::ClientReport> reports = {
            {QStringLiteral("127.0.0.2"),
             QStringLiteral("lab-01"),
             {alert("2024-05-01 09:00:00", "a1"), alert("2024-05-01 11:00:00", "a2")}},
            {QStringLiteral("127.0.0.3"),
             QStringLiteral("lab-02"),
             {alert("2024-05-01 10:00:00", "b1"), alert("2024-05-01 12:00:00", "b2"),
              alert("2024-05-01 08:00:00", "b3")}},
        };
        const bc::usb::Merged merged = bc::usb::merge(reports);
        QCOMPARE(merged.total, 5);
        QCOMPARE(products(merged.fleet), (QStringList{"b2", "a2", "b1", "a1", "b3"}));
        QVERIFY(merged.first);
        QCOMPARE(merged.first->product_name, QStringLiteral("a1"));
        QCOMPARE(merged.first->client_host, QStringLiteral("127.0.0.2"));
        QCOMPARE(merged.first->client_hostname, QStringLiteral("lab-01"));
        for (const UsbAlert& a : merged.fleet) {
            const bool first_client = a.product_name.startsWith(QLatin1Char('a'));
            QCOMPARE(a.client_host, QString::fromLatin1(first_client ? "127.0.0.2" : "127.0.0.3"));
            QCOMPARE(a.client_hostname, QString::fromLatin1(first_client ? "lab-01" : "lab-02"));
        }
        // A report without alerts neither counts nor gives the first alert.
        reports.insert(reports.begin(), {QStringLiteral("127.0.0.9"), QStringLiteral("x"), {}});
        QCOMPARE(bc::usb::merge(reports).first->product_name, QStringLiteral("a1"));
        QVERIFY(!bc::usb::merge({}).first);
    }

    void sort_is_by_text_and_stable_data() {
        QTest::addColumn<QStringList>("timestamps");
        QTest::addColumn<QStringList>("order");  // indexes into timestamps, as text
        QTest::newRow("equal timestamps keep their order")
            << QStringList{"2024-01-01", "2024-01-02", "2024-01-01", "2024-01-02"}
            << QStringList{"1", "3", "0", "2"};
        QTest::newRow("empty timestamps last, in their order")
            << QStringList{"", "2024", "", "1999"} << QStringList{"1", "3", "0", "2"};
        // As text, not as dates or numbers: "9" sorts above "10".
        QTest::newRow("text order") << QStringList{"10", "9", "100"} << QStringList{"1", "2", "0"};
        // Code points: U+FF10 (a BMP character above the surrogates) sorts
        // below U+1F600, which UTF-16 units would order the other way.
        QTest::newRow("code point order")
            << QStringList{QStringLiteral("\uFF10"), QStringLiteral("😀")} << QStringList{"1", "0"};
    }
    void sort_is_by_text_and_stable() {
        QFETCH(QStringList, timestamps);
        QFETCH(QStringList, order);
        std::vector<UsbAlert> alerts;
        for (int i = 0; i < timestamps.size(); ++i) {
            UsbAlert a;
            a.timestamp = timestamps[i];
            a.product_name = QString::number(i);
            alerts.push_back(a);
        }
        bc::usb::sort_fleet(alerts);
        QCOMPARE(products(alerts), order);
    }

    void notification_rule_data() {
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("last");
        QTest::addColumn<bool>("due");
        QTest::newRow("never shown") << 1714552215.0 << 0.0 << true;
        QTest::newRow("29.9 s later") << 1029.9 << 1000.0 << false;
        QTest::newRow("30 s later") << 1030.0 << 1000.0 << true;
        QTest::newRow("31 s later") << 1031.0 << 1000.0 << true;
        QTest::newRow("the same moment") << 1000.0 << 1000.0 << false;
        QTest::newRow("clock went back") << 990.0 << 1000.0 << false;
    }
    void notification_rule() {
        QFETCH(double, now);
        QFETCH(double, last);
        QFETCH(bool, due);
        QCOMPARE(bc::usb::notification_due(now, last), due);
    }

    void texts() {
        QCOMPARE(bc::usb::stats_text(0, 0), QStringLiteral("Monitoring 0 clients | 0 alerts"));
        QCOMPARE(bc::usb::stats_text(3, 12), QStringLiteral("Monitoring 3 clients | 12 alerts"));
        QCOMPARE(bc::usb::panel_stats_text(2, 5),
                 QStringLiteral("Monitoring 2 clients | Total Alerts: 5"));
        QCOMPARE(bc::usb::popup_heading(5), QStringLiteral("⚠️ 5 New USB Event(s) Detected!"));
        UsbAlert a = alert("t", "Cruzer Blade", "remove");
        a.vendor_name = QStringLiteral("SanDisk");
        a.client_host = QStringLiteral("10.0.0.7");
        a.client_hostname = QStringLiteral("lab-07");
        QCOMPARE(bc::usb::popup_client_line(a), QStringLiteral("lab-07 (10.0.0.7)"));
        QCOMPARE(bc::usb::popup_device_line(a), QStringLiteral("REMOVE: SanDisk Cruzer Blade"));
        UsbAlert bare;
        QCOMPARE(bc::usb::popup_client_line(bare), QStringLiteral("Unknown ()"));
        QCOMPARE(bc::usb::popup_device_line(bare), QStringLiteral(":  "));
    }

    void table_rows_data() {
        QTest::addColumn<QByteArray>("alert");  // as an agent sends it, stamped below
        QTest::addColumn<int>("position");
        QTest::addColumn<Table>("table");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<RowFill>("fill");
        const QByteArray full = R"({"timestamp":"2024-05-01T08:30:15.123456","action":"add",
            "vendor_name":"SanDisk Corporation","product_name":"Cruzer Blade USB 3.0 Flash",
            "vendor_id":"0781","product_id":"5567"})";
        QTest::newRow("tab") << full << 0 << Table::Tab
                             << QStringList{"2024-05-01T08:30:15",
                                            "lab-pc-0123456789A",
                                            "127.0.0.2",
                                            "🔌 INSERT",
                                            "SanDisk Corporation Cruzer B",
                                            "0781:5567"}
                             << true << RowFill::Even;
        QTest::newRow("panel")
            << full << 1 << Table::Panel
            << QStringList{"2024-05-01T08:30:15",       "lab-pc-01234567", "127.0.0.2", "🔌 INSERT",
                           "SanDisk Corporation Cruze", "0781:5567"}
            << true << RowFill::Odd;
        QTest::newRow("nothing but the client")
            << QByteArray("{}") << 2 << Table::Tab
            << QStringList{"", "lab-pc-0123456789A", "127.0.0.2", "⏏️ REMOVE", " ", ":"}
            << false << RowFill::Even;
        QTest::newRow("remove") << QByteArray(R"({"action":"remove"})") << 3 << Table::Tab
                                << QStringList{"",          "lab-pc-0123456789A",
                                               "127.0.0.2", "⏏️ REMOVE",
                                               " ",         ":"}
                                << false << RowFill::Odd;
        QTest::newRow("only exactly add inserts")
            << QByteArray(R"({"action":"ADD"})") << 0 << Table::Panel
            << QStringList{"", "lab-pc-01234567", "127.0.0.2", "⏏️ REMOVE", " ", ":"} << false
            << RowFill::Even;
        QTest::newRow("pending at an odd position")
            << QByteArray(R"({"acknowledged":0})") << 1 << Table::Tab
            << QStringList{"", "lab-pc-0123456789A", "127.0.0.2", "⏏️ REMOVE", " ", ":"}
            << false << RowFill::Pending;
        QTest::newRow("pending as false")
            << QByteArray(R"({"acknowledged":false})") << 0 << Table::Panel
            << QStringList{"", "lab-pc-01234567", "127.0.0.2", "⏏️ REMOVE", " ", ":"} << false
            << RowFill::Pending;
        QTest::newRow("acknowledged")
            << QByteArray(R"({"acknowledged":1})") << 0 << Table::Tab
            << QStringList{"", "lab-pc-0123456789A", "127.0.0.2", "⏏️ REMOVE", " ", ":"}
            << false << RowFill::Even;
        QTest::newRow("a short timestamp whole")
            << QByteArray(R"({"timestamp":"08:30"})") << 1 << Table::Tab
            << QStringList{"08:30", "lab-pc-0123456789A", "127.0.0.2", "⏏️ REMOVE", " ", ":"}
            << false << RowFill::Odd;
    }
    void table_rows() {
        QFETCH(QByteArray, alert);
        QFETCH(int, position);
        QFETCH(Table, table);
        QFETCH(QStringList, cells);
        QFETCH(bool, insert);
        QFETCH(RowFill, fill);
        // A host name of 20 characters: 18 of them in the tab, 15 in a panel.
        const bc::usb::Merged merged =
            bc::usb::merge({{QStringLiteral("127.0.0.2"),
                             QStringLiteral("lab-pc-0123456789ABC"),
                             {UsbAlert::from_json(Json::parse(alert.toStdString()))}}});
        const AlertRow row = bc::usb::alert_row(merged.fleet.at(0), position, table);
        QCOMPARE((QStringList{row.time, row.pc_name, row.ip_address, row.action, row.device,
                              row.vid_pid}),
                 cells);
        QCOMPARE(row.insert, insert);
        QCOMPARE(row.fill, fill);
    }

    void unset_client_fields_show_na() {
        const AlertRow row = bc::usb::alert_row(UsbAlert{}, 0, Table::Tab);
        QCOMPARE(row.pc_name, QStringLiteral("N/A"));
        QCOMPARE(row.ip_address, QStringLiteral("N/A"));
        // Cuts count characters, not UTF-16 units.
        QCOMPARE(bc::usb::first_characters(QStringLiteral("😀😀😀"), 2), QStringLiteral("😀😀"));
    }

    void store_swaps_whole_lists() {
        bc::usb::AlertStore store;
        QVERIFY(store.take() && store.take()->empty());
        store.put({alert("1", "a")});
        const bc::usb::AlertStore::List held = store.take();
        store.put({alert("2", "b"), alert("3", "c")});
        // A reader keeps the list it took, whole.
        QCOMPARE(products(*held), QStringList{"a"});
        QCOMPARE(products(*store.take()), (QStringList{"b", "c"}));

        // Writers and readers on several threads at once: every list a
        // reader takes is one that a writer put, whole.
        store.put({});
        std::atomic<bool> torn{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&store, &torn, t] {
                for (int i = 0; i < 500; ++i) {
                    if (t % 2 == 0) {
                        const int n = i % 7;
                        std::vector<UsbAlert> list(static_cast<std::size_t>(n), alert("x", "y"));
                        for (UsbAlert& a : list) a.vendor_id = QString::number(n);
                        store.put(std::move(list));
                    } else {
                        const auto list = store.take();
                        for (const UsbAlert& a : *list)
                            if (a.vendor_id != QString::number(list->size())) torn = true;
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        QVERIFY(!torn.load());
    }

    // A client that fails in any way is skipped: the others still count.
    void poll_cycle_skips_failing_clients() {
        FakeAgent lab01("127.0.0.2");
        lab01.set_hostname("lab-01");
        lab01.reply(
            "GET", "/api/usb/alerts",
            AgentReply::json(alerts_reply({alert("2024-01-02", "a1"), alert("2024-01-04", "a2")})));
        FakeAgent refusing("127.0.0.3");
        refusing.reply("GET", "/api/usb/alerts",
                       AgentReply::json(
                           {{"success", false}, {"alerts", alerts_reply({alert("9")})["alerts"]}}));
        FakeAgent broken("127.0.0.4");
        broken.reply("GET", "/api/usb/alerts", AgentReply::text("<html>"));
        FakeAgent lab05("127.0.0.5");
        lab05.reply("GET", "/api/usb/alerts",
                    AgentReply::json(alerts_reply({alert("2024-01-03", "c1")})));
        const int dead_port = bc::test::closed_port("127.0.0.6");

        const std::vector<ClientPtr> clients = {
            client_of(lab01), client_of(refusing), client_of(broken),
            std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                   QStringLiteral("127.0.0.6"), dead_port),
            client_of(lab05)};
        clients[0]->set_hostname(QStringLiteral("lab-01"));
        bc::test::ConsoleCapture console;
        const std::optional<bc::usb::CycleOutcome> outcome = bc::usb::poll_clients(clients);
        QVERIFY(outcome);
        QCOMPARE(outcome->merged.total, 3);
        QCOMPARE(products(outcome->merged.fleet), (QStringList{"a2", "c1", "a1"}));
        QCOMPARE(outcome->merged.first->product_name, QStringLiteral("a1"));
        QCOMPARE(outcome->merged.first->client_hostname, QStringLiteral("lab-01"));
        QCOMPARE(outcome->per_client.size(), 5u);
        QCOMPARE(products(outcome->per_client[0].second), (QStringList{"a2", "a1"}));
        for (int i = 1; i < 4; ++i) QVERIFY(outcome->per_client[i].second.empty());
        // Asked one after another, each once.
        for (const FakeAgent* agent : {&lab01, &refusing, &broken, &lab05})
            QCOMPARE(agent->requests("/api/usb/alerts").size(), 1u);

        // A stop before a client ends the cycle without an outcome.
        std::atomic<bool> stop{true};
        QVERIFY(!bc::usb::poll_clients(clients, &stop));
        QCOMPARE(lab01.requests("/api/usb/alerts").size(), 1u);
    }

    void acknowledge_goes_to_each_client_in_turn() {
        FakeAgent a("127.0.0.2"), b("127.0.0.3");
        a.reply("POST", "/api/usb/acknowledge", AgentReply::text("no", "text/plain", 500));
        b.reply("POST", "/api/usb/acknowledge", AgentReply::json({{"success", true}}));
        const int dead_port = bc::test::closed_port("127.0.0.4");
        bc::usb::acknowledge_clients(
            {client_of(a),
             std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                    QStringLiteral("127.0.0.4"), dead_port),
             client_of(b)});
        QCOMPARE(a.requests("/api/usb/acknowledge").size(), 1u);
        QCOMPARE(b.requests("/api/usb/acknowledge").size(), 1u);
    }

    // A cycle at once, then one after every sleep; cycles on the thread
    // never overlap; a failure that escapes a cycle is printed and the loop
    // goes on.
    void polling_thread_cycles_and_survives_errors() {
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/usb/alerts", AgentReply::json(alerts_reply({alert("1", "p")})));
        const ClientPtr client = client_of(agent);
        bc::test::ConsoleCapture console;
        std::atomic<int> delivered{0};
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        bc::usb::UsbPoller poller([client] { return std::vector<ClientPtr>{client}; },
                                  [&](bc::usb::CycleOutcome outcome) {
                                      if (inside++ > 0) overlapped = true;
                                      const int n = ++delivered;
                                      --inside;
                                      if (outcome.merged.total != 1)
                                          throw std::runtime_error("wrong total");
                                      if (n == 2) throw std::runtime_error("boom in cycle 2");
                                  },
                                  100ms);
        QElapsedTimer timer;
        timer.start();
        poller.start();
        QTRY_VERIFY(delivered.load() >= 1);
        QVERIFY2(timer.elapsed() < 1000, "the first cycle runs at once");
        QTRY_VERIFY_WITH_TIMEOUT(delivered.load() >= 4, 10000);
        QVERIFY(!overlapped.load());
        QCOMPARE(console.starting_with(QStringLiteral("USB polling error: ")),
                 QStringList{QStringLiteral("USB polling error: boom in cycle 2")});
        // The sleep follows every cycle: four cycles took at least three sleeps.
        QVERIFY(timer.elapsed() >= 300);
        QVERIFY(poller.running());
    }

    // Stopping wakes the sleep at once, and a cycle in the middle of a slow
    // agent ends after that one request, not after the remaining clients.
    void polling_thread_ends_promptly() {
        {
            bc::usb::UsbPoller idle([] { return std::vector<ClientPtr>{}; },
                                    [](bc::usb::CycleOutcome) {}, 60s);
            idle.start();
            QTRY_COMPARE(idle.cycles(), 1);
            QElapsedTimer timer;
            timer.start();
            idle.stop();
            QTRY_VERIFY(!idle.running());
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        }
        FakeAgent slow("127.0.0.2");
        std::atomic<bool> asked{false};
        slow.on("GET", "/api/usb/alerts", [&asked](const bc::test::LoggedRequest&) {
            asked = true;
            return AgentReply::json(alerts_reply({})).after(800ms);
        });
        const std::vector<ClientPtr> clients(5, client_of(slow));
        std::atomic<int> delivered{0};
        QElapsedTimer timer;
        {
            bc::usb::UsbPoller poller([clients] { return clients; },
                                      [&delivered](bc::usb::CycleOutcome) { ++delivered; }, 3s);
            poller.start();
            QTRY_VERIFY(asked.load());
            timer.start();
        }  // the destructor stops and waits
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(delivered.load(), 0);  // a stopped cycle delivers nothing
        QCOMPARE(slow.requests("/api/usb/alerts").size(), 1u);
    }

    void roster_handle_detaches() {
        bc::Roster roster;
        auto client = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                             QStringLiteral("127.0.0.2"), 1);
        client->connected = true;
        QVERIFY(roster.insert(client));
        auto off = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                          QStringLiteral("127.0.0.3"), 1);
        QVERIFY(roster.insert(off));
        bc::usb::RosterHandle handle(&roster);
        QCOMPARE(handle.connected(), std::vector<ClientPtr>{client});
        handle.detach();
        QVERIFY(handle.connected().empty());
    }
};

BC_TEST_GUILESS_MAIN(TestUsbRules)
#include "test_usb_rules.moc"
