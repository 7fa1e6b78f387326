// The fleet endpoints against a fake agent on loopback: the machine
// commands, opening an address, the USB alert list and its acknowledge.
// The fake agent only records what it is asked; nothing is locked, rebooted
// or shut down.

#include <QtTest>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "api/control.h"
#include "api/usb.h"
#include "fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "test_ports.h"

using bc::ClientConnection;
using bc::Json;
using bc::api::usb::UsbAlert;
using bc::test::AgentReply;
using bc::test::FakeAgent;

namespace {

const bc::api::Endpoint kCommands[] = {bc::api::control::kLock, bc::api::control::kReboot,
                                       bc::api::control::kShutdown};

QByteArray body(const Json& reply) { return QByteArray::fromStdString(reply.dump()); }

AgentReply raw(const QByteArray& text, int status = 200) {
    return AgentReply::text(text.toStdString(), "application/json", status);
}

QString dumped(const Json& json) { return QString::fromStdString(json.dump()); }

// Every alert of a list as its JSON text, for comparing whole lists.
QStringList dumped(const std::vector<UsbAlert>& alerts) {
    QStringList out;
    for (const UsbAlert& alert : alerts) out << dumped(alert.to_json());
    return out;
}

}  // namespace

class TestApiFleet : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    void machine_commands_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        for (int c = 0; c < 3; ++c) {
            const QByteArray name(kCommands[c].path);
            auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow((name + " " + what).constData());
            };
            row("done") << c << body({{"success", true}}) << 200 << true << QString();
            row("refused with a reason")
                << c << body({{"success", false}, {"error", "Not permitted"}}) << 200 << false
                << "Not permitted";
            row("refused without a reason")
                << c << body({{"success", false}}) << 200 << false << "Failed";
            row("reason not text")
                << c << body({{"success", false}, {"error", 7}}) << 200 << false << "Failed";
            row("success as text") << c << body({{"success", "true"}}) << 200 << false << "Failed";
            row("error body with status 500")
                << c << body({{"success", false}, {"error", "boom"}}) << 500 << false << "boom";
        }
    }
    void machine_commands() {
        QFETCH(int, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        const bc::api::Endpoint endpoint = kCommands[command];
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", endpoint.path, raw(reply, status));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());

        const bc::Result<void> sent = bc::api::control::send_command(client, endpoint);
        QCOMPARE(sent.ok(), ok);
        QCOMPARE(sent.error(), error);
        const auto requests = agent.requests(endpoint.path);
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].method, std::string("POST"));
        QCOMPARE(requests[0].body, std::string());  // no body at all
    }

    void machine_command_failures_carry_the_failure_text() {
        // A page that is not JSON: the parser's message, not "Failed".
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", bc::api::control::kReboot.path, AgentReply::text("<html>down</html>"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const bc::Result<void> html =
            bc::api::control::send_command(client, bc::api::control::kReboot);
        QVERIFY(!html.ok());
        QVERIFY2(!html.error().isEmpty() && html.error() != QStringLiteral("Failed"),
                 qPrintable(html.error()));

        const int port = bc::test::closed_port("127.0.0.3");
        const ClientConnection gone(bc::test::transport(), QStringLiteral("127.0.0.3"), port);
        const bc::Result<void> refused =
            bc::api::control::send_command(gone, bc::api::control::kLock);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error().contains(QStringLiteral("Connection refused")),
                 qPrintable(refused.error()));
    }

    void open_url_replies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << body({{"success", true}}) << 200 << true;
        // Only "success" is read, not the status.
        QTest::newRow("opened, status 500") << body({{"success", true}}) << 500 << true;
        QTest::newRow("refused") << body({{"success", false}, {"error", "no browser"}}) << 200
                                 << false;
        QTest::newRow("no success field") << body({{"opened", true}}) << 200 << false;
        QTest::newRow("success as a number") << body({{"success", 1}}) << 200 << false;
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>") << 200 << false;
        QTest::newRow("a JSON array") << QByteArray("[true]") << 200 << false;
        QTest::newRow("empty body") << QByteArray() << 200 << false;
    }
    void open_url_replies() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, opened);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", bc::api::control::kOpenUrl.path, raw(reply, status));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        QCOMPARE(bc::api::control::open_url(client, QStringLiteral("example.org/a b")), opened);
    }

    void open_url_request_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("with a token") << QStringLiteral("s3cret");
        QTest::newRow("without a token") << QString();
    }
    void open_url_request() {
        QFETCH(QString, token);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", bc::api::control::kOpenUrl.path, AgentReply::json({{"success", true}}));
        const ClientConnection client(bc::test::transport(token), agent.qhost(), agent.port());
        // Sent exactly as given: no scheme added, nothing checked.
        QVERIFY(bc::api::control::open_url(client, QStringLiteral("intranet/quiz?id=7&x=ü")));
        const auto requests = agent.requests(bc::api::control::kOpenUrl.path);
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].method, std::string("POST"));
        QCOMPARE(dumped(requests[0].json()), dumped(Json{{"url", "intranet/quiz?id=7&x=ü"}}));
        QCOMPARE(requests[0].has_header("X-Auth-Token"), !token.isEmpty());
        if (!token.isEmpty()) QCOMPARE(requests[0].header("X-Auth-Token"), token.toStdString());
        QCOMPARE(bc::api::control::OpenUrlRequest::from_json(requests[0].json()).url,
                 QStringLiteral("intranet/quiz?id=7&x=ü"));
    }

    void open_url_failures_are_false() {
        const int port = bc::test::closed_port("127.0.0.3");
        QVERIFY(!bc::api::control::open_url(
            ClientConnection(bc::test::transport(), QStringLiteral("127.0.0.3"), port),
            QStringLiteral("a")));

        // A slow agent: false after the time-out, not after its answer.
        FakeAgent slow("127.0.0.2");
        slow.reply("POST", bc::api::control::kOpenUrl.path,
                   AgentReply::json({{"success", true}}).after(std::chrono::milliseconds(3000)));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!bc::api::control::open_url(
            ClientConnection(bc::test::transport(), slow.qhost(), slow.port()), QStringLiteral("a"),
            0.5));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

        // A body larger than any status reply is not read to its end.
        FakeAgent flood("127.0.0.4");
        std::string huge = "{\"success\": true, \"pad\": \"" +
                           std::string(bc::api::SMALL_REPLY_BYTES + 1024, 'x') + "\"}";
        flood.reply("POST", bc::api::control::kOpenUrl.path,
                    AgentReply::text(std::move(huge), "application/json"));
        QVERIFY(!bc::api::control::open_url(
            ClientConnection(bc::test::transport(), flood.qhost(), flood.port()),
            QStringLiteral("a")));
    }

    void usb_alert_fields_data() {
        QTest::addColumn<QByteArray>("alert");
        QTest::addColumn<QStringList>("texts");     // timestamp, action, vendor, product, vid, pid
        QTest::addColumn<QString>("acknowledged");  // "" when absent
        QTest::newRow("all fields")
            << body({{"timestamp", "2024-05-01 08:30:15.123"},
                     {"action", "add"},
                     {"vendor_name", "SanDisk"},
                     {"product_name", "Cruzer"},
                     {"vendor_id", "0781"},
                     {"product_id", "5567"},
                     {"acknowledged", 0}})
            << QStringList{"2024-05-01 08:30:15.123", "add", "SanDisk", "Cruzer", "0781", "5567"}
            << "0";
        QTest::newRow("nothing") << QByteArray("{}") << QStringList{"", "", "", "", "", ""} << "";
        QTest::newRow("numbers show as their text")
            << body({{"vendor_id", 1921}, {"product_id", 21863}, {"timestamp", 1714552215}})
            << QStringList{"1714552215", "", "", "", "1921", "21863"} << "";
        QTest::newRow("null fields") << body({{"action", nullptr}, {"vendor_name", nullptr}})
                                     << QStringList{"", "", "", "", "", ""} << "";
        QTest::newRow("acknowledged false")
            << body({{"acknowledged", false}}) << QStringList{"", "", "", "", "", ""} << "0";
        QTest::newRow("acknowledged true")
            << body({{"acknowledged", true}}) << QStringList{"", "", "", "", "", ""} << "1";
        QTest::newRow("acknowledged 0.0")
            << body({{"acknowledged", 0.0}}) << QStringList{"", "", "", "", "", ""} << "0";
        QTest::newRow("acknowledged 0.5")
            << body({{"acknowledged", 0.5}}) << QStringList{"", "", "", "", "", ""} << "1";
        QTest::newRow("acknowledged 1")
            << body({{"acknowledged", 1}}) << QStringList{"", "", "", "", "", ""} << "1";
        QTest::newRow("acknowledged as text")
            << body({{"acknowledged", "0"}}) << QStringList{"", "", "", "", "", ""} << "";
        QTest::newRow("acknowledged null")
            << body({{"acknowledged", nullptr}}) << QStringList{"", "", "", "", "", ""} << "";
    }
    void usb_alert_fields() {
        QFETCH(QByteArray, alert);
        QFETCH(QStringList, texts);
        QFETCH(QString, acknowledged);
        const UsbAlert read = UsbAlert::from_json(Json::parse(alert.toStdString()));
        QCOMPARE((QStringList{read.timestamp, read.action, read.vendor_name, read.product_name,
                              read.vendor_id, read.product_id}),
                 texts);
        QCOMPARE(read.acknowledged ? QString::number(*read.acknowledged) : QString(), acknowledged);
        // What the console wrote reads back the same.
        QCOMPARE(UsbAlert::from_json(read.to_json()), read);
    }

    // Every text of an alert is cut to its first 255 characters when read:
    // a USB descriptor string holds at most 126, and one hostile alert must
    // not make the tables and the pop-up lay out megabytes of text.
    void usb_alert_texts_are_bounded_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");  // JSON
        QTest::addColumn<QString>("expected");
        const QString a300 = QString(300, QLatin1Char('a'));
        const QString emoji =
            QString::fromUtf8("\xF0\x9F\x94\x8C");  // one character, two UTF-16 units
        auto json_text = [](const QString& text) {
            return QByteArray::fromStdString(Json(text.toStdString()).dump());
        };
        for (const char* key : {"timestamp", "action", "vendor_name", "product_name", "vendor_id",
                                "product_id", "serial", "client_host", "client_hostname"}) {
            QTest::newRow(QByteArray(key).append(" of 300 characters").constData())
                << QByteArray(key) << json_text(a300) << a300.left(255);
        }
        QTest::newRow("255 characters stay whole")
            << QByteArray("vendor_name") << json_text(a300.left(255)) << a300.left(255);
        QTest::newRow("characters, not UTF-16 units")
            << QByteArray("product_name") << json_text(emoji.repeated(300)) << emoji.repeated(255);
        QTest::newRow("characters, not UTF-8 bytes")
            << QByteArray("product_name") << json_text(QStringLiteral("ü").repeated(300))
            << QStringLiteral("ü").repeated(255);
        QTest::newRow("a megabyte")
            << QByteArray("vendor_id") << json_text(QString(1 << 20, QLatin1Char('7')))
            << QString(255, QLatin1Char('7'));
        QTest::newRow("a long list shows the start of its text")
            << QByteArray("product_id")
            << QByteArray::fromStdString(Json(std::vector<int>(200, 1)).dump())
            << QStringLiteral("[") + QStringLiteral("1,").repeated(127);
    }
    void usb_alert_texts_are_bounded() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        Json alert = Json::object();
        alert[key.toStdString()] = Json::parse(value.toStdString());
        const UsbAlert read = UsbAlert::from_json(alert);
        const std::map<std::string, QString> texts = {{"timestamp", read.timestamp},
                                                      {"action", read.action},
                                                      {"vendor_name", read.vendor_name},
                                                      {"product_name", read.product_name},
                                                      {"vendor_id", read.vendor_id},
                                                      {"product_id", read.product_id},
                                                      {"serial", read.serial.value_or(QString())},
                                                      {"client_host", read.client_host},
                                                      {"client_hostname", read.client_hostname}};
        QCOMPARE(texts.at(key.toStdString()), expected);
        // The same through a whole reply.
        const auto reply = bc::api::usb::AlertsReply::from_json(
            Json{{"success", true}, {"alerts", Json::array({alert})}});
        QCOMPARE(reply.alerts.at(0), read);
    }

    void usb_alert_lists_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("actions");
        const Json a = {{"action", "add"}, {"timestamp", "1"}};
        const Json r = {{"action", "remove"}, {"timestamp", "2"}};
        QTest::newRow("two") << body({{"success", true}, {"alerts", {a, r}}}) << 200 << true
                             << QStringList{"add", "remove"};
        QTest::newRow("none") << body({{"success", true}, {"alerts", Json::array()}}) << 200 << true
                              << QStringList{};
        QTest::newRow("alerts missing")
            << body({{"success", true}}) << 200 << true << QStringList{};
        QTest::newRow("alerts not a list")
            << body({{"success", true}, {"alerts", {{"a", 1}}}}) << 200 << true << QStringList{};
        QTest::newRow("elements that are no objects are left out")
            << body({{"success", true}, {"alerts", {1, a, "x", nullptr, r}}}) << 200 << true
            << QStringList{"add", "remove"};
        QTest::newRow("success false")
            << body({{"success", false}, {"alerts", {a}}}) << 200 << false << QStringList{};
        QTest::newRow("success missing")
            << body({{"alerts", {a}}}) << 200 << false << QStringList{};
        QTest::newRow("not JSON") << QByteArray("<html/>") << 200 << false << QStringList{};
        QTest::newRow("unknown route") << QByteArray(R"({"success":false,"error":"Not found"})")
                                       << 404 << false << QStringList{};
    }
    void usb_alert_lists() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QStringList, actions);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", bc::api::usb::kAlerts.path, raw(reply, status));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const auto alerts = bc::api::usb::alerts(client);
        QCOMPARE(alerts.has_value(), ok);
        QStringList got;
        if (alerts)
            for (const UsbAlert& alert : *alerts) got << alert.action;
        QCOMPARE(got, actions);
        QCOMPARE(agent.requests(bc::api::usb::kAlerts.path).at(0).target,
                 std::string("/api/usb/alerts"));  // no query
    }

    void usb_reply_round_trip() {
        bc::api::usb::AlertsReply reply;
        reply.ok = true;
        UsbAlert alert;
        alert.timestamp = QStringLiteral("2024-05-01 08:30:15");
        alert.action = QStringLiteral("add");
        alert.vendor_name = QStringLiteral("Kingston");
        alert.acknowledged = 0;
        reply.alerts = {alert, UsbAlert{}};
        const bc::api::usb::AlertsReply back =
            bc::api::usb::AlertsReply::from_json(reply.to_json());
        QVERIFY(back.ok);
        QCOMPARE(dumped(back.alerts), dumped(reply.alerts));
        // The console's own fields are not part of what an agent sends.
        QVERIFY(!reply.to_json()["alerts"][0].contains("client_host"));
    }

    void acknowledge_sends_no_body_and_ignores_failures() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", bc::api::usb::kAcknowledge.path,
                    AgentReply::text("oops", "text/plain", 500));
        bc::api::usb::acknowledge(
            ClientConnection(bc::test::transport(), agent.qhost(), agent.port()));
        const auto requests = agent.requests(bc::api::usb::kAcknowledge.path);
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].method, std::string("POST"));
        QCOMPARE(requests[0].body, std::string());
        const int port = bc::test::closed_port("127.0.0.3");
        bc::api::usb::acknowledge(
            ClientConnection(bc::test::transport(), QStringLiteral("127.0.0.3"), port));
    }
};

BC_TEST_GUILESS_MAIN(TestApiFleet)
#include "test_api_fleet.moc"
