// The network scan in a window: the button's states, the console lines,
// the agents added through the roster and the closing message. The sweep
// covers the loopback prefix 127.0.0 only (the own address is given), with
// fake agents on a few addresses at the agent port; the test runs in a
// network namespace of its own when the system allows one.

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "console_application.h"
#include "features/scan/scan_tool.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "theme.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using bc::ui::Command;
using bc::ui::ScanTool;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<FakeAgent> agent_at(const char* host, const char* hostname) {
    auto agent = std::make_unique<FakeAgent>(host, bc::DEFAULT_PORT);
    agent->set_hostname(hostname);
    return agent;
}

// The scan's and the roster's own lines.
QStringList scan_lines(const ConsoleCapture& console) {
    QStringList out;
    for (const QString& line : console.lines())
        if (!line.startsWith(QLatin1String("[Network]")) &&
            !line.startsWith(QLatin1String("[SIEM]")))
            out << line;
    return out;
}

QString added(const char* ip, const char* hostname) {
    return QStringLiteral("✓ Successfully connected to %1 (%2:5695)")
        .arg(QString::fromUtf8(hostname), QString::fromUtf8(ip));
}

}  // namespace

class TestScanTool : public QObject {
    Q_OBJECT

    std::unique_ptr<BrindlecoveAdmin> window;
    ScanTool* scan = nullptr;
    QPushButton* button = nullptr;

  private Q_SLOTS:
    void init() {
        bc::ui::WindowOptions options = bc::test::quiet_window();
        options.usb_poll_interval_ms = 0;
        // A console with a client password: the scan must not send it.
        window =
            bc::test::make_window(options, true, bc::test::transport(QStringLiteral("client-pw")));
        scan = &bc::test::feature<ScanTool>(*window);
        scan->own_address = [] { return QStringLiteral("127.0.0.1"); };
        button = window->workspace().command_button(Command::ScanNetwork);
    }
    void cleanup() {
        QVERIFY(bc::wait_for_workers(30000));
        QCoreApplication::processEvents();
        window.reset();
        BC_VERIFY_LOOPBACK_ONLY();
    }

