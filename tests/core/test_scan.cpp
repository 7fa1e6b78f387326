// The network scan's parts: the own address and the subnet, the TCP probe,
// the ping without a token, and sweeps of the loopback prefix 127.0.0 with
// fake agents on a few of its addresses. Never the machine's real subnet:
// this test runs in a network namespace of its own whose only interface is
// loopback when the system allows one (fixtures/in-netns.sh), and sweeps
// nothing but 127.0.0.x either way.

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <chrono>

#include "fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/scan.h"
#include "test_ports.h"

using bc::Json;
using bc::net::FoundAgent;
using bc::test::AgentReply;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using namespace std::chrono_literals;

namespace {

// What an agent on the probed port does with "/api/ping".
enum class Ping {
    Agent,
    NoHostname,
    TokenOnly,
    Html,
    Array,
    Refused,
    Status500,
    SuccessText,
    Slow
};

void serve(FakeAgent& agent, Ping ping) {
    const char* path = "/api/ping";
    switch (ping) {
        case Ping::Agent:
            break;  // the fake agent's own ping: success and its host name
        case Ping::NoHostname:
            agent.reply("GET", path, AgentReply::json({{"success", true}}));
            break;
        case Ping::TokenOnly:
            agent.on("GET", path, [&agent](const LoggedRequest& r) {
                if (!r.has_header("X-Auth-Token"))
                    return AgentReply::json({{"success", false}, {"error", "Unauthorized"}}, 401);
                return AgentReply::json({{"success", true}, {"hostname", agent.hostname()}});
            });
            break;
        case Ping::Html:
            agent.reply("GET", path, AgentReply::text("<html><body>router</body></html>"));
            break;
        case Ping::Array:
            agent.reply("GET", path, AgentReply::json(Json::array({true})));
            break;
        case Ping::Refused:
            agent.reply("GET", path, AgentReply::json({{"success", false}, {"hostname", "x"}}));
            break;
        case Ping::Status500:
            agent.reply("GET", path, AgentReply::json({{"success", true}, {"hostname", "x"}}, 500));
            break;
        case Ping::SuccessText:
            agent.reply("GET", path, AgentReply::json({{"success", "true"}, {"hostname", "x"}}));
            break;
        case Ping::Slow:
            agent.reply("GET", path, AgentReply::json({{"success", true}}).after(3000ms));
            break;
    }
}

QStringList texts(const std::vector<FoundAgent>& found) {
    QStringList out;
    for (const FoundAgent& f : found) out << f.ip + QLatin1Char('=') + f.hostname;
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Ping)

class TestScan : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    void subnet_prefix_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("class C") << "192.168.1.23"
                                 << "192.168.1";
        QTest::newRow("ten") << "10.0.0.7"
                             << "10.0.0";
        QTest::newRow("fallback") << "192.168.1.1"
                                  << "192.168.1";
        QTest::newRow("no dot") << "localhost"
                                << "localhost";
    }
    void subnet_prefix() {
        QFETCH(QString, address);
        QFETCH(QString, prefix);
        QCOMPARE(bc::net::subnet_prefix(address), prefix);
    }

    // A console at 10.0.0.7 sweeps 10.0.0.1 to 10.0.0.254, its own address too.
    void sweep_addresses_cover_the_254() {
        const std::vector<QString> addresses = bc::net::sweep_addresses(QStringLiteral("10.0.0"));
        QCOMPARE(addresses.size(), 254u);
        QCOMPARE(addresses.front(), QStringLiteral("10.0.0.1"));
        QCOMPARE(addresses.back(), QStringLiteral("10.0.0.254"));
        QCOMPARE(addresses[6], QStringLiteral("10.0.0.7"));
    }

    // The look-up only connects a UDP socket, which sends nothing: routed
    // to a loopback address, the own address is the loopback one; when it
    // fails, the fallback.
    void own_address_data() {
        QTest::addColumn<QString>("route_to");
        QTest::addColumn<QString>("own");
        QTest::newRow("loopback") << "127.0.0.5"
                                  << "127.0.0.1";
        QTest::newRow("not an address") << "no.such.host"
                                        << "192.168.1.1";
        QTest::newRow("empty") << ""
                               << "192.168.1.1";
    }
    void own_address() {
        QFETCH(QString, route_to);
        QFETCH(QString, own);
        QCOMPARE(bc::net::own_address(route_to), own);
    }

    // The look-up itself, to 8.8.8.8, in this test's own network namespace:
    // with no route out ("no network at all") it gives the fallback; with a
    // default route "dev lo src 127.0.0.1" it finds 127.0.0.1. Nothing of
    // this reaches the machine's own network.
    void own_address_on_the_default_route() {
        if (qgetenv("BC_IN_NETNS") != "1") QSKIP("needs a network namespace of its own");
        QCOMPARE(bc::net::own_address(), QStringLiteral("192.168.1.1"));
        QCOMPARE(bc::net::subnet_prefix(bc::net::own_address()), QStringLiteral("192.168.1"));
        struct Route {
            ~Route() { QProcess::execute(QStringLiteral("ip"), {"route", "del", "default"}); }
        } route;
        QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                                   {"route", "add", "default", "dev", "lo", "src", "127.0.0.1"}),
                 0);
        QCOMPARE(bc::net::own_address(), QStringLiteral("127.0.0.1"));
    }

    void tcp_probe() {
        FakeAgent agent("127.0.0.2");
        QVERIFY(bc::net::port_accepts(agent.qhost(), agent.port(), 0.5));
        const int closed = bc::test::closed_port("127.0.0.3");
        QVERIFY(!bc::net::port_accepts(QStringLiteral("127.0.0.3"), closed, 0.5));
        QVERIFY(!bc::net::port_accepts(QStringLiteral("not an address"), 5695, 0.5));
        QVERIFY(!bc::net::port_accepts(QStringLiteral("127.0.0.3"), 0, 0.5));

        // A host that drops the connection attempt: false after the time-out.
        bc::test::UnresponsivePort silent("127.0.0.4");
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!bc::net::port_accepts(QStringLiteral("127.0.0.4"), silent.port(), 0.5));
        QVERIFY2(timer.elapsed() >= 400 && timer.elapsed() < 3000,
                 qPrintable(QString::number(timer.elapsed())));
    }

    void probe_data() {
        QTest::addColumn<Ping>("ping");
        QTest::addColumn<QString>("found");  // "" for none
        QTest::newRow("agent") << Ping::Agent << "127.0.0.2=lab-pc-07";
        QTest::newRow("no host name") << Ping::NoHostname << "127.0.0.2=Unknown";
        QTest::newRow("answers only with a token") << Ping::TokenOnly << "";
        QTest::newRow("not JSON") << Ping::Html << "";
        QTest::newRow("a JSON array") << Ping::Array << "";
        QTest::newRow("success false") << Ping::Refused << "";
        QTest::newRow("status 500") << Ping::Status500 << "";
        QTest::newRow("success as text") << Ping::SuccessText << "";
        QTest::newRow("slower than the HTTP time-out") << Ping::Slow << "";
    }
    void probe() {
        QFETCH(Ping, ping);
        QFETCH(QString, found);
        // The console's transport has a token, and still none goes with the scan.
        const auto transport = bc::test::transport(QStringLiteral("client-pw"));
        FakeAgent agent("127.0.0.2");
        agent.set_hostname("lab-pc-07");
        serve(agent, ping);
        bc::net::ScanOptions options;
        options.port = agent.port();
        QElapsedTimer timer;
        timer.start();
        const std::optional<FoundAgent> result = bc::net::probe(transport, agent.qhost(), options);
        QCOMPARE(result ? result->ip + QLatin1Char('=') + result->hostname : QString(), found);
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
        const auto pings = agent.requests("/api/ping");
        QCOMPARE(pings.size(), 1u);
        QVERIFY(!pings[0].has_header("X-Auth-Token"));
        QCOMPARE(pings[0].method, std::string("GET"));
    }

    void probe_of_a_port_that_closes_at_once() {
        bc::test::SilentPort silent("127.0.0.3");
        bc::net::ScanOptions options;
        options.port = silent.port();
        QVERIFY(!bc::net::probe(bc::test::transport(), QStringLiteral("127.0.0.3"), options));
    }

    // 127.0.0.1 to 127.0.0.254 on the agent port, with agents on a few
    // addresses: only those that answer the ping without a token count, in
    // address order whatever order the probes end in.
    void sweep_of_the_loopback_prefix() {
        // The first address answers last, and is still listed first.
        FakeAgent first("127.0.0.2", bc::DEFAULT_PORT);
        first.set_hostname("lab-002");
        first.reply("GET", "/api/ping",
                    AgentReply::json({{"success", true}, {"hostname", "lab-002"}}).after(200ms));
        FakeAgent last("127.0.0.200", bc::DEFAULT_PORT);
        last.set_hostname("lab-200");
        FakeAgent seventh("127.0.0.7", bc::DEFAULT_PORT);
        seventh.set_hostname("lab-007");
        FakeAgent token_only("127.0.0.9", bc::DEFAULT_PORT);
        serve(token_only, Ping::TokenOnly);
        FakeAgent html("127.0.0.11", bc::DEFAULT_PORT);
        serve(html, Ping::Html);
        FakeAgent elsewhere("127.0.0.13");  // another port than 5695
        QVERIFY(elsewhere.port() != bc::DEFAULT_PORT);

        // What is checked here is which answers count and their order, not
        // the time-outs: generous ones keep a slow (sanitizer) build from
        // losing an agent to its 1 s ping time-out while 50 probes run.
        bc::net::ScanOptions options;
        options.connect_timeout = 5.0;
        options.http_timeout = 10.0;
        const std::vector<FoundAgent> found =
            bc::net::sweep(bc::test::transport(), QStringLiteral("127.0.0"), options);
        QCOMPARE(texts(found),
                 (QStringList{"127.0.0.2=lab-002", "127.0.0.7=lab-007", "127.0.0.200=lab-200"}));
        QCOMPARE(token_only.requests("/api/ping").size(), 1u);
        QCOMPARE(html.requests("/api/ping").size(), 1u);
        QCOMPARE(elsewhere.request_count(), 0u);
    }

    // Up to 50 probes at once, never more.
    void sweep_runs_a_pool_of_fifty() {
        FakeAgent agent("127.0.0.2");
        std::atomic<int> now{0};
        std::atomic<int> most{0};
        agent.on("GET", "/api/ping", [&](const LoggedRequest&) {
            const int n = ++now;
            int seen = most.load();
            while (n > seen && !most.compare_exchange_weak(seen, n)) {
            }
            agent.wait(300ms);
            --now;
            return AgentReply::json({{"success", true}, {"hostname", "same"}});
        });
        bc::net::ScanOptions options;
        options.port = agent.port();
        options.http_timeout = 5.0;  // the pool's width is what is measured here
        const std::vector<QString> addresses(120, agent.qhost());
        const std::vector<FoundAgent> found =
            bc::net::sweep_list(bc::test::transport(), addresses, options);
        QCOMPARE(found.size(), 120u);
        QVERIFY2(most.load() <= 50, qPrintable(QString::number(most.load())));
        QVERIFY2(most.load() >= 10, qPrintable(QString::number(most.load())));
    }
};

BC_TEST_GUILESS_MAIN(TestScan)
#include "test_scan.moc"
