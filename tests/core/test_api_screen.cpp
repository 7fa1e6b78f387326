// The screens' endpoints against a fake agent on loopback: the VNC start
// and stop, the live view's capture (a direct request) and the broadcast's
// start and stop notices.

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QtTest>
#include <chrono>

#include "api/screen.h"
#include "api/vnc.h"
#include "fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "image/rgb888.h"
#include "net/client_connection.h"
#include "test_ports.h"

using bc::ClientConnection;
using bc::Json;
using bc::api::screen::Capture;
using bc::api::screen::Thumbnail;
using bc::test::AgentReply;
using bc::test::FakeAgent;

Q_DECLARE_METATYPE(Capture::Kind)
Q_DECLARE_METATYPE(Thumbnail::Kind)

namespace {

QByteArray dumped(const Json& j) { return QByteArray::fromStdString(j.dump()); }

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string png_base64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toBase64().toStdString();
}

}  // namespace

class TestApiScreen : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void vnc_start_replies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");  // the address, or the error
        QTest::newRow("started") << dumped({{"success", true},
                                            {"host", "10.0.0.7"},
                                            {"vnc_port", 5900}})
                                 << true << "10.0.0.7:5900";
        QTest::newRow("port as text")
            << dumped({{"success", true}, {"host", "pc-07.lab"}, {"vnc_port", "5901"}}) << true
            << "pc-07.lab:5901";
        QTest::newRow("refused") << dumped({{"success", false}, {"error", "x11vnc not installed"}})
                                 << false << "x11vnc not installed";
        QTest::newRow("refused without a reason")
            << dumped({{"success", false}}) << false << "VNC failed";
        QTest::newRow("no success field")
            << dumped({{"host", "10.0.0.7"}, {"vnc_port", 5900}}) << false << "VNC failed";
        QTest::newRow("success as text")
            << dumped({{"success", "true"}, {"host", "h"}, {"vnc_port", 1}}) << false
            << "VNC failed";
        const QString invalid =
            QStringLiteral("VNC server address missing or invalid in the reply");
        QTest::newRow("no host") << dumped({{"success", true}, {"vnc_port", 5900}}) << false
                                 << invalid;
        QTest::newRow("no port") << dumped({{"success", true}, {"host", "10.0.0.7"}}) << false
                                 << invalid;
        QTest::newRow("port 0") << dumped({{"success", true}, {"host", "h"}, {"vnc_port", 0}})
                                << false << invalid;
        QTest::newRow("port too large")
            << dumped({{"success", true}, {"host", "h"}, {"vnc_port", 70000}}) << false << invalid;
        QTest::newRow("port not a number")
            << dumped({{"success", true}, {"host", "h"}, {"vnc_port", "59x"}}) << false << invalid;
        QTest::newRow("fractional port")
            << dumped({{"success", true}, {"host", "h"}, {"vnc_port", 5900.5}}) << false << invalid;
        // An address a viewer would read as an option, or with a blank or
        // a line break in it, never reaches a command line.
        QTest::newRow("host like an option")
            << dumped({{"success", true}, {"host", "-via=evil"}, {"vnc_port", 5900}}) << false
            << invalid;
        QTest::newRow("host with a blank")
            << dumped({{"success", true}, {"host", "a b"}, {"vnc_port", 5900}}) << false << invalid;
        QTest::newRow("host with a line break")
            << dumped({{"success", true}, {"host", "a\nb"}, {"vnc_port", 5900}}) << false
            << invalid;
        QTest::newRow("ipv6 host")
            << dumped({{"success", true}, {"host", "fe80::1"}, {"vnc_port", 5900}}) << true
            << "fe80::1:5900";
    }
    void vnc_start_replies() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/vnc/start",
                    AgentReply::text(reply.toStdString(), "application/json"));
        const ClientConnection client(bc::test::transport(QStringLiteral("client-pw")),
                                      agent.qhost(), agent.port());

        const auto server = bc::api::vnc::start(client, QStringLiteral("s3cret pw"));
        QCOMPARE(server.ok(), ok);
        QCOMPARE(ok ? server.value().address() : server.error(), text);
        const auto sent = agent.requests("/api/vnc/start");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("POST"));
        QCOMPARE(sent[0].json(), Json({{"password", "s3cret pw"}}));
        QCOMPARE(sent[0].header("X-Auth-Token"), std::string("client-pw"));
    }

    void vnc_start_failures() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/vnc/start", AgentReply::text("<html>no</html>"));
        const ClientConnection html(bc::test::transport(), agent.qhost(), agent.port());
        const auto refused = bc::api::vnc::start(html, QStringLiteral("pw"));
        QVERIFY(!refused.ok());
        QVERIFY(!refused.error().isEmpty());

        const ClientConnection gone(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                    bc::test::closed_port("127.0.0.3"));
        const auto unreachable = bc::api::vnc::start(gone, QStringLiteral("pw"));
        QVERIFY(!unreachable.ok());
        QVERIFY2(unreachable.error().contains(QLatin1String("Connection")),
                 qPrintable(unreachable.error()));
    }

    void vnc_start_types_round_trip() {
        const bc::api::vnc::StartReply reply{true, QStringLiteral("10.0.0.9"), 5905, {}};
        const auto read = bc::api::vnc::StartReply::from_json(reply.to_json());
        QCOMPARE(read.host, reply.host);
        QCOMPARE(read.vnc_port, 5905);
        QVERIFY(read.success);
        const bc::api::vnc::StartReply refused{false, {}, 0, QStringLiteral("no display")};
        QCOMPARE(refused.to_json(), Json({{"success", false}, {"error", "no display"}}));
        QCOMPARE(bc::api::vnc::StartRequest::from_json(Json({{"password", "pw"}})).password,
                 QStringLiteral("pw"));
        QCOMPARE(bc::api::vnc::StartRequest::from_json(Json({{"password", 5}})).password,
                 QString());
    }

    void vnc_stop_sends_no_body() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/vnc/stop", AgentReply::json({{"success", true}}));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        bc::api::vnc::stop(client);
        const auto sent = agent.requests("/api/vnc/stop");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("POST"));
        QCOMPARE(sent[0].body, std::string());
        // Nothing to read from a dead agent either; it returns.
        bc::api::vnc::stop(ClientConnection(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                            bc::test::closed_port("127.0.0.3")));
    }

    void capture_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Capture::Kind>("kind");
        QTest::addColumn<QString>("error");
        using K = Capture::Kind;
        const QByteArray jpeg("\xff\xd8\xff\xe0 pixels \xff\xd9");
        QTest::newRow("jpeg") << 200 << QByteArray("image/jpeg") << jpeg << K::Image << QString();
        QTest::newRow("png, type in capitals")
            << 200 << QByteArray("Image/PNG") << jpeg << K::Image << QString();
        QTest::newRow("200 with json") << 200 << QByteArray("application/json")
                                       << dumped({{"success", false}, {"error", "Screen locked"}})
                                       << K::Refused << "Screen locked";
        QTest::newRow("401") << 401 << QByteArray("application/json")
                             << dumped({{"success", false}, {"error", "Unauthorized"}})
                             << K::Refused << "Unauthorized";
        QTest::newRow("json without error")
            << 500 << QByteArray("application/json") << dumped({{"success", false}}) << K::Refused
            << "Unknown error";
        QTest::newRow("json not an object") << 500 << QByteArray("application/json")
                                            << QByteArray("[1,2]") << K::Refused << "Unknown error";
        QTest::newRow("500 not json") << 500 << QByteArray("text/html")
                                      << QByteArray("<h1>oops</h1>") << K::Refused << "HTTP 500";
        QTest::newRow("image type, status 503")
            << 503 << QByteArray("image/png") << jpeg << K::Refused << "HTTP 503";
        QTest::newRow("json nested too deeply")
            << 500 << QByteArray("application/json") << QByteArray::fromStdString(nested(100000))
            << K::Refused << "HTTP 500";
    }
    void capture_replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(Capture::Kind, kind);
        QFETCH(QString, error);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/screen/capture",
                    AgentReply::text(body.toStdString(), type.toStdString(), status));
        const ClientConnection client(bc::test::transport(QStringLiteral("client-pw")),
                                      agent.qhost(), agent.port());

        const Capture got = bc::api::screen::capture(client);
        QCOMPARE(got.kind, kind);
        QCOMPARE(got.error, error);
        if (kind == Capture::Kind::Image) QCOMPARE(QByteArray::fromStdString(got.image), body);
        const auto sent = agent.requests("/api/screen/capture");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].target, std::string("/api/screen/capture"));
        QCOMPARE(sent[0].header("X-Auth-Token"), std::string("client-pw"));
    }

    void capture_uses_a_connection_per_request() {
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/screen/capture", AgentReply::text("x", "image/jpeg"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        for (int i = 0; i < 3; ++i) (void)bc::api::screen::capture(client);
        QCOMPARE(agent.connection_count(), 3u);
        QVERIFY(!agent.requests()[0].has_header("X-Auth-Token"));  // no token set
    }

    void capture_failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Capture::Kind>("kind");
        QTest::newRow("agent too slow") << "slow" << Capture::Kind::Timeout;
        QTest::newRow("stalls mid-body") << "stall" << Capture::Kind::Timeout;
        QTest::newRow("connect hangs") << "hang" << Capture::Kind::Timeout;
        QTest::newRow("refused") << "refused" << Capture::Kind::Failed;
        QTest::newRow("cut off") << "drop" << Capture::Kind::Failed;
    }
    void capture_failures() {
        QFETCH(QString, fault);
        QFETCH(Capture::Kind, kind);
        FakeAgent agent("127.0.0.2");
        const std::string body(100000, 'x');
        std::unique_ptr<bc::test::UnresponsivePort> hanging;
        int port = agent.port();
        if (fault == QLatin1String("slow")) {
            agent.reply(
                "GET", "/api/screen/capture",
                AgentReply::text(body, "image/jpeg").after(std::chrono::milliseconds(20000)));
        } else if (fault == QLatin1String("stall")) {
            agent.reply("GET", "/api/screen/capture",
                        AgentReply::text(body, "image/jpeg")
                            .stalled_after(1000, std::chrono::milliseconds(20000)));
        } else if (fault == QLatin1String("drop")) {
            agent.reply("GET", "/api/screen/capture",
                        AgentReply::text(body, "image/jpeg").dropped_after(1000));
        } else if (fault == QLatin1String("refused")) {
            port = bc::test::closed_port("127.0.0.2");
        } else {
            hanging = std::make_unique<bc::test::UnresponsivePort>("127.0.0.2");
            port = hanging->port();
        }
        const ClientConnection client(bc::test::transport(), QStringLiteral("127.0.0.2"), port);
        // The slow and stalling agents answer after 20 s: a capture
        // that waited for them would come back as an image or cut off.
        const Capture got = bc::api::screen::capture(client);
        QVERIFY2(got.kind == kind, qPrintable(got.error));
        QVERIFY(!got.error.isEmpty());
    }

    // A thumbnail whose text is the one decoded last is not decoded again;
    // any other text is, blanks and line breaks allowed.
    void thumbnail_digests_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("last");  // the text decoded last time, "" for none
        QTest::addColumn<Thumbnail::Kind>("kind");
        QTest::addColumn<QSize>("size");
        using K = Thumbnail::Kind;
        const QString picture = QString::fromStdString(png_base64(40, 30));
        const QString other = QString::fromStdString(png_base64(41, 30));
        QString wrapped = picture;
        wrapped.insert(12, QStringLiteral("\r\n")).insert(40, QStringLiteral(" \t"));
        QTest::newRow("first") << picture << QString() << K::Image << QSize(40, 30);
        QTest::newRow("the same again") << picture << picture << K::Same << QSize(0, 0);
        QTest::newRow("another one") << other << picture << K::Image << QSize(41, 30);
        QTest::newRow("with line breaks") << wrapped << QString() << K::Image << QSize(40, 30);
        QTest::newRow("with line breaks, after without")
            << wrapped << picture << K::Image << QSize(40, 30);
        // Not decoded at all: text that is no picture counts as the same.
        QTest::newRow("the same non-picture")
            << QStringLiteral("aGVsbG8=") << QStringLiteral("aGVsbG8=") << K::Same << QSize(0, 0);
        QTest::newRow("a non-picture")
            << QStringLiteral("aGVsbG8=") << QString() << K::Error << QSize(0, 0);
    }
    void thumbnail_digests() {
        QFETCH(QString, sent);
        QFETCH(QString, last);
        QFETCH(Thumbnail::Kind, kind);
        QFETCH(QSize, size);
        const std::string text = sent.toStdString();
        const std::uint64_t previous =
            last.isEmpty() ? 0 : bc::api::screen::thumbnail_digest(last.toStdString());
        const Thumbnail outcome =
            bc::api::screen::read_thumbnail(Json{{"success", true}, {"thumbnail", text}}, previous);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.image.size(), size);
        if (kind != Thumbnail::Kind::Error)
            QCOMPARE(outcome.digest, bc::api::screen::thumbnail_digest(text));
        QVERIFY(bc::api::screen::thumbnail_digest("") != 0);
    }

    // Opaque pictures are kept in 24 bits a pixel, whatever their size; one
    // with alpha keeps it.
    void picture_formats_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("the asked size") << QSize(230, 150) << false << QImage::Format_RGB888;
        QTest::newRow("a wide screen's") << QSize(230, 129) << false << QImage::Format_RGB888;
        QTest::newRow("a narrow screen's") << QSize(113, 150) << false << QImage::Format_RGB888;
        QTest::newRow("larger than asked") << QSize(460, 300) << false << QImage::Format_RGB888;
        QTest::newRow("with alpha") << QSize(230, 150) << true << QImage::Format_ARGB32;
    }
    void picture_formats() {
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        QFETCH(QImage::Format, format);
        QImage sent(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        sent.fill(QColor(10, 120, 230));
        sent.setPixel(size.width() - 1, size.height() - 1,
                      alpha ? qRgba(1, 2, 3, 40) : qRgb(1, 2, 3));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        sent.save(&buffer, "PNG");
        const bc::Result<QImage> image =
            bc::api::screen::decode_thumbnail(buffer.data().toBase64().toStdString());
        QVERIFY(image.ok());
        QCOMPARE(image.value().size(), size);
        QCOMPARE(image.value().format(), format);
        QCOMPARE(image.value().pixel(0, 0), qRgb(10, 120, 230));
        QCOMPARE(image.value().pixel(size.width() - 1, size.height() - 1),
                 sent.pixel(size.width() - 1, size.height() - 1));
        const QImage copy = bc::api::screen::copy_picture(image.value());
        QCOMPARE(copy, image.value());
        QVERIFY(copy.constBits() != image.value().constBits());
    }

    // A line of 32-bit pixels in 24 bits, as Qt converts it, for widths
    // around the four-pixel steps and a thumbnail's: every colour byte in
    // place and nothing written outside the line's 3 * width bytes.
    void rgb888_lines_data() {
        QTest::addColumn<int>("width");
        for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 113, 229, 230})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void rgb888_lines() {
        QFETCH(int, width);
        QImage line(width, 1, QImage::Format_RGB32);
        QRandomGenerator random{quint32(width)};
        for (int x = 0; x < width; ++x) line.setPixel(x, 0, 0xff000000u | random.generate());
        const QImage expected = line.convertToFormat(QImage::Format_RGB888);
        constexpr int kGuard = 32;
        QByteArray out(3 * width + 2 * kGuard, char(0x5a));
        bc::image::rgb32_to_rgb888_line(reinterpret_cast<const QRgb*>(line.constScanLine(0)),
                                        reinterpret_cast<uchar*>(out.data()) + kGuard, width);
        QCOMPARE(out.mid(kGuard, 3 * width),
                 QByteArray(reinterpret_cast<const char*>(expected.constScanLine(0)), 3 * width));
        QCOMPARE(out.left(kGuard), QByteArray(kGuard, char(0x5a)));
        QCOMPARE(out.right(kGuard), QByteArray(kGuard, char(0x5a)));
    }

    // Pictures of the asked size reuse the pixels of pictures gone before:
    // each one still holds its own picture, while the others live and after.
    void pictures_of_the_asked_size_keep_their_pixels() {
        auto coloured = [](QColor colour, const char* format) {
            QImage image(230, 150, QImage::Format_RGB32);
            image.fill(colour);
            image.setPixel(229, 149, qRgb(1, 2, 3));
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, format);
            return buffer.data().toBase64().toStdString();
        };
        const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
        std::vector<std::pair<QImage, QRgb>> held;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < colours.size(); ++i) {
                bc::Result<QImage> image =
                    bc::api::screen::decode_thumbnail(coloured(colours[i], i % 2 ? "PNG" : "BMP"));
                QVERIFY(image.ok());
                QCOMPARE(image.value().size(), QSize(230, 150));
                QCOMPARE(image.value().pixel(0, 0), colours[i].rgb());
                QCOMPARE(image.value().pixel(229, 149), qRgb(1, 2, 3));
                held.emplace_back(std::move(image).value(), colours[i].rgb());
            }
            // The ones still held keep theirs; then half of them go.
            for (const auto& [image, colour] : held) QCOMPARE(image.pixel(10, 10), colour);
            const QImage copy = bc::api::screen::copy_picture(held.back().first);
            QCOMPARE(copy, held.back().first);
            QVERIFY(copy.constBits() != held.back().first.constBits());
            held.resize(held.size() / 2);
        }
    }

    void receive_bodies() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/screen/receive", AgentReply::json({{"success", true}}));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        bc::api::screen::receive(client, bc::api::screen::ReceiveRequest::start(
                                             QStringLiteral("http://10.0.0.2:5697/frame")));
        bc::api::screen::receive(client, bc::api::screen::ReceiveRequest::stop());
        const auto sent = agent.requests("/api/screen/receive");
        QCOMPARE(sent.size(), 2u);
        // The start body's fields in their order.
        QCOMPARE(
            sent[0].body,
            std::string("{\"broadcast_url\":\"http://10.0.0.2:5697/frame\",\"action\":\"start\"}"));
        QCOMPARE(sent[1].body, std::string("{\"action\":\"stop\"}"));
        QCOMPARE(
            bc::api::screen::ReceiveRequest::from_json(Json::parse(sent[0].body)).broadcast_url,
            QStringLiteral("http://10.0.0.2:5697/frame"));
        // Failures are ignored.
        bc::api::screen::receive(
            ClientConnection(bc::test::transport(), QStringLiteral("127.0.0.3"),
                             bc::test::closed_port("127.0.0.3")),
            bc::api::screen::ReceiveRequest::stop());
    }
};

BC_TEST_GUILESS_MAIN(TestApiScreen)
#include "test_api_screen.moc"
