// The broadcast's frame server over real HTTP on loopback: the answer to
// every kind of request, one connection per request, the frame swapped
// whole, the port taken and the port free again after a stop; and the
// capture loop's progress lines and failures.

#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "broadcast/broadcast_address.h"
#include "broadcast/capture_loop.h"
#include "broadcast/frame_server.h"
#include "fixtures/console_capture.h"
#include "fixtures/http_exchange.h"
#include "fixtures/socket_guard.h"

using bc::broadcast::Frame;
using bc::broadcast::FrameServer;
using bc::broadcast::FrameSlot;
using bc::test::http_exchange;

namespace {

const std::string kHost = "127.0.0.6";

Frame frame_of(const std::string& bytes) { return std::make_shared<const std::string>(bytes); }

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

}  // namespace

class TestBroadcastServer : public QObject {
    Q_OBJECT

    std::shared_ptr<FrameSlot> slot;
    std::unique_ptr<FrameServer> server;

  private Q_SLOTS:
    void init() {
        slot = std::make_shared<FrameSlot>();
        server = std::make_unique<FrameServer>(slot);
        const auto started = server->start(kHost, 0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        QVERIFY(server->port() > 0);
    }
    void cleanup() {
        server.reset();
        slot.reset();
    }

    void status_table_data() {
        QTest::addColumn<bool>("with_frame");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("frame before the first capture")
            << false << QByteArray(get("/frame").c_str()) << 503;
        QTest::newRow("frame") << true << QByteArray(get("/frame").c_str()) << 200;
        QTest::newRow("HTTP/1.0 request")
            << true << QByteArray("GET /frame HTTP/1.0\r\n\r\n") << 200;
        QTest::newRow("root") << true << QByteArray(get("/").c_str()) << 404;
        QTest::newRow("query string") << true << QByteArray(get("/frame?t=1").c_str()) << 404;
        QTest::newRow("empty query") << true << QByteArray(get("/frame?").c_str()) << 404;
        QTest::newRow("trailing slash") << true << QByteArray(get("/frame/").c_str()) << 404;
        QTest::newRow("encoded letter") << true << QByteArray(get("/fr%61me").c_str()) << 404;
        QTest::newRow("other path, no frame")
            << false << QByteArray(get("/index.html").c_str()) << 404;
        QTest::newRow("POST")
            << true << QByteArray("POST /frame HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
            << 501;
        QTest::newRow("HEAD") << true << QByteArray("HEAD /frame HTTP/1.1\r\nHost: x\r\n\r\n")
                              << 501;
        QTest::newRow("PUT") << true
                             << QByteArray(
                                    "PUT /frame HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                             << 501;
        QTest::newRow("DELETE") << true << QByteArray("DELETE /frame HTTP/1.1\r\nHost: x\r\n\r\n")
                                << 501;
        QTest::newRow("OPTIONS") << true << QByteArray("OPTIONS /frame HTTP/1.1\r\nHost: x\r\n\r\n")
                                 << 501;
    }
    void status_table() {
        QFETCH(bool, with_frame);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const std::string jpeg("\xff\xd8\xff\xe0 a frame \x00\x01\xff\xd9", 17);
        if (with_frame) slot->set(frame_of(jpeg));

        const auto r = http_exchange(kHost, server->port(), request.toStdString());
        QCOMPARE(r.status, status);
        QVERIFY2(r.closed, "the server keeps the connection open");
        QCOMPARE(QString::fromStdString(r.header("Connection")), QStringLiteral("close"));
        if (status == 200) {
            QCOMPARE(r.header("Content-Type"), std::string("image/jpeg"));
            QCOMPARE(r.header("Access-Control-Allow-Origin"), std::string("*"));
            QCOMPARE(r.body, jpeg);
        } else {
            QCOMPARE(r.body, std::string());
            QVERIFY(!r.has_header("Access-Control-Allow-Origin"));
        }
    }

    // Two requests on one connection get one answer: the connection closes.
    void no_keep_alive() {
        slot->set(frame_of("abc"));
        const auto r = http_exchange(kHost, server->port(), get("/frame") + get("/frame"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, std::string("abc"));  // the second request got nothing
        QVERIFY(r.closed);
    }

    // Requests only ever see whole frames while the writer swaps them.
    void frames_are_swapped_whole() {
        std::atomic<bool> writing{true};
        const std::string a(200000, 'a');
        const std::string b(150000, 'b');
        slot->set(frame_of(a));
        std::thread writer([&] {
            bool flip = false;
            while (writing) {
                slot->set(frame_of(flip ? a : b));
                flip = !flip;
            }
        });
        int seen_a = 0, seen_b = 0;
        for (int i = 0; i < 60; ++i) {
            const auto r = http_exchange(kHost, server->port(), get("/frame"));
            QCOMPARE(r.status, 200);
            QVERIFY(r.body == a || r.body == b);
            (r.body == a ? seen_a : seen_b)++;
            QCOMPARE(r.header("Content-Length"), std::to_string(r.body.size()));
        }
        writing = false;
        writer.join();
        QVERIFY(seen_a + seen_b == 60);
    }

    // A connection that says nothing is dropped, and the next one is served.
    void a_silent_connection_is_dropped() {
        slot->set(frame_of("abc"));
        const int silent = bc::test::connect_to(kHost, server->port());
        QVERIFY(silent >= 0);
        const auto r = http_exchange(kHost, server->port(), get("/frame"), 15000);
        QCOMPARE(r.status, 200);
        ::close(silent);
    }

    void port_taken() {
        FrameServer second(slot);
        const auto started = second.start(kHost, server->port());
        QVERIFY(!started.ok());
        QCOMPARE(started.error(), QStringLiteral("Address already in use"));
        // Nothing changed for the first one.
        QCOMPARE(http_exchange(kHost, server->port(), get("/frame")).status, 503);
    }

    void port_free_again_after_a_stop() {
        slot->set(frame_of("abc"));
        const int port = server->port();
        QCOMPARE(http_exchange(kHost, port, get("/frame")).status, 200);
        server->stop();
        QCOMPARE(bc::test::connect_to(kHost, port), -1);
        server->stop();  // twice is harmless
        FrameServer again(slot);
        const auto started = again.start(kHost, port);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        QCOMPARE(http_exchange(kHost, port, get("/frame")).status, 200);
    }

    void bad_address() {
        FrameServer other(slot);
        const auto started = other.start("not-an-address", 0);
        QVERIFY(!started.ok());
    }

    void broadcast_url() {
        QCOMPARE(bc::broadcast::broadcast_url(QStringLiteral("192.168.1.20"), 5697),
                 QStringLiteral("http://192.168.1.20:5697/frame"));
        QCOMPARE(bc::broadcast::BROADCAST_PORT, 5697);
        // A route over loopback names a loopback address; a target that no
        // socket can be connected toward gives the fall-back.
        QVERIFY(bc::broadcast::local_ipv4_toward(QStringLiteral("127.0.0.9"))
                    .startsWith(QLatin1String("127.")));
        QCOMPARE(bc::broadcast::local_ipv4_toward(QStringLiteral("255.255.255.255")),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(bc::broadcast::local_ipv4_toward(QStringLiteral("no address")),
                 QStringLiteral("127.0.0.1"));
    }

    // The loop's progress lines come for frames 1, 11, 21 ... only; a failed
    // pass prints its error and keeps the last frame; stop ends the pause.
    void capture_loop_rhythm() {
        bc::test::ConsoleCapture console;
        QImage screen(64, 48, QImage::Format_RGB32);
        screen.fill(Qt::darkGreen);
        auto passes = std::make_shared<std::atomic<int>>(0);
        auto fail_from = std::make_shared<std::atomic<int>>(1000);
        bc::broadcast::GrabberFactory factory = [screen, passes, fail_from] {
            return bc::broadcast::Grabber(
                [screen, passes, fail_from]() -> bc::Result<bc::image::BgrxView> {
                    if (++*passes > *fail_from) return bc::Failure{QStringLiteral("screen gone")};
                    return bc::image::BgrxView{screen.constBits(), screen.width(), screen.height(),
                                               static_cast<int>(screen.bytesPerLine())};
                });
        };
        auto frames = std::make_shared<FrameSlot>();
        auto loop = std::make_unique<bc::broadcast::CaptureLoop>(frames, factory);
        loop->start();
        QTRY_VERIFY_WITH_TIMEOUT(loop->frames_captured() >= 12, 20000);
        *fail_from = passes->load();
        const Frame last_good = frames->get();
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("[Broadcast] Capture error: screen gone")), 5000);
        QCOMPARE(frames->get(), last_good);
        loop.reset();

        const QStringList progress =
            console.starting_with(QStringLiteral("[Broadcast] Captured frame"));
        QVERIFY(progress.size() >= 2);
        QVERIFY(progress[0].startsWith(QLatin1String("[Broadcast] Captured frame 1, size: ")));
        QVERIFY(progress[0].endsWith(QLatin1String(" bytes")));
        QVERIFY(progress[1].startsWith(QLatin1String("[Broadcast] Captured frame 11, size: ")));
        const QStringList lines = console.lines();
        QCOMPARE(lines.first(), QStringLiteral("[Broadcast] Capture thread started"));
        QCOMPARE(lines.last(), QStringLiteral("[Broadcast] Capture thread stopped"));
        const QImage decoded = QImage::fromData(QByteArray::fromStdString(*last_good), "JPEG");
        QCOMPARE(decoded.size(), QSize(64, 48));
    }
};

BC_TEST_GUILESS_MAIN(TestBroadcastServer)
#include "test_broadcast_server.moc"
