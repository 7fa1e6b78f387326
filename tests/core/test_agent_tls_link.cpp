// The console's transport over TLS against the real agent's server (its
// Agent and Server in this process, with a key of its own and the test's
// console trusted), and what it sends plain agents (the fake agent) with
// and without plain agents allowed, and what a plain announce of a keyed
// agent gets.

#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <future>
#include <optional>

#include "../agent/agent_test_support.h"
#include "announce_sender.h"
#include "fake_agent.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "keys.h"
#include "keys/console_key.h"
#include "loopback_capture.h"
#include "net/agent_links.h"
#include "net/body_source.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "net/discovery_listener.h"
#include "net/scan.h"
#include "protocol/ping.h"
#include "roster/roster.h"
#include "server.h"

using bc::ClientConnection;
using bc::Json;
using bc::net::AgentLink;
using bc::net::AgentLinks;
using bc::net::DirectRequest;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;

namespace {

constexpr const char* kTlsHost = "127.0.0.2";    // the real agent
constexpr const char* kPlainHost = "127.0.0.3";  // the fake one
constexpr const char* kAgentName = "lab-pc-07";  // as the console last saw it
const QString kToken = QString::fromLatin1(bc::agent::test::kToken);
const QString kStalePin = QStringLiteral("sha256:") + QString(64, QLatin1Char('0'));

QString error_of(const Json& reply) {
    return QString::fromStdString(bc::field(reply, "error", ""));
}

bool succeeded(const Json& reply) { return bc::field(reply, "success", false); }

// Every road a request takes to an agent.
enum class Road { PooledGet, PooledPost, Streamed, Async, Direct, ScanPing };

class TextBody : public bc::net::BodySource {
  public:
    explicit TextBody(std::string text) : text_(std::move(text)) {}
    std::uint64_t size() const override { return text_.size(); }
    std::size_t read(char* out, std::size_t max) override {
        const std::size_t n = std::min(max, text_.size() - at_);
        std::memcpy(out, text_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool rewind() override {
        at_ = 0;
        return true;
    }

  private:
    std::string text_;
    std::size_t at_ = 0;
};

// One request on `road`; the reply as the console takes it, a direct one's
// status and body (or error) folded into the JSON shape.
Json send_on(Road road, const std::shared_ptr<const ClientConnection>& client) {
    switch (road) {
        case Road::PooledGet:
            return client->api_call("/api/system/info");
        case Road::PooledPost:
            return client->api_call("/api/files/mkdir", "POST", {{"path", "/docs/made"}});
        case Road::Streamed: {
            TextBody body(R"({"path":"/docs/up.txt","content":"uploaded"})");
            return client->api_call_streamed("/api/files/write", body);
        }
        case Road::Async: {
            auto reply = std::make_shared<std::promise<Json>>();
            std::future<Json> got = reply->get_future();
            ClientConnection::api_get_async(client, "/api/system/info", 5.0, 100000,
                                            [reply](Json r) { reply->set_value(std::move(r)); });
            return got.get();
        }
        case Road::Direct: {
            const auto response = bc::net::direct_request(
                DirectRequest::to(*client, "/api/files/download?path=%2Fdocs%2Fa.txt"));
            if (!response.ok()) return Json{{"success", false}, {"error", response.error}};
            return Json{{"success", response.status == 200}, {"body", response.body}};
        }
        case Road::ScanPing: {
            bc::net::ScanOptions options;
            options.port = client->port;
            const bool found =
                bc::net::probe(client->transport(), client->host, options).has_value();
            return Json{{"success", found}};
        }
    }
    return nullptr;
}

// Every kind of endpoint: JSON GET and POST, a streamed upload, the
// thumbnails' road, a download.
const std::pair<const char*, Road> kRoads[] = {{"pooled GET", Road::PooledGet},
                                               {"pooled POST", Road::PooledPost},
                                               {"streamed upload", Road::Streamed},
                                               {"async GET (thumbnails)", Road::Async},
                                               {"direct download", Road::Direct}};

}  // namespace

class TestAgentTlsLink : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::optional<bc::ConsoleKey> paired_;    // its certificate is in trusted_consoles
    std::optional<bc::ConsoleKey> unpaired_;  // made, never trusted
    QString agent_key_;                       // the agent's fingerprint
    std::unique_ptr<bc::agent::test::Fixture> fixture_;
    std::unique_ptr<bc::agent::Server> server_;
    int port_ = 0;
    std::unique_ptr<FakeAgent> plain_;