    // Agents on .2, .7 and .200 (.7 already in the roster), one that only
    // answers with a token and one that answers with a page.
    void scan_adds_the_agents_found() {
        auto a2 = agent_at("127.0.0.2", "lab-002");
        auto a7 = agent_at("127.0.0.7", "lab-007");
        auto a200 = agent_at("127.0.0.200", "lab-200");
        // Slow enough that the scan is seen running while the UI goes on.
        a200->reply("GET", "/api/ping",
                    AgentReply::json({{"success", true}, {"hostname", "lab-200"}}).after(600ms));
        auto token_only = agent_at("127.0.0.9", "locked");
        token_only->on("GET", "/api/ping", [](const bc::test::LoggedRequest& r) {
            if (!r.has_header("X-Auth-Token"))
                return AgentReply::json({{"success", false}, {"error", "Unauthorized"}}, 401);
            return AgentReply::json({{"success", true}, {"hostname", "locked"}});
        });
        auto html = agent_at("127.0.0.11", "router");
        html->reply("GET", "/api/ping", AgentReply::text("<html>router</html>"));
        bc::test::add_client(*window, QStringLiteral("127.0.0.7"), bc::DEFAULT_PORT);
        const std::size_t known_pings = a7->requests("/api/ping").size();

        ConsoleCapture console;
        ModalDriver driver;
        QSignalSpy completed(scan, &ScanTool::scan_completed);
        button->click();
        // Started and returned at once; the UI keeps running meanwhile.
        QCOMPARE(button->text(), QStringLiteral("🔍 Scanning..."));
        QVERIFY(!button->isEnabled());
        QVERIFY(scan->scanning());
        bool ticked = false;
        QTimer::singleShot(50, this, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(scan->scanning());
        // A second start while it runs does nothing.
        scan->_scan_network();

        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(completed.at(0).at(0).toInt(), 3);
        QCOMPARE(button->text(), QStringLiteral("🔍 Scan Network"));
        QVERIFY(button->isEnabled());
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Scan Complete"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Found 3 Brindlecove clients"));
        QCOMPARE(scan_lines(console),
                 (QStringList{
                     "Scanning subnet 127.0.0.0/24 for Brindlecove clients...", "Found 3 clients:",
                     "  - lab-002 (127.0.0.2)", "Attempting to connect to 127.0.0.2:5695...",
                     added("127.0.0.2", "lab-002"), "  - lab-007 (127.0.0.7)",
                     "  - lab-200 (127.0.0.200)", "Attempting to connect to 127.0.0.200:5695...",
                     added("127.0.0.200", "lab-200")}));
        // The one already there is counted but not added again.
        QCOMPARE(window->workspace().roster().size(), 3u);
        QCOMPARE(a7->requests("/api/ping").size(), known_pings + 1);  // the sweep's ping only
        QCOMPARE(window->workspace().selected()->key(), QStringLiteral("127.0.0.200:5695"));
        QVERIFY(!window->workspace().roster().contains(QStringLiteral("127.0.0.9:5695")));
        QVERIFY(!window->workspace().roster().contains(QStringLiteral("127.0.0.11:5695")));
        // The sweep's ping carried no token; the add's ping does.
        QCOMPARE(a2->requests("/api/ping").size(), 2u);
        QVERIFY(!a2->requests("/api/ping")[0].has_header("X-Auth-Token"));
        QCOMPARE(a2->requests("/api/ping").back().header("X-Auth-Token"), std::string("client-pw"));
    }

    // An agent that answers the sweep but not the add's ping is still added,
    // as unreachable, and the scan goes on with the next agent.
    void agent_failing_the_add_is_added_as_unreachable() {
        std::atomic<int> pings{0};  // outlives the agent whose handler counts
        auto flaky = agent_at("127.0.0.5", "flaky");
        flaky->on("GET", "/api/ping", [&pings](const bc::test::LoggedRequest&) {
            if (pings++ == 0) return AgentReply::json({{"success", true}, {"hostname", "flaky"}});
            return AgentReply::json({{"success", false}, {"error", "going down"}}, 503);
        });
        auto a9 = agent_at("127.0.0.9", "lab-009");
        ConsoleCapture console;
        ModalDriver driver;
        QSignalSpy completed(scan, &ScanTool::scan_completed);
        scan->_scan_network();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(scan_lines(console),
                 (QStringList{
                     "Scanning subnet 127.0.0.0/24 for Brindlecove clients...", "Found 2 clients:",
                     "  - flaky (127.0.0.5)", "Attempting to connect to 127.0.0.5:5695...",
                     "✗ Failed to connect to 127.0.0.5:5695 - adding to list anyway for debugging",
                     "  Note: If using VirtualBox NAT, the guest IP 10.0.2.x is not reachable from "
                     "host.",
                     "  Use 'Bridged Adapter' or 'Port Forwarding' in VirtualBox network settings.",
                     "  - lab-009 (127.0.0.9)", "Attempting to connect to 127.0.0.9:5695...",
                     added("127.0.0.9", "lab-009")}));
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].text, QStringLiteral("Found 2 Brindlecove clients"));
        const bc::ClientPtr unreachable =
            window->workspace().roster().find(QStringLiteral("127.0.0.5:5695"));
        QVERIFY(unreachable);
        QCOMPARE(unreachable->hostname(), QStringLiteral("127.0.0.5 (unreachable)"));
        QVERIFY(!unreachable->connected.load());
        QCOMPARE(window->workspace().selected()->key(), QStringLiteral("127.0.0.9:5695"));
        QVERIFY(button->isEnabled());
    }

    void scan_finds_nothing() {
        ConsoleCapture console;
        ModalDriver driver;
        QSignalSpy completed(scan, &ScanTool::scan_completed);
        scan->_scan_network();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(scan_lines(console),
                 (QStringList{"Scanning subnet 127.0.0.0/24 for Brindlecove clients...",
                              "No Brindlecove clients found on the network"}));
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Scan Complete"));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("No Brindlecove clients found on the network"));
        QVERIFY(window->workspace().roster().empty());
        QVERIFY(button->isEnabled());
    }

    // A name from the agent is printed with its control characters shown.
    void agent_names_are_printed_safely() {
        auto agent = agent_at("127.0.0.3", "evil\x1b[2J\nname");
        ConsoleCapture console;
        ModalDriver driver;
        QSignalSpy completed(scan, &ScanTool::scan_completed);
        scan->_scan_network();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QVERIFY2(
            scan_lines(console).contains(QStringLiteral("  - evil\\x1b[2J\\x0aname (127.0.0.3)")),
            qPrintable(scan_lines(console).join(QLatin1Char('|'))));
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestScanTool test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_scan_tool.moc"
