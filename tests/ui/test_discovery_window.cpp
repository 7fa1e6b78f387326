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
#include <vector>

#include "console_application.h"
#include "core/announce_sender.h"
#include "features/overview/overview_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/test_window.h"
#include "fixtures/transport.h"
#include "main_window.h"
#include "net/agent_links.h"
#include "net/discovery_listener.h"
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

// The add lines in the order printed, each cut to its first word and its key:
// "Attempting 127.0.0.2:4000...", "✗ 127.0.0.2:4000", "✓ 127.0.0.3:4001".
QStringList add_steps(const ConsoleCapture& console) {
    QStringList steps;
    for (const QString& line : console.lines()) {
        if (line.startsWith(QLatin1String("Attempting to connect to ")))
            steps << QStringLiteral("Attempting ") + line.section(QLatin1Char(' '), -1);
        else if (line.startsWith(QStringLiteral("✗ Failed to connect to ")))
            steps << QStringLiteral("✗ ") + line.section(QLatin1Char(' '), 5, 5);
        else if (line.startsWith(QStringLiteral("✓ Successfully connected to ")))
            steps << QStringLiteral("✓ ") + line.section(QLatin1Char(' '), -1).mid(1).chopped(1);
    }
    return steps;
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

    // The console's transport learns keys from the announces themselves: a
    // plain announce from a keyed agent's address gets nothing at all, a
    // new agent's key is pinned as it is announced.
    void announces_teach_the_console_keys() {
        ConsoleCapture console;
        const auto agent = quiet_agent();  // plain, at a keyed agent's address
        const int port = bc::test::free_udp_port();
        const QString key_a = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
        auto links = std::make_shared<bc::net::AgentLinks>();
        const QString keyed = QString::fromStdString(agent->key());
        links->learn(keyed, QStringLiteral("lab-pc-03"), key_a, agent->port());
        BrindlecoveAdmin window(bc::test::transport(QStringLiteral("pw"), links),
                                listening_on(port));
        QTRY_VERIFY(console.lines().contains(started_line(port)));

        UdpSocket plain(kAgentHost);
        QVERIFY(plain.send_to(port, announce_datagram({{"port", agent->port()}})));
        const QString fresh = QStringLiteral("127.0.0.4:5695");
        UdpSocket other("127.0.0.4");
        QVERIFY(other.send_to(
            port, announce_datagram(
                      {{"port", 5695}, {"key", key_a.toStdString()}, {"hostname", "lab-pc-04"}})));
        QTRY_COMPARE(links->link(fresh).kind, bc::net::AgentLink::Kind::Keyed);
        QTRY_VERIFY(console.contains(QStringLiteral("[Network] Ignored ") + keyed));
        QVERIFY(!window.workspace().roster().contains(keyed));
        QCOMPARE(agent->request_count(), 0u);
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

    // One machine announcing a dozen ports where nothing answers, then an
    // agent of another machine: the first machine's first few adds wait for
    // their pings side by side and the rest of its announces are dropped, so
    // the agent is added once those pings have timed out (one ping's 5 s,
    // where one ping after the other took a minute), and everything still
    // comes in the order the announces did.
    void silent_announcer_holds_up_no_one() {
        constexpr const char* kSilentHost = "127.0.0.2";
        constexpr int kSilentPorts = 12;
        constexpr int kTaken = bc::kMaxPendingAddsPerSource;
        std::vector<std::unique_ptr<bc::test::UnresponsivePort>> silent;
        for (int i = 0; i < kSilentPorts; ++i)
            silent.push_back(std::make_unique<bc::test::UnresponsivePort>(kSilentHost));
        const auto agent = quiet_agent();
        ConsoleCapture console;
        const int port = bc::test::free_udp_port();
        BrindlecoveAdmin window(bc::test::transport(), listening_on(port));
        QTRY_VERIFY(console.lines().contains(started_line(port)));

        UdpSocket hostile(kSilentHost);
        for (const auto& s : silent)
            QVERIFY(hostile.send_to(port, announce_datagram({{"port", s->port()}})));
        UdpSocket real(kAgentHost);
        QVERIFY(real.send_to(
            port, announce_datagram({{"port", agent->port()}, {"hostname", "lab-pc-03"}})));

        const QString key = QString::fromStdString(agent->key());
        QTRY_VERIFY_WITH_TIMEOUT(window.workspace().roster().contains(key), 12000);
        QVERIFY(bc::test::wait_for_adds(window));

        QStringList keys;  // the announces taken, in the order they came
        for (int i = 0; i < kTaken; ++i)
            keys << QStringLiteral("%1:%2").arg(QLatin1String(kSilentHost)).arg(silent[i]->port());
        keys << key;
        QStringList discovered, steps, roster;
        for (const QString& k : keys) {
            discovered << k;
            steps << QStringLiteral("Attempting %1...").arg(k)
                  << (k == key ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + k;
        }
        QStringList announced;
        for (const QString& line : console.starting_with(QStringLiteral("Discovered client: ")))
            announced << line.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
        QCOMPARE(announced, discovered);
        QCOMPARE(add_steps(console), steps);
        for (const bc::ClientPtr& client : window.workspace().roster().snapshot())
            roster << client->key();
        QCOMPARE(roster, keys);
        QCOMPARE(bc::test::feature<bc::ui::OverviewTab>(window).tiles_layout()->count(),
                 kTaken + 1);
        QCOMPARE(window.workspace().selected(), window.workspace().controller(key));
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