    QString tls_address() const { return QStringLiteral("%1:%2").arg(kTlsHost).arg(port_); }

    // A console as start-up makes it: its links and its key.
    std::shared_ptr<bc::net::AgentTransport> console(const std::optional<bc::ConsoleKey>& key,
                                                     bool allow_plain = false) const {
        return bc::test::transport(kToken, std::make_shared<AgentLinks>(QString(), allow_plain),
                                   key);
    }

    // A client of the real agent whose key the console pinned already.
    std::shared_ptr<const ClientConnection> paired_client(
        const std::optional<bc::ConsoleKey>& key) const {
        auto transport = console(key);
        transport->links().learn(tls_address(), QString::fromLatin1(kAgentName), agent_key_, port_);
        return std::make_shared<const ClientConnection>(transport, QString::fromLatin1(kTlsHost),
                                                        port_);
    }

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void pairedConsoleReachesEveryRoad_data();
    void pairedConsoleReachesEveryRoad();
    void connectionsKeptAlive();
    void firstPingLearnsTheKey();
    void aPathReadsNothingOfTheLink();
    void untrustedConsoleRefusedAtHandshake_data();
    void untrustedConsoleRefusedAtHandshake();
    void changedKeyRefusedUntilAccepted();

    void plainAgentPolicy_data();
    void plainAgentPolicy();
    void plainPingOfUnknownAgentIsTokenFree();
    void announcesOfKeyedAgents_data();
    void announcesOfKeyedAgents();
};

void TestAgentTlsLink::initTestCase() {
    QVERIFY(dir_.isValid());
    const QString base = dir_.path();
    for (const char* folder : {"/console", "/other-console"})
        QVERIFY(QDir().mkpath(base + QLatin1String(folder)));
    auto made = bc::ConsoleKey::load_or_make(base + QStringLiteral("/console"));
    QVERIFY2(made, qPrintable(made.error()));
    paired_ = made.value();
    auto other = bc::ConsoleKey::load_or_make(base + QStringLiteral("/other-console"));
    QVERIFY2(other, qPrintable(other.error()));
    unpaired_ = other.value();

    const std::string trusted = (base + QStringLiteral("/consoles")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(trusted)));
    QVERIFY(bc::export_console_certificate(
        base + QStringLiteral("/console"),
        QString::fromStdString(trusted) + QStringLiteral("/console.pem")));

    const std::string agent_dir = (base + QStringLiteral("/agent")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(agent_dir)));
    auto agent_key = bc::agent::load_or_make_agent_key(agent_dir);
    QVERIFY(agent_key);
    agent_key_ = QString::fromStdString(agent_key.value().fingerprint);

    fixture_ = std::make_unique<bc::agent::test::Fixture>();
    // The agent tells its key in its ping, as main() sets it up.
    fixture_->services.key = agent_key.value().fingerprint;
    fixture_->agent = std::make_unique<bc::agent::Agent>(fixture_->config, fixture_->services);
    bc::agent::TlsSetup tls;
    tls.certificate_pem = agent_key.value().certificate_pem;
    tls.key_pem = bc::agent::test::read_text(agent_dir + "/" + bc::agent::kAgentKeyFile);
    tls.trusted_consoles = trusted;
    server_ = std::make_unique<bc::agent::Server>(*fixture_->agent, tls);
    std::string error;
    QVERIFY2(server_->start(kTlsHost, 0, error), error.c_str());
    port_ = server_->port();

    plain_ = std::make_unique<FakeAgent>(kPlainHost);
}

void TestAgentTlsLink::cleanupTestCase() {
    if (server_) server_->stop();
}

void TestAgentTlsLink::pairedConsoleReachesEveryRoad_data() {
    QTest::addColumn<Road>("road");
    for (const auto& [name, road] : kRoads) QTest::newRow(name) << road;
}

