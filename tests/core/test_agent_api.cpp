// The typed agent API against a fake agent on loopback: how each request is
// built and how each reply is read, without a window.

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include "api/files.h"
#include "api/ping.h"
#include "api/screen.h"
#include "api/system.h"
#include "fake_agent.h"
#include "fixtures/thumbnail_fetch.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "socket_guard.h"
#include "test_ports.h"

using bc::ClientConnection;
using bc::Json;
using bc::api::screen::Thumbnail;
using bc::test::AgentReply;
using bc::test::FakeAgent;

Q_DECLARE_METATYPE(Thumbnail::Kind)

namespace {

std::string image_base64(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data().toBase64().toStdString();
}

QByteArray body(const Json& reply) { return QByteArray::fromStdString(reply.dump()); }

QByteArray thumbnail_body(const std::string& base64) {
    return body({{"success", true}, {"thumbnail", base64}});
}

QByteArray failure(const char* error) { return body({{"success", false}, {"error", error}}); }

}  // namespace

class TestAgentApi : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void thumbnail_replies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Thumbnail::Kind>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("disconnect");
        QTest::addColumn<QSize>("size");
        using K = Thumbnail::Kind;
        QTest::newRow("png") << thumbnail_body(image_base64(230, 150)) << K::Image << QString()
                             << false << QSize(230, 150);
        QTest::newRow("jpeg") << thumbnail_body(image_base64(230, 150, "JPEG")) << K::Image
                              << QString() << false << QSize(230, 150);
        QTest::newRow("line breaks in the base64")
            << thumbnail_body(image_base64(200, 100).insert(8, "\n").insert(20, "\r\n "))
            << K::Image << QString() << false << QSize(200, 100);
        // Four times the asked size is still shown at its own size; more is
        // decoded straight to a size that fits 230 x 150.
        QTest::newRow("four times the size") << thumbnail_body(image_base64(920, 600)) << K::Image
                                             << QString() << false << QSize(920, 600);
        QTest::newRow("far too large") << thumbnail_body(image_base64(7000, 4500)) << K::Image
                                       << QString() << false << QSize(230, 147);
        QTest::newRow("far too tall") << thumbnail_body(image_base64(100, 4000)) << K::Image
                                      << QString() << false << QSize(3, 150);
        QTest::newRow("no thumbnail")
            << body({{"success", true}}) << K::Unchanged << QString() << false << QSize(0, 0);
        QTest::newRow("empty thumbnail")
            << thumbnail_body("") << K::Unchanged << QString() << false << QSize(0, 0);
        QTest::newRow("null thumbnail") << body({{"success", true}, {"thumbnail", nullptr}})
                                        << K::Unchanged << QString() << false << QSize(0, 0);
        QTest::newRow("thumbnail not text")
            << body({{"success", true}, {"thumbnail", 7}}) << K::Error
            << "Thumbnail is not Base64 text" << true << QSize(0, 0);
        QTest::newRow("not base64") << thumbnail_body("@@not base64@@") << K::Error
                                    << "Invalid Base64 in thumbnail" << true << QSize(0, 0);
        QTest::newRow("not an image") << thumbnail_body("aGVsbG8gd29ybGQ=") << K::Error
                                      << "Thumbnail is not an image" << true << QSize(0, 0);
        QTest::newRow("agent error")
            << failure("Screen locked") << K::Error << "Screen locked" << false << QSize(0, 0);
        QTest::newRow("error naming the connection")
            << failure("Display CONNECTION lost") << K::Error << "Display CONNECTION lost" << true
            << QSize(0, 0);
        QTest::newRow("error naming the pool")
            << failure("Worker Pool full") << K::Error << "Worker Pool full" << true << QSize(0, 0);
        QTest::newRow("no error text")
            << body({{"success", false}}) << K::Error << "Unknown error" << false << QSize(0, 0);
        QTest::newRow("empty reply")
            << QByteArray("{}") << K::Error << "No response" << false << QSize(0, 0);
        QTest::newRow("reply not an object") << QByteArray("[1,2]") << K::Error
                                             << "Reply is not a JSON object" << true << QSize(0, 0);
    }
    void thumbnail_replies() {
        QFETCH(QByteArray, reply);
        QFETCH(Thumbnail::Kind, kind);
        QFETCH(QString, error);
        QFETCH(bool, disconnect);
        QFETCH(QSize, size);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/screen/thumbnail",
                    AgentReply::text(reply.toStdString(), "application/json"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());

        const Thumbnail outcome = bc::test::fetch_thumbnail(client);
        QCOMPARE(agent.requests().back().target,
                 std::string("/api/screen/thumbnail?width=230&height=150"));
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.disconnect, disconnect);
        QCOMPARE(outcome.image.size(), size);
    }

    void thumbnail_transport_failure_disconnects() {
        const int port = bc::test::closed_port("127.0.0.3");
        const ClientConnection client(bc::test::transport(), QStringLiteral("127.0.0.3"), port);
        const Thumbnail outcome = bc::test::fetch_thumbnail(client);
        QCOMPARE(outcome.kind, Thumbnail::Kind::Error);
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Connection refused")),
                 qPrintable(outcome.error));
        QVERIFY(outcome.disconnect);
    }

    void live_readings_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("invalid");
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<double>("disk");
        QTest::newRow("all three") << body({{"success", true},
                                            {"cpu_percent", 12.5},
                                            {"memory_percent", 40},
                                            {"disk_percent", 71.25}})
                                   << true << QString() << 12.5 << 40.0 << 71.25;
        QTest::newRow("missing figures are 0") << body({{"success", true}, {"memory_percent", 3}})
                                               << true << QString() << 0.0 << 3.0 << 0.0;
        QTest::newRow("cpu as text")
            << body({{"success", true}, {"cpu_percent", "12"}, {"memory_percent", 3}}) << true
            << "cpu_percent is not a number: 12" << 0.0 << 0.0 << 0.0;
        QTest::newRow("memory as an object")
            << body({{"success", true}, {"cpu_percent", 1}, {"memory_percent", {{"v", 1}}}}) << true
            << "memory_percent is not a number: {\"v\":1}" << 0.0 << 0.0 << 0.0;
        QTest::newRow("disk as a boolean")
            << body({{"success", true}, {"disk_percent", true}}) << true
            << "disk_percent is not a number: true" << 0.0 << 0.0 << 0.0;
        QTest::newRow("refused") << body({{"success", false}, {"cpu_percent", 5}}) << false
                                 << QString() << 0.0 << 0.0 << 0.0;
        QTest::newRow("not json") << QByteArray("<html>") << false << QString() << 0.0 << 0.0
                                  << 0.0;
    }
    void live_readings() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QFETCH(QString, invalid);
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QFETCH(double, disk);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/system/live",
                    AgentReply::text(reply.toStdString(), "application/json"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());

        const bc::api::system::LiveReading reading = bc::api::system::live(client);
        QCOMPARE(reading.ok, ok);
        QCOMPARE(reading.invalid, invalid);
        QCOMPARE(reading.sample.cpu, cpu);
        QCOMPARE(reading.sample.memory, memory);
        QCOMPARE(reading.sample.disk, disk);
    }

    void system_info_figures_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<double>("cpu");
        QTest::addColumn<QString>("uptime");
        QTest::newRow("whole") << body({{"cpu", {{"percent", 33.3}}}, {"uptime", "2 days"}}) << 33.3
                               << "2 days";
        QTest::newRow("no cpu object, no uptime") << body(Json::object()) << 0.0 << "N/A";
        QTest::newRow("cpu without percent") << body({{"cpu", Json::object()}}) << 0.0 << "N/A";
        QTest::newRow("percent as text") << body({{"cpu", {{"percent", "9"}}}}) << 0.0 << "N/A";
        QTest::newRow("uptime in seconds") << body({{"uptime", 3600}}) << 0.0 << "3600";
        QTest::newRow("null uptime") << body({{"uptime", nullptr}}) << 0.0 << "N/A";
    }
    void system_info_figures() {
        QFETCH(QByteArray, reply);
        QFETCH(double, cpu);
        QFETCH(QString, uptime);
        const Json data = Json::parse(reply.toStdString());
        QCOMPARE(bc::api::system::info_percent(data, "cpu"), cpu);
        QCOMPARE(bc::api::system::uptime_text(data), uptime);
    }

    void system_info_only_on_success() {
        FakeAgent agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        agent.reply("GET", "/api/system/info",
                    AgentReply::json({{"success", false}, {"error", "Denied"}}));
        const bc::Result<Json> refused = bc::api::system::info(client);
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Denied"));
        agent.reply("GET", "/api/system/info",
                    AgentReply::json({{"success", true}, {"uptime", "1h"}}));
        const bc::Result<Json> info = bc::api::system::info(client);
        QVERIFY(info);
        QCOMPARE(bc::api::system::uptime_text(info.value()), QStringLiteral("1h"));
    }

    // Each file operation: its method, path and body or query, and what its
    // reply comes to.
    void file_requests() {
        namespace files = bc::api::files;
        FakeAgent agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        for (const char* path :
             {"/api/files/mkdir", "/api/files/write", "/api/files/rename", "/api/files/delete"})
            agent.reply("POST", path, AgentReply::json({{"success", true}}));
        agent.reply(
            "GET", "/api/files/list",
            AgentReply::json(
                {{"success", true}, {"items", Json::array({{{"name", "a"}, {"path", "/d/a"}}})}}));
        agent.reply("GET", "/api/files/properties",
                    AgentReply::json({{"success", true}, {"properties", {{"name", "a"}}}}));

        const bc::Result<Json> items = files::list(client, QStringLiteral("/d ä"));
        QVERIFY(items);
        QCOMPARE(items.value().size(), 1u);
        QCOMPARE(agent.requests().back().param("path"), std::string("/d ä"));
        QVERIFY(files::properties(client, QStringLiteral("/d/a")));
        QCOMPARE(agent.requests().back().param("path"), std::string("/d/a"));

        QVERIFY(files::make_folder(client, QStringLiteral("/d/new")));
        QCOMPARE(agent.requests().back().json(), (Json{{"path", "/d/new"}}));
        QVERIFY(files::write_text(client, QStringLiteral("/d/t.txt"), ""));
        QCOMPARE(agent.requests().back().json(), (Json{{"path", "/d/t.txt"}, {"content", ""}}));
        QVERIFY(files::write_base64(client, QStringLiteral("/d/b.bin"), "AAEC"));
        QCOMPARE(agent.requests().back().json(),
                 (Json{{"path", "/d/b.bin"}, {"content", "AAEC"}, {"encoding", "base64"}}));
        QVERIFY(files::rename(client, QStringLiteral("/d/a"), QStringLiteral("/d/b")));
        QCOMPARE(agent.requests().back().json(),
                 (Json{{"old_path", "/d/a"}, {"new_path", "/d/b"}}));
        QVERIFY(files::remove(client, QStringLiteral("/d/b")));
        QCOMPARE(agent.requests().back().json(), (Json{{"path", "/d/b"}}));

        // A refusal carries the agent's text, or "Unknown error".
        agent.reply("POST", "/api/files/delete",
                    AgentReply::json({{"success", false}, {"error", "Permission denied"}}));
        QCOMPARE(files::remove(client, QStringLiteral("/x")).error(),
                 QStringLiteral("Permission denied"));
        agent.reply("POST", "/api/files/delete", AgentReply::json({{"success", false}}));
        QCOMPARE(files::remove(client, QStringLiteral("/x")).error(),
                 QStringLiteral("Unknown error"));

        const bc::net::DirectRequest download =
            files::download_request(client, QStringLiteral("/d/a b&c"));
        QCOMPARE(download.url,
                 client.base_url().toStdString() + "/api/files/download?path=%2Fd%2Fa%20b%26c");
    }

    void listing_and_properties_fields_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("record");
        QTest::newRow("both") << body({{"items", Json::array({1, 2})}, {"properties", {{"a", 1}}}})
                              << 2 << true;
        QTest::newRow("missing") << body(Json::object()) << 0 << false;
        QTest::newRow("wrong types")
            << body({{"items", "x"}, {"properties", Json::array()}}) << 0 << false;
    }
    void listing_and_properties_fields() {
        QFETCH(QByteArray, reply);
        QFETCH(int, items);
        QFETCH(bool, record);
        const Json data = Json::parse(reply.toStdString());
        QCOMPARE(int(bc::api::files::read_items(data).size()), items);
        QVERIFY(bc::api::files::read_items(data).is_array());
        QCOMPARE(!bc::api::files::read_properties(data).empty(), record);
        QVERIFY(bc::api::files::read_properties(data).is_object());
    }

    void pong_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("hostname");
        QTest::newRow("named") << body({{"success", true}, {"hostname", "lab-1"}}) << true
                               << "lab-1";
        QTest::newRow("unnamed") << body({{"success", true}}) << true << "Unknown";
        QTest::newRow("name not text")
            << body({{"success", true}, {"hostname", 5}}) << true << "Unknown";
        QTest::newRow("refused") << body({{"success", false}, {"hostname", "x"}}) << false
                                 << "Unknown";
        const std::string key = "sha256:" + std::string(64, 'a');
        QTest::newRow("with a key")
            << body({{"success", true}, {"hostname", "lab-1"}, {"tls_port", 5695}, {"key", key}})
            << true << "lab-1";
        QTest::newRow("damaged key")
            << body({{"success", true}, {"hostname", "lab-1"}, {"tls_port", 5695}, {"key", "x"}})
            << false << "lab-1";
        QTest::newRow("key without a port")
            << body({{"success", true}, {"hostname", "lab-1"}, {"key", key}}) << false << "lab-1";
        QTest::newRow("ten megabytes of name")
            << body({{"success", true}, {"hostname", std::string(10 << 20, 'x')}}) << true
            << QString(255, QLatin1Char('x'));
    }
    void pong() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QFETCH(QString, hostname);
        const bc::api::ping::Pong pong = bc::api::ping::read_pong(Json::parse(reply.toStdString()));
        QCOMPARE(pong.ok, ok);
        QCOMPARE(pong.hostname, hostname);
        QCOMPARE(!pong.fingerprint.isEmpty(), ok && reply.contains("sha256:"));
        QCOMPARE(!pong.error.isEmpty(), !ok && reply.contains("\"key\""));
    }
};

BC_TEST_GUILESS_MAIN(TestAgentApi)
#include "test_agent_api.moc"
