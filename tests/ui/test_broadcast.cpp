// The screen broadcast of a real window (offscreen) with an X screen of the
// test's own (Xvfb, 2560 x 1440) and fake agents on loopback: the button's
// texts and colours, the start and stop notices, the frames served over
// real HTTP, the progress lines and the port taken.

#include <QPushButton>
#include <QTest>

#include "console_application.h"
#include "features/broadcast/screen_broadcast.h"
#include "files_test_support.h"
#include "fixtures/child_process.h"
#include "fixtures/console_capture.h"
#include "fixtures/http_exchange.h"
#include "fixtures/socket_guard.h"
#include "theme.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using bc::ui::ScreenBroadcast;

namespace {

// The broadcast's own loopback address, apart from the agents'.
const std::string kHost = "127.0.0.7";

// A port on kHost that nothing listens on just now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, kHost.c_str(), &at.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    ::close(fd);
    return ntohs(at.sin_port);
}

bc::test::RawResponse get_frame(int port, const std::string& target = "/frame") {
    return bc::test::http_exchange(kHost, port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

}  // namespace

class TestBroadcast : public QObject {
    Q_OBJECT

    std::unique_ptr<bc::test::Xvfb> screen;
    std::unique_ptr<FakeAgent> online;   // connected
    std::unique_ptr<FakeAgent> offline;  // in the roster, not connected
    std::unique_ptr<BrindlecoveAdmin> window;
    ScreenBroadcast* share = nullptr;
    int port = 0;

    QPushButton* button() const {
        return window->workspace().command_button(bc::ui::Command::Share);
    }
    std::vector<bc::test::LoggedRequest> notices(const FakeAgent& agent) const {
        return agent.requests("/api/screen/receive");
    }
    void add(FakeAgent& agent, bool connected) {
        auto client = bc::test::client_of(agent);
        client->connected = connected;
        window->workspace().add(client);
    }

  private Q_SLOTS:
    void initTestCase() {
        if (!bc::test::on_path("Xvfb")) QSKIP("Xvfb is not installed");
        screen = std::make_unique<bc::test::Xvfb>(2560, 1440);
        QVERIFY2(screen->ok(), "Xvfb did not start");
    }
    void init() {
        online = std::make_unique<FakeAgent>("127.0.0.2");
        offline = std::make_unique<FakeAgent>("127.0.0.3");
        for (FakeAgent* a : {online.get(), offline.get()})
            a->reply("POST", "/api/screen/receive", AgentReply::json({{"success", true}}));
        window = bc::test::make_window();
        share = &bc::test::feature<ScreenBroadcast>(*window);
        share->bind_address = kHost;
        port = free_port();
        share->port = port;
        share->display = QString::fromStdString(screen->display());
    }
    void cleanup() {
        window.reset();
        QVERIFY(bc::wait_for_workers(20000));
        online.reset();
        offline.reset();
    }

    void button_at_start() {
        QCOMPARE(button()->text(), QStringLiteral("📺 Share"));
        QCOMPARE(button()->property("tone"), QVariant(QStringLiteral("share")));
        QVERIFY(!share->broadcast_server());
        QVERIFY(!share->broadcast_running());
        QCOMPARE(share->bind_address, kHost);
    }

    void start_serve_stop() {
        add(*online, true);
        add(*offline, false);
        ConsoleCapture console;
        button()->click();

        QVERIFY(share->broadcast_server());
        QVERIFY(share->broadcast_running());
        QCOMPARE(button()->text(), QStringLiteral("⏹️ Stop Share"));
        QCOMPARE(button()->property("tone"), QVariant(QStringLiteral("shareStop")));
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QPushButton[tone=\"shareStop\"] { background: #DC2626; }\n"
                           "QPushButton[tone=\"shareStop\"]:hover { background: #059669; }")));
        const QString url = QStringLiteral("http://127.0.0.7:%1/frame").arg(port);
        QCOMPARE(share->broadcast_url(), url);
        QVERIFY(
            console.contains(QStringLiteral("[Broadcast] Server started on port %1").arg(port)));
        QVERIFY(console.contains(QStringLiteral("[Broadcast] Started - 1 clients notified")));

        // Only the connected client is told, with the URL first.
        QCOMPARE(notices(*offline).size(), 0u);
        const auto told = notices(*online);
        QCOMPARE(told.size(), 1u);
        QCOMPARE(told[0].method, std::string("POST"));
        QCOMPARE(told[0].body,
                 "{\"broadcast_url\":\"" + url.toStdString() + "\",\"action\":\"start\"}");

        // A frame of the 2560 x 1440 screen at exactly 1280 x 720.
        QTRY_VERIFY_WITH_TIMEOUT(get_frame(port).status == 200, 20000);
        const auto r = get_frame(port);
        QCOMPARE(r.header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(r.header("Access-Control-Allow-Origin"), std::string("*"));
        QVERIFY(r.closed);
        QCOMPARE(QImage::fromData(QByteArray::fromStdString(r.body), "JPEG").size(),
                 QSize(1280, 720));
        QCOMPARE(get_frame(port, "/").status, 404);
        QCOMPARE(get_frame(port, "/frame?x=1").status, 404);

        // Progress for frames 1 and 11, not for 10.
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("[Broadcast] Captured frame 11, size: ")), 30000);
        QVERIFY(console.contains(QStringLiteral("[Broadcast] Captured frame 1, size: ")));
        QVERIFY(!console.contains(QStringLiteral("[Broadcast] Captured frame 10,")));
        QVERIFY(console.contains(QStringLiteral("[Broadcast] Capture thread started")));

        // Stop: the server is gone, the connected clients are told.
        online->clear_log();
        button()->click();
        QVERIFY(!share->broadcast_server());
        QVERIFY(!share->broadcast_running());
        QCOMPARE(bc::test::connect_to(kHost, port), -1);
        QCOMPARE(button()->text(), QStringLiteral("📺 Screenshare"));
        QCOMPARE(button()->property("tone"), QVariant(QStringLiteral("share")));
        QCOMPARE(notices(*online).size(), 1u);
        QCOMPARE(notices(*online)[0].body, std::string("{\"action\":\"stop\"}"));
        QCOMPARE(notices(*offline).size(), 0u);
        QVERIFY(console.contains(QStringLiteral("[Broadcast] Stopped")));
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("[Broadcast] Capture thread stopped")), 5000);
        QVERIFY(share->broadcast_frame());  // the last frame stays after a stop

        // Again on the same port.
        button()->click();
        QVERIFY(share->broadcast_server());
        QCOMPARE(share->broadcast_server()->port(), port);
        QTRY_VERIFY_WITH_TIMEOUT(get_frame(port).status == 200, 20000);
        button()->click();
    }

    // Clients that connected after the start get the stop, too.
    void stop_goes_to_every_connected_client() {
        button()->click();
        QVERIFY(share->broadcast_server());
        add(*online, true);
        button()->click();
        const auto told = notices(*online);
        QCOMPARE(told.size(), 1u);
        QCOMPARE(told[0].body, std::string("{\"action\":\"stop\"}"));
    }

    void no_client_at_all() {
        ConsoleCapture console;
        button()->click();
        QVERIFY(share->broadcast_server());
        QVERIFY(console.contains(QStringLiteral("[Broadcast] Started - 0 clients notified")));
        button()->click();
    }

    void port_taken() {
        add(*online, true);
        bc::broadcast::FrameServer squatter(std::make_shared<bc::broadcast::FrameSlot>());
        QVERIFY(squatter.start(kHost, port).ok());
        ConsoleCapture console;
        ModalDriver modals;
        button()->click();
        QCOMPARE(modals.message_titles(), QStringList({QStringLiteral("Screenshare Error")}));
        QCOMPARE(modals.seen[0].text,
                 QStringLiteral("Could not start server: Address already in use"));
        QCOMPARE(button()->text(), QStringLiteral("📺 Share"));
        QCOMPARE(button()->property("tone"), QVariant(QStringLiteral("share")));
        QVERIFY(!share->broadcast_server());
        QVERIFY(!share->broadcast_running());
        QCOMPARE(notices(*online).size(), 0u);
        QVERIFY(!console.contains(QStringLiteral("[Broadcast] Server started")));
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("[Broadcast] Capture thread stopped")), 5000);
    }

    // Closing the window during a broadcast tells no client to stop.
    void closing_the_window_sends_no_stop() {
        add(*online, true);
        button()->click();
        QVERIFY(share->broadcast_server());
        online->clear_log();
        window.reset();
        QCOMPARE(notices(*online).size(), 0u);
        QCOMPARE(bc::test::connect_to(kHost, port), -1);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestBroadcast test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_broadcast.moc"