void TestAgentTlsLink::pairedConsoleReachesEveryRoad() {
    QFETCH(Road, road);
    const auto client = paired_client(paired_);
    const Json reply = send_on(road, client);
    QVERIFY2(succeeded(reply), reply.dump().c_str());
    if (road == Road::Direct) QCOMPARE(bc::field(reply, "body", ""), std::string("hello"));
    // The agent answers its API only over TLS, and only with the token.
    QVERIFY(client->transport()->tls_handshakes() >= 1);
}

void TestAgentTlsLink::connectionsKeptAlive() {
    const auto client = paired_client(paired_);
    for (int i = 0; i < 8; ++i) QVERIFY(succeeded(send_on(Road::PooledGet, client)));
    QCOMPARE(client->transport()->tls_handshakes(), std::size_t(1));
    for (int i = 0; i < 8; ++i) QVERIFY(succeeded(send_on(Road::Async, client)));
    // The fetcher keeps a connection of its own.
    QCOMPARE(client->transport()->tls_handshakes(), std::size_t(2));
}

void TestAgentTlsLink::firstPingLearnsTheKey() {
    auto transport = console(paired_);
    auto client =
        std::make_shared<ClientConnection>(transport, QString::fromLatin1(kTlsHost), port_);
    QVERIFY(client->ping());
    QCOMPARE(client->hostname(), QString::fromStdString(fixture_->agent->hostname()));
    const AgentLink link = transport->links().link(tls_address());
    QCOMPARE(link.kind, AgentLink::Kind::Keyed);
    QCOMPARE(link.fingerprint, agent_key_);
    // Its second word came over TLS; so does everything after.
    QCOMPARE(transport->tls_handshakes(), std::size_t(1));
    QVERIFY(succeeded(client->api_call("/api/system/info")));
    QCOMPARE(transport->tls_handshakes(), std::size_t(1));
}

// What a machine on the path reads, as a capture of the loopback interface
// (tcpdump's view) shows it: from the first ping on, through every road,
// neither the client password nor an /api/ path nor any JSON.
void TestAgentTlsLink::aPathReadsNothingOfTheLink() {
    if (geteuid() != 0) QSKIP("capturing loopback traffic needs root");
    bc::test::LoopbackCapture capture(port_);
    QVERIFY2(capture.ok(), capture.error().c_str());
    auto transport = console(paired_);
    auto client =
        std::make_shared<ClientConnection>(transport, QString::fromLatin1(kTlsHost), port_);
    QVERIFY(client->ping());
    for (const auto& [name, road] : kRoads)
        if (road != Road::PooledPost)  // its folder is made already
            QVERIFY2(succeeded(send_on(road, client)), name);
    const std::string seen = capture.stop();
    QVERIFY(capture.segments() > 0);
    // The first ping is plain and token-free: its path is the one thing to read.
    std::string after_first_ping = seen;
    const std::size_t ping = after_first_ping.find("GET /api/ping ");
    QVERIFY(ping != std::string::npos);
    const std::size_t pong = after_first_ping.find("}", ping);
    QVERIFY(pong != std::string::npos);
    after_first_ping.erase(0, pong + 1);
    QCOMPARE(bc::test::readable_secrets(seen.substr(0, pong + 1), kToken.toStdString()),
             QStringList({"an /api/ path", "JSON"}));
    QCOMPARE(bc::test::readable_secrets(after_first_ping, kToken.toStdString()), QStringList());
}

void TestAgentTlsLink::untrustedConsoleRefusedAtHandshake_data() {
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("with_a_key");
    const std::pair<const char*, Road> roads[] = {{"pooled GET", Road::PooledGet},
                                                  {"async GET", Road::Async},
                                                  {"direct download", Road::Direct}};
    for (const auto& [name, road] : roads) {
        QTest::addRow("%s, another console's key", name) << road << true;
        QTest::addRow("%s, no key", name) << road << false;
    }
}

