// Discovery in the main window: an announce datagram over loopback ends with
// the agent in the roster and on a tile. The fake agent and every sender sit
// on 127.0.0.x addresses.

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <memory>

#include "console_application.h"
#include "core/announce_sender.h"
#include "features/overview/overview_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "theme.h"

using bc::test::announce_datagram;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::UdpSocket;
using bc::ui::BrindlecoveAdmin;

namespace {

constexpr const char* kAgentHost = "127.0.0.3";

// A fake agent whose thumbnail answers change nothing on the tile, so the
// thumbnail timer leaves the client's connected flag alone.
std::unique_ptr<FakeAgent> quiet_agent() {
    auto agent = std::make_unique<FakeAgent>(kAgentHost);
    agent->set_hostname("lab-pc-03");
    agent->reply("GET", "/api/screen/thumbnail", bc::test::AgentReply::json({{"success", true}}));
    return agent;
}

bc::ui::WindowOptions listening_on(int port) {
    bc::ui::WindowOptions options;
    options.discovery_port = port;
    return options;
}

QString started_line(int port) {
    return QStringLiteral("Discovery listener started on port %1").arg(port);
}

}  // namespace

class TestDiscoveryWindow : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void announced_agent_gets_a_tile_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("announce_ip");
        QTest::newRow("from the agent's own address") << kAgentHost << false;
        QTest::newRow("from 127.0.0.1 announcing the agent's address") << "127.0.0.1" << true;
    }
    void announced_agent_gets_a_tile() {
        QFETCH(QString, from);
        QFETCH(bool, announce_ip);

        ConsoleCapture console;
        const auto agent = quiet_agent();
        const int port = bc::test::free_udp_port();
        BrindlecoveAdmin window(bc::test::transport(), listening_on(port));
        QTRY_VERIFY(console.lines().contains(started_line(port)));

        bc::Json fields = {{"port", agent->port()}, {"hostname", "lab-pc-03"}};
        if (announce_ip) fields["ip"] = kAgentHost;
        UdpSocket sender(from.toStdString());
        QVERIFY(sender.send_to(port, announce_datagram(fields)));

        const QString key = QString::fromStdString(agent->key());
        QTRY_VERIFY(window.workspace().roster().contains(key));
        const bc::ClientPtr client = window.workspace().roster().find(key);
        QVERIFY(client->connected.load());
        QCOMPARE(client->hostname(), QStringLiteral("lab-pc-03"));
        QVERIFY(bc::test::thumb_label(window, client) != nullptr);
        QCOMPARE(bc::test::feature<bc::ui::OverviewTab>(window).tiles_layout()->count(), 1);
        QCOMPARE(agent->requests("/api/ping").size(), 1u);
        QCOMPARE(console.starting_with(QStringLiteral("Discovered client: ")),
                 QStringList{QStringLiteral("Discovered client: lab-pc-03 (%1) [source: %2, "
                                            "announced: %3]")
                                 .arg(key, from, QString::fromLatin1(kAgentHost))});
    }

    // A known client that was marked disconnected is connected again by its
    // next announce; it is not added again and its tile is not rebuilt.
    void known_client_is_connected_again() {
        ConsoleCapture console;
        const auto agent = quiet_agent();
        const int port = bc::test::free_udp_port();
        BrindlecoveAdmin window(bc::test::transport(), listening_on(port));
        QTRY_VERIFY(console.lines().contains(started_line(port)));

        UdpSocket sender(kAgentHost);
        const QByteArray datagram = announce_datagram({{"port", agent->port()}});
        QVERIFY(sender.send_to(port, datagram));
        const QString key = QString::fromStdString(agent->key());
        QTRY_VERIFY(window.workspace().roster().contains(key));
        const bc::ClientPtr client = window.workspace().roster().find(key);
        const QPointer<QLabel> tile_label = bc::test::thumb_label(window, client);
        QVERIFY(tile_label);

        client->connected = false;
        console.clear();
        QVERIFY(sender.send_to(port, datagram));
        QTRY_VERIFY(client->connected.load());
        QCoreApplication::processEvents();  // a posted add would run here
        QCOMPARE(bc::test::thumb_label(window, client), tile_label.data());
        QCOMPARE(window.workspace().roster().size(), 1u);
        QCOMPARE(agent->requests("/api/ping").size(), 1u);
        QVERIFY(console.starting_with(QStringLiteral("Discovered client: ")).isEmpty());
        QVERIFY(console.starting_with(QStringLiteral("Attempting to connect")).isEmpty());
    }

    // The window's end ends its listener promptly and frees the port; a
    // window told not to listen binds nothing.
    void listener_lives_with_the_window() {
        ConsoleCapture console;
        const int port = bc::test::free_udp_port();
        auto* window = new BrindlecoveAdmin(bc::test::transport(), listening_on(port));
        QTRY_VERIFY(console.lines().contains(started_line(port)));
        QVERIFY(!bc::test::udp_port_free(port));

        QElapsedTimer clock;
        clock.start();
        delete window;
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(bc::test::udp_port_free(port));

        console.clear();
        {
            BrindlecoveAdmin quiet(bc::test::transport(), listening_on(0));
            QCoreApplication::processEvents();
        }
        QVERIFY(console.starting_with(QStringLiteral("Discovery listener")).isEmpty());
        QVERIFY(console.starting_with(QStringLiteral("Failed to start discovery")).isEmpty());
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestDiscoveryWindow test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_discovery_window.moc"
