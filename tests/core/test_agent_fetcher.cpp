// Agent requests without a thread each (a transport's net::AgentFetcher
// through ClientConnection::api_get_async): the same replies, failures, texts and
// "[Network]" lines as api_call for a table of agents and faults; a silent
// agent holds up no other; a round of many fetches starts no thread per
// fetch; kept-alive connections are reused round after round.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fake_agent.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/agent_fetcher.h"
#include "net/client_connection.h"
#include "test_ports.h"

using namespace std::chrono_literals;
using bc::ClientConnection;
using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;

namespace {

using Client = std::shared_ptr<const ClientConnection>;

// api_get_async, waited for.
Json fetched(const Client& client, const QString& endpoint, double timeout, std::size_t cap) {
    auto promise = std::make_shared<std::promise<Json>>();
    std::future<Json> reply = promise->get_future();
    ClientConnection::api_get_async(client, endpoint, timeout, cap,
                                    [promise](Json got) { promise->set_value(std::move(got)); });
    return reply.get();
}

// A trickling agent's byte count at the moment of the time-out varies.
QString masked(QString text) {
    return text.replace(QRegularExpression(QStringLiteral("\\(\\d+ bytes in")),
                        QStringLiteral("(N bytes in"));
}
QStringList masked(QStringList lines) {
    for (QString& line : lines) line = masked(line);
    return lines;
}

// An agent on one thread that holds every request until released, then
// answers each with {"success":true} on its kept-alive connection.
class HoldingAgent {
  public:
    explicit HoldingAgent(const std::string& host) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &at.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 256) != 0)
            qFatal("cannot listen on %s", host.c_str());
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HoldingAgent() {
        stop_ = true;
        thread_.join();
        for (const Peer& peer : peers_) ::close(peer.fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    int held() const { return held_.load(); }
    void hold() { release_ = false; }
    void release() { release_ = true; }

  private:
    struct Peer {
        int fd;
        std::string in;
    };
    void serve() {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n"
            "{\"success\":true}";
        while (!stop_) {
            std::vector<pollfd> polled{{listener_, POLLIN, 0}};
            for (const Peer& peer : peers_) polled.push_back({peer.fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 5);
            while (true) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                peers_.push_back({fd, {}});
            }
            int waiting = 0;
            for (Peer& peer : peers_) {
                char buffer[4096];
                pollfd one{peer.fd, POLLIN, 0};
                if (::poll(&one, 1, 0) > 0) {
                    const ssize_t n = ::read(peer.fd, buffer, sizeof buffer);
                    if (n > 0) peer.in.append(buffer, std::size_t(n));
                }
                std::size_t end = 0;
                while ((end = peer.in.find("\r\n\r\n")) != std::string::npos) {
                    if (!release_.load()) {
                        ++waiting;
                        break;
                    }
                    peer.in.erase(0, end + 4);
                    (void)!::write(peer.fd, answer.data(), answer.size());
                }
            }
            held_ = waiting;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> release_{false};
    std::atomic<int> held_{0};
    std::vector<Peer> peers_;  // the serving thread's
    std::thread thread_;
};

int thread_count() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

}  // namespace

class TestAgentFetcher : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void same_replies_as_api_call_data() {
        QTest::addColumn<QString>("agent");  // what answers
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("cap");
        QTest::newRow("a reply") << "json"
                                 << "/api/screen/thumbnail?width=230&height=150" << 5.0 << 100000;
        QTest::newRow("token and query") << "token"
                                         << "/api/x?a=1&b=x y" << 5.0 << 100000;
        QTest::newRow("an error with 401") << "401"
                                           << "/api/x" << 5.0 << 100000;
        QTest::newRow("not JSON") << "html"
                                  << "/api/x" << 5.0 << 100000;
        QTest::newRow("too large") << "large"
                                   << "/api/x" << 5.0 << 1000;
        QTest::newRow("cut off") << "drop"
                                 << "/api/x" << 5.0 << 100000;
        QTest::newRow("silent mid-reply") << "stall"
                                          << "/api/x" << 0.5 << 100000;
        QTest::newRow("trickling below the rate") << "trickle"
                                                  << "/api/x" << 0.3 << 100000;
        QTest::newRow("refused") << "refused"
                                 << "/api/x" << 5.0 << 100000;
        QTest::newRow("connecting hangs") << "hang"
                                          << "/api/x" << 0.5 << 100000;
    }
    void same_replies_as_api_call() {
        QFETCH(QString, agent);
        QFETCH(QString, endpoint);
        QFETCH(double, timeout);
        QFETCH(int, cap);
        FakeAgent server("127.0.0.2");
        std::unique_ptr<bc::test::UnresponsivePort> hanging;
        int port = server.port();
        QString token;
        const Json reply{{"success", true}, {"thumbnail", std::string(3000, 'A')}};
        const std::string path = endpoint.section(QLatin1Char('?'), 0, 0).toStdString();
        if (agent == QLatin1String("json") || agent == QLatin1String("token")) {
            server.reply("GET", path, AgentReply::json(reply));
            if (agent == QLatin1String("token")) token = QStringLiteral("pw");
        } else if (agent == QLatin1String("401")) {
            server.reply("GET", path, AgentReply::json({{"success", false}, {"error", "no"}}, 401));
        } else if (agent == QLatin1String("html")) {
            server.reply("GET", path, AgentReply::text("<html>connection pool</html>"));
        } else if (agent == QLatin1String("large")) {
            server.reply("GET", path, AgentReply::json(reply));
        } else if (agent == QLatin1String("drop")) {
            server.reply("GET", path, AgentReply::json(reply).dropped_after(100));
        } else if (agent == QLatin1String("stall")) {
            // Enough bytes before the silence that the rate budget (the
            // time-out plus the bytes at 16 KiB/s) ends well after the 0.5 s
            // without data: both sides must give the stall, not a race of the two.
            const Json big{{"success", true}, {"thumbnail", std::string(30000, 'A')}};
            server.reply("GET", path, AgentReply::json(big).stalled_after(20000, 2000ms));
        } else if (agent == QLatin1String("trickle")) {
            server.reply("GET", path, AgentReply::json(reply).trickled(100ms));
        } else if (agent == QLatin1String("refused")) {
            port = bc::test::closed_port("127.0.0.3");
        } else if (agent == QLatin1String("hang")) {
            hanging = std::make_unique<bc::test::UnresponsivePort>("127.0.0.3");
            port = hanging->port();
        }
        const QString host = agent == QLatin1String("refused") || agent == QLatin1String("hang")
                                 ? QStringLiteral("127.0.0.3")
                                 : QStringLiteral("127.0.0.2");
        auto client =
            std::make_shared<const ClientConnection>(bc::test::transport(token), host, port);

        ConsoleCapture direct;
        const Json expected =
            client->api_call(endpoint, QStringLiteral("GET"), nullptr, timeout, std::size_t(cap));
        const QStringList direct_lines = direct.lines();
        ConsoleCapture async;
        const Json got = fetched(client, endpoint, timeout, std::size_t(cap));
        QCOMPARE(masked(QString::fromStdString(got.dump())),
                 masked(QString::fromStdString(expected.dump())));
        QCOMPARE(masked(async.lines()), masked(direct_lines));
        if (agent == QLatin1String("json") || agent == QLatin1String("token")) {
            const auto requests = server.requests(path);
            QCOMPARE(requests.size(), std::size_t(2));
            QCOMPARE(requests[1].target, requests[0].target);
            QCOMPARE(requests[1].headers, requests[0].headers);
        }
    }

    // The fast agents' replies all come while the silent one still holds its
    // request on the same fetcher; then it answers too.
    void a_silent_agent_holds_up_no_other() {
        const auto transport = bc::test::transport();
        std::atomic<bool> release{false};
        FakeAgent slow("127.0.0.2");
        slow.on("GET", "/api/x", [&](const bc::test::LoggedRequest&) {
            while (!release.load() && slow.wait(5ms)) {
            }
            return AgentReply::json({{"success", true}, {"who", "slow"}});
        });
        std::vector<std::unique_ptr<FakeAgent>> fast;
        for (int i = 0; i < 5; ++i) {
            fast.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(3 + i)));
            fast.back()->reply("GET", "/api/x", AgentReply::json({{"success", true}}));
        }
        auto slow_reply = std::make_shared<std::promise<Json>>();
        std::future<Json> slow_done = slow_reply->get_future();
        ClientConnection::api_get_async(
            std::make_shared<ClientConnection>(transport, slow.qhost(), slow.port()),
            QStringLiteral("/api/x"), 8.0, 100000,
            [slow_reply](Json r) { slow_reply->set_value(r); });
        QTRY_COMPARE(slow.requests("/api/x").size(), std::size_t(1));
        for (const auto& agent : fast) {
            const Json got = fetched(
                std::make_shared<ClientConnection>(transport, agent->qhost(), agent->port()),
                QStringLiteral("/api/x"), 8.0, 100000);
            QCOMPARE(bc::field(got, "success", false), true);
        }
        QCOMPARE(slow_done.wait_for(0ms), std::future_status::timeout);
        release = true;
        QCOMPARE(bc::field(slow_done.get(), "who", ""), std::string("slow"));
    }

    // Many fetches held at once by their agent: the console's threads do
    // not grow with them. (The agent here is one thread: a FakeAgent's
    // server threads would be counted too.)
    void no_thread_per_fetch() {
        const int pool = QThread::idealThreadCount();
        const int fetches = pool + 40;
        HoldingAgent agent("127.0.0.2");
        auto client = std::make_shared<const ClientConnection>(
            bc::test::transport(), QStringLiteral("127.0.0.2"), agent.port());
        // The fetcher and the pool in being before the count.
        agent.release();
        QCOMPARE(bc::field(fetched(client, QStringLiteral("/api/x"), 5.0, 1000), "success", false),
                 true);
        agent.hold();
        const int before = thread_count();

        std::atomic<int> done{0};
        for (int i = 0; i < fetches; ++i)
            ClientConnection::api_get_async(client, QStringLiteral("/api/x"), 8.0, 1000,
                                            [&done](const Json&) { ++done; });
        QTRY_COMPARE_WITH_TIMEOUT(agent.held(), fetches, 10000);
        const int during = thread_count();
        agent.release();
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), fetches, 10000);
        QVERIFY2(during - before <= pool + 2,
                 qPrintable(QStringLiteral("%1 threads before, %2 with %3 fetches held")
                                .arg(before)
                                .arg(during)
                                .arg(fetches)));
    }

    void connections_are_kept_round_after_round() {
        const auto transport = bc::test::transport();
        std::vector<std::unique_ptr<FakeAgent>> agents;
        std::vector<Client> clients;
        for (int i = 0; i < 30; ++i) {
            agents.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(30 + i)));
            clients.push_back(std::make_shared<ClientConnection>(transport, agents.back()->qhost(),
                                                                 agents.back()->port()));
        }
        transport->make_room_for_clients(clients.size());
        for (int round = 0; round < 3; ++round) {
            std::atomic<int> done{0};
            for (const Client& client : clients)
                ClientConnection::api_get_async(client, QStringLiteral("/api/ping"), 5.0, 1000,
                                                [&done](const Json&) { ++done; });
            QTRY_COMPARE(done.load(), int(clients.size()));
        }
        for (const auto& agent : agents) {
            QCOMPARE(agent->requests("/api/ping").size(), std::size_t(3));
            QCOMPARE(agent->connection_count(), std::size_t(1));
        }
    }
};

BC_TEST_GUILESS_MAIN(TestAgentFetcher)
#include "test_agent_fetcher.moc"