void TestAgentTlsLink::untrustedConsoleRefusedAtHandshake() {
    QFETCH(Road, road);
    QFETCH(bool, with_a_key);
    const auto client = paired_client(with_a_key ? unpaired_ : std::nullopt);
    const ConsoleCapture console;
    const Json reply = send_on(road, client);
    QVERIFY(!succeeded(reply));
    QCOMPARE(error_of(reply), bc::net::untrusted_console_message(QString::fromLatin1(kAgentName)));
    QVERIFY(!console.contains(QStringLiteral("[Network]")));
}

void TestAgentTlsLink::changedKeyRefusedUntilAccepted() {
    auto transport = console(paired_);
    AgentLinks& links = transport->links();
    // Pinned when the agent had another key.
    links.learn(tls_address(), QString::fromLatin1(kAgentName), kStalePin, port_);
    const auto client =
        std::make_shared<const ClientConnection>(transport, QString::fromLatin1(kTlsHost), port_);
    const QString changed = bc::net::changed_key_message(QString::fromLatin1(kAgentName),
                                                         QString::fromLatin1(kTlsHost));

    const ConsoleCapture console;
    QCOMPARE(error_of(send_on(Road::PooledGet, client)), changed);
    AgentLink link = links.link(tls_address());
    QCOMPARE(link.kind, AgentLink::Kind::Changed);
    QCOMPARE(link.offered, agent_key_);
    QCOMPARE(console.starting_with(QStringLiteral("[Network] ") + changed).size(), 1);

    // From now on nothing goes to it, on any road, and the line is not repeated.
    const std::size_t handshakes = transport->tls_handshakes();
    for (Road road : {Road::PooledGet, Road::Async, Road::Direct, Road::ScanPing})
        QVERIFY(!succeeded(send_on(road, client)));
    QCOMPARE(error_of(send_on(Road::Direct, client)), changed);
    QCOMPARE(transport->tls_handshakes(), handshakes);
    QCOMPARE(console.starting_with(QStringLiteral("[Network] ") + changed).size(), 1);

    QVERIFY(links.accept_offered_key(tls_address()));
    QVERIFY(succeeded(send_on(Road::PooledGet, client)));
    QCOMPARE(links.link(tls_address()).kind, AgentLink::Kind::Keyed);
}

void TestAgentTlsLink::plainAgentPolicy_data() {
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("allow_plain");
    for (const bool allow : {false, true}) {
        for (const auto& [name, road] : kRoads)
            QTest::addRow("%s, plain %s", name, allow ? "allowed" : "not allowed") << road << allow;
    }
}

void TestAgentTlsLink::plainAgentPolicy() {
    QFETCH(Road, road);
    QFETCH(bool, allow_plain);
    plain_->clear_log();
    plain_->reply("GET", "/api/system/info", AgentReply::json({{"success", true}}));
    plain_->reply("POST", "/api/files/mkdir", AgentReply::json({{"success", true}}));
    plain_->reply("POST", "/api/files/write", AgentReply::json({{"success", true}}));
    plain_->reply("GET", "/api/files/download",
                  AgentReply::text("hello", "application/octet-stream"));
    auto transport = console(paired_, allow_plain);
    auto client = std::make_shared<ClientConnection>(transport, plain_->qhost(), plain_->port());
    QVERIFY(client->ping());  // a plain agent: taken, its name known
    const QString hostname = client->hostname();

    const Json reply = send_on(road, client);
    const auto requests = plain_->requests();
    if (!allow_plain) {
        QCOMPARE(error_of(reply), bc::net::no_key_message(hostname));
        // Its ping, and not a byte more.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests.front().path, std::string("/api/ping"));
        QVERIFY(!requests.front().has_header("X-Auth-Token"));
    } else {
        QVERIFY2(succeeded(reply), reply.dump().c_str());
        QCOMPARE(requests.size(), std::size_t(2));
        for (const auto& request : requests)
            QCOMPARE(QString::fromStdString(request.header("X-Auth-Token")), kToken);
    }
    QCOMPARE(transport->tls_handshakes(), std::size_t(0));
}

void TestAgentTlsLink::plainPingOfUnknownAgentIsTokenFree() {
    plain_->clear_log();
    auto transport = console(paired_);
    auto client = std::make_shared<ClientConnection>(transport, plain_->qhost(), plain_->port());
    QVERIFY(client->ping());
    QVERIFY(send_on(Road::ScanPing, client).value("success", false));
    const auto pings = plain_->requests("/api/ping");
    QCOMPARE(pings.size(), std::size_t(2));
    for (const auto& ping : pings) QVERIFY(!ping.has_header("X-Auth-Token"));
    QCOMPARE(transport->links().link(client->key()).kind, AgentLink::Kind::Unknown);
}

void TestAgentTlsLink::announcesOfKeyedAgents_data() {
    QTest::addColumn<QString>("key");     // the announce's "key"; empty: none
    QTest::addColumn<bool>("same_port");  // at the pinned address, or another port of its host
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("line");  // the console line it makes; empty: none
    const QString pinned = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
    const QString other = QStringLiteral("sha256:") + QString(64, QLatin1Char('b'));
    const QString changed =
        QStringLiteral("[Network] ") +
        bc::net::changed_key_message(QStringLiteral("lab-pc-04"), QString::fromLatin1(kPlainHost));
    QTest::newRow("its pinned key") << pinned << true << true << QString();
    QTest::newRow("no key, its address")
        << QString() << true << false << QStringLiteral("[Network] Ignored");
    QTest::newRow("no key, another port of its machine")
        << QString() << false << false << QStringLiteral("[Network] Ignored");
    QTest::newRow("another key") << other << true << false << changed;
}

void TestAgentTlsLink::announcesOfKeyedAgents() {
    QFETCH(QString, key);
    QFETCH(bool, same_port);
    QFETCH(bool, added);
    QFETCH(QString, line);
    plain_->clear_log();
    // The fake agent's address is pinned as a keyed agent's.
    auto links = std::make_shared<AgentLinks>(QString(), /*allow_plain=*/true);
    const QString pinned_address = QStringLiteral("%1:%2").arg(plain_->qhost()).arg(plain_->port());
    links->learn(pinned_address, QStringLiteral("lab-pc-04"),
                 QStringLiteral("sha256:") + QString(64, QLatin1Char('a')), plain_->port());

    bc::Roster roster;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<QString> adds;
    bc::DiscoveryListener listener(
        roster, running,
        [&](const QString& host, int port) {
            std::lock_guard lock(mutex);
            adds.push_back(QStringLiteral("%1:%2").arg(host).arg(port));
        },
        0, QStringLiteral("127.0.0.1"));
    listener.use_links(links);
    const ConsoleCapture console;
    listener.start();
    QTRY_VERIFY(listener.port() != 0);

    const int port = same_port ? plain_->port() : plain_->port() + 1;
    Json fields{{"ip", kPlainHost}, {"port", port}, {"hostname", "lab-pc-04"}};
    if (!key.isEmpty()) {
        fields["key"] = key.toStdString();
        fields["tls_port"] = port;
    }
    const bc::test::UdpSocket sender;  // from 127.0.0.1, so "ip" names the host
    // Twice: a change is told once.
    QVERIFY(sender.send_to(listener.port(), bc::test::announce_datagram(fields)));
    QVERIFY(sender.send_to(listener.port(), bc::test::announce_datagram(fields)));
    // A sentinel from elsewhere shows both were handled.
    QVERIFY(sender.send_to(
        listener.port(),
        bc::test::announce_datagram({{"ip", "127.0.0.9"}, {"port", 1}, {"hostname", "sentinel"}})));
    QTRY_VERIFY(console.contains(QStringLiteral("Discovered client: sentinel")));
    {
        std::lock_guard lock(mutex);
        QCOMPARE(
            std::count(adds.begin(), adds.end(), QStringLiteral("%1:%2").arg(kPlainHost).arg(port)),
            added ? 2 : 0);
    }
    if (!line.isEmpty()) QCOMPARE(console.starting_with(line).size(), 1);
    QVERIFY(plain_->requests().empty());
    running = false;
}

BC_TEST_GUILESS_MAIN(TestAgentTlsLink)
#include "test_agent_tls_link.moc"
