// The announce rules, and the discovery listener fed real datagrams over
// loopback. Every address here is a 127.0.0.x one: senders bind 127.0.0.x
// to set the datagram's source, and announced addresses are loopback too.

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/announce_sender.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "net/discovery_listener.h"
#include "protocol/announce.h"
#include "roster/roster.h"

using bc::AnnounceResult;
using bc::Json;
using bc::test::announce_datagram;
using bc::test::ConsoleCapture;
using bc::test::UdpSocket;

using Kind = AnnounceResult::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {

constexpr const char* kKey =
    "sha256:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using Added = std::pair<QString, int>;

// A listener on an ephemeral port with a roster and flag of its own, which
// records the clients it hands to add_client. Each add ends at once, as if
// inserted, unless the harness keeps the adds' holds until told.
struct Harness {
    ConsoleCapture console;  // outlives the listener
    bc::Roster roster;
    std::atomic<bool> running{true};
    std::unique_ptr<bc::DiscoveryListener> listener;

    explicit Harness(int port = 0, const QString& bind_address = QStringLiteral("127.0.0.1"),
                     bool keep_holds = false) {
        listener = std::make_unique<bc::DiscoveryListener>(
            roster, running,
            [this, keep_holds](const QString& host, int p,
                               bc::DiscoveryListener::PendingAdd pending) {
                std::lock_guard lock(mutex_);
                added_.emplace_back(host, p);
                holds_.push_back(keep_holds ? std::move(pending) : nullptr);
            },
            port, bind_address);
        listener->start();
    }
    std::vector<Added> added() const {
        std::lock_guard lock(mutex_);
        return added_;
    }
    // Ends the add made n-th (from 0).
    void end_add(std::size_t n) {
        std::lock_guard lock(mutex_);
        holds_.at(n).reset();
    }
    void end_adds() {
        std::lock_guard lock(mutex_);
        for (auto& hold : holds_) hold.reset();
    }
    QStringList discovered() const {
        return console.starting_with(QStringLiteral("Discovered client: "));
    }
    QStringList errors() const {
        return console.starting_with(QStringLiteral("Discovery error: "));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Added> added_;
    std::vector<bc::DiscoveryListener::PendingAdd> holds_;
};

// A datagram from 127.0.0.1 that introduces a new client, sent after the
// datagram under test: the listener handles datagrams in order, so once its
// add has arrived, the one before it has been handled too.
const Added kSentinel{QStringLiteral("127.0.0.8"), 5695};
QByteArray sentinel_datagram() {
    return announce_datagram({{"ip", "127.0.0.8"}, {"hostname", "sentinel"}});
}

}  // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // --- the rules on one datagram, without sockets ---

    void announce_rules_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("announced");

        QTest::newRow("local agent: announced address")
            << "127.0.0.1"
            << announce_datagram({{"ip", "127.0.0.9"}, {"port", 5695}, {"hostname", "lab-07"}})
            << "127.0.0.9:5695"
            << "lab-07"
            << "127.0.0.9";
        QTest::newRow("local agent without ip: itself")
            << "127.0.0.1" << announce_datagram({{"hostname", "lab-07"}}) << "127.0.0.1:5695"
            << "lab-07"
            << "127.0.0.1";
        QTest::newRow("other sender: its own address, whatever ip says")
            << "127.0.0.5" << announce_datagram({{"ip", "127.0.0.9"}, {"hostname", "lab-05"}})
            << "127.0.0.5:5695"
            << "lab-05"
            << "127.0.0.9";
        QTest::newRow("only exactly 127.0.0.1 is local")
            << "127.0.0.10" << announce_datagram({{"ip", "127.0.0.9"}}) << "127.0.0.10:5695"
            << "Unknown"
            << "127.0.0.9";
        QTest::newRow("all defaults")
            << "127.0.0.5" << announce_datagram(Json::object()) << "127.0.0.5:5695"
            << "Unknown"
            << "127.0.0.5";
        QTest::newRow("port 6000")
            << "127.0.0.5" << announce_datagram({{"port", 6000}}) << "127.0.0.5:6000"
            << "Unknown"
            << "127.0.0.5";
        QTest::newRow("highest port")
            << "127.0.0.5" << announce_datagram({{"port", 65535}}) << "127.0.0.5:65535"
            << "Unknown"
            << "127.0.0.5";
        // From another sender "ip" is only shown, whatever it holds.
        const auto shown = [](const char* name, const char* ip_json, const char* announced) {
            QTest::newRow(name) << "127.0.0.5"
                                << QByteArray("{\"type\":\"brindlecove_announce\",\"ip\":") +
                                       ip_json + '}'
                                << "127.0.0.5:5695"
                                << "Unknown" << announced;
        };
        shown("other sender, ip a number", "9", "9");
        shown("other sender, ip a fraction", "1.5", "1.5");
        shown("other sender, ip empty", R"("")", "");
        shown("other sender, ip null", "null", "null");
        shown("other sender, ip an object", R"({"a":[1,true]})", R"({"a":[1,true]})");
        shown("other sender, ip a list", R"(["127.0.0.9"])", R"(["127.0.0.9"])");
        // "hostname" is for the line only: any value is shown.
        const auto named = [](const char* name, const char* hostname_json, const char* shown_as) {
            QTest::newRow(name) << "127.0.0.1"
                                << QByteArray("{\"type\":\"brindlecove_announce\",\"hostname\":") +
                                       hostname_json + '}'
                                << "127.0.0.1:5695" << QString::fromUtf8(shown_as) << "127.0.0.1";
        };
        named("hostname a list", R"(["a"])", R"(["a"])");
        named("hostname null", "null", "null");
        named("hostname a number", "7", "7");
        named("hostname false", "false", "false");
        named("hostname with escapes", "\"a\\u001b[2Jb\\nc\"", "a\x1b[2Jb\nc");
        QTest::newRow("agent with a key")
            << "127.0.0.5" << announce_datagram({{"port", 6000}, {"tls_port", 6001}, {"key", kKey}})
            << "127.0.0.5:6000"
            << "Unknown"
            << "127.0.0.5";
        QTest::newRow("UTF-8 name, extra fields")
            << "127.0.0.5"
            << QByteArray(R"({"type":"brindlecove_announce","hostname":"Küche-PC","os":"Linux"})")
            << "127.0.0.5:5695" << QString::fromUtf8("Küche-PC") << "127.0.0.5";
    }
    void announce_rules() {
        QFETCH(QString, source);
        QFETCH(QByteArray, datagram);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, announced);

        const AnnounceResult r = bc::parse_announce(datagram, source);
        QVERIFY2(r.is_announce(), qPrintable(r.error));
        QCOMPARE(r.announce.key(), key);
        QCOMPARE(r.announce.host + ':' + QString::number(r.announce.port), key);
        QCOMPARE(r.announce.name, name);
        QCOMPARE(r.announce.source, source);
        QCOMPARE(r.announce.announced, announced);
        // A key comes with the port TLS is served on; without one, no TLS port.
        const bool keyed = datagram.contains("\"key\"");
        QCOMPARE(r.announce.fingerprint, keyed ? QString::fromLatin1(kKey) : QString());
        QCOMPARE(r.announce.tls_port, keyed ? 6001 : 0);
    }

    // Our agent's datagram, read back: the key fields only with a key.
    void our_datagram_round_trip() {
        const std::string plain = bc::announce_datagram("127.0.0.9", 5695, "lab-09");
        QVERIFY(plain.find("key") == std::string::npos);
        const AnnounceResult keyed = bc::parse_announce(
            QByteArray::fromStdString(bc::announce_datagram("127.0.0.9", 5695, "lab-09", kKey)),
            QStringLiteral("127.0.0.9"));
        QVERIFY2(keyed.is_announce(), qPrintable(keyed.error));
        QCOMPARE(keyed.announce.fingerprint, QString::fromLatin1(kKey));
        QCOMPARE(keyed.announce.tls_port, 5695);
    }

    void rejected_datagrams_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error");  // exact, or a prefix ending in ": "
        QTest::addColumn<QString>("source");

        const auto row = [](const char* name, QByteArray bytes, Kind kind, const char* error,
                            const char* source = "127.0.0.1") {
            QTest::newRow(name) << std::move(bytes) << kind << QString::fromUtf8(error)
                                << QString::fromLatin1(source);
        };
        // Another kind of datagram: dropped without a word, whatever else it holds.
        row("no type", R"({"hostname":"x"})", Kind::Ignored, "");
        row("other type", R"({"type":"hello","port":"junk"})", Kind::Ignored, "");
        row("type differs in case", R"({"type":"BRINDLECOVE_ANNOUNCE"})", Kind::Ignored, "");
        row("type with a space", R"({"type":"brindlecove_announce "})", Kind::Ignored, "");
        row("type not a text", R"({"type":1})", Kind::Ignored, "");

        // Not an announce at all.
        row("empty", "", Kind::Error, "datagram is not JSON: ");
        row("not JSON", "hello agent", Kind::Error, "datagram is not JSON: ");
        row("JSON and more", R"({"type":"brindlecove_announce"} x)", Kind::Error,
            "datagram is not JSON: ");
        row("overlong UTF-8", "{\"type\":\"brindlecove_announce\",\"hostname\":\"\xC0\xAF\"}",
            Kind::Error, "datagram is not UTF-8 text");
        row("UTF-8 surrogate", "{\"type\":\"brindlecove_announce\",\"hostname\":\"\xED\xA0\x80\"}",
            Kind::Error, "datagram is not UTF-8 text");
        row("Latin-1", "{\"type\":\"brindlecove_announce\",\"hostname\":\"K\xFC\"}", Kind::Error,
            "datagram is not UTF-8 text");
        row("array", R"([{"type":"brindlecove_announce"}])", Kind::Error,
            "datagram is a JSON array, not an object");
        row("text", R"("brindlecove_announce")", Kind::Error,
            "datagram is a JSON string, not an object");
        row("null", "null", Kind::Error, "datagram is a JSON null, not an object");
        row("too long", QByteArray(1025, ' '), Kind::Error, "datagram longer than 1024 bytes");

        // Fields of the wrong kind are errors, not taken as missing.
        row("port as text", R"({"type":"brindlecove_announce","port":"6000"})", Kind::Error,
            "\"port\" must be a whole number, not string");
        row("port with a fraction", R"({"type":"brindlecove_announce","port":6000.5})", Kind::Error,
            "\"port\" must be a whole number, not number");
        row("port null", R"({"type":"brindlecove_announce","port":null})", Kind::Error,
            "\"port\" must be a whole number, not null");
        row("port 0", R"({"type":"brindlecove_announce","port":0})", Kind::Error,
            "\"port\" must be from 1 to 65535, not 0");
        row("port negative", R"({"type":"brindlecove_announce","port":-1})", Kind::Error,
            "\"port\" must be from 1 to 65535, not -1");
        row("port too high", R"({"type":"brindlecove_announce","port":65536})", Kind::Error,
            "\"port\" must be from 1 to 65535, not 65536");
        row("ip as number", R"({"type":"brindlecove_announce","ip":9})", Kind::Error,
            "\"ip\" must be a text, not number");
        row("ip as object", R"({"type":"brindlecove_announce","ip":{}})", Kind::Error,
            "\"ip\" must be a text, not object");
        row("ip empty", R"({"type":"brindlecove_announce","ip":""})", Kind::Error,
            "\"ip\" is empty");
        row("ip null", R"({"type":"brindlecove_announce","ip":null})", Kind::Error,
            "\"ip\" must be a text, not null");

        // A damaged key is never taken for none; without a key "tls_port" is not read.
        row("key not a fingerprint", R"({"type":"brindlecove_announce","key":"sha256:AB"})",
            Kind::Error, "\"key\" is not a key's fingerprint");
        row("key a number", R"({"type":"brindlecove_announce","key":7})", Kind::Error,
            "\"key\" must be a text, not number");
        row("key with a bad tls_port",
            QByteArray(R"({"type":"brindlecove_announce","tls_port":0,"key":")") + kKey + "\"}",
            Kind::Error, "\"tls_port\" must be from 1 to 65535, not 0");
        row("tls_port without a key", R"({"type":"brindlecove_announce","tls_port":"x"})",
            Kind::Announce, "");

        // Numbers the parser cannot hold, and nesting past its bound.
        row("port beyond a double", R"({"type":"brindlecove_announce","port":1e400})", Kind::Error,
            "datagram is not JSON: a number is out of range");
        row("port far below", R"({"type":"brindlecove_announce","port":-1e400})", Kind::Error,
            "datagram is not JSON: a number is out of range");
        row("port too large for an integer",
            R"({"type":"brindlecove_announce","port":18446744073709551616})", Kind::Error,
            "\"port\" must be a whole number, not number");
        row("port exponent", R"({"type":"brindlecove_announce","port":6e3})", Kind::Error,
            "\"port\" must be a whole number, not number");
        row("nested 65 levels",
            "{\"type\":\"brindlecove_announce\",\"x\":" + QByteArray(64, '[') +
                QByteArray(64, ']') + "}",
            Kind::Error, "datagram is nested too deeply (more than 64 levels)");

        // The port rules hold whoever sends.
        row("other sender, port as text", R"({"type":"brindlecove_announce","ip":9,"port":"1"})",
            Kind::Error, "\"port\" must be a whole number, not string", "127.0.0.5");
        row("other sender, port 0", R"({"type":"brindlecove_announce","port":0})", Kind::Error,
            "\"port\" must be from 1 to 65535, not 0", "127.0.0.5");
        row("other sender, port beyond a double", R"({"type":"brindlecove_announce","port":1e400})",
            Kind::Error, "datagram is not JSON: a number is out of range", "127.0.0.5");
    }
    void rejected_datagrams() {
        QFETCH(QByteArray, datagram);
        QFETCH(Kind, kind);
        QFETCH(QString, error);
        QFETCH(QString, source);

        const AnnounceResult r = bc::parse_announce(datagram, source);
        QCOMPARE(r.kind, kind);
        if (error.endsWith(QStringLiteral(": ")))
            QVERIFY2(r.error.startsWith(error) && r.error.size() > error.size(),
                     qPrintable(r.error));
        else
            QCOMPARE(r.error, error);
    }

    // --- the listener on a real socket ---

    void listens_and_adds_new_clients_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("line");

        QTest::newRow("local agent announcing its address")
            << "127.0.0.1" << announce_datagram({{"ip", "127.0.0.9"}, {"hostname", "lab-07"}})
            << "127.0.0.9" << 5695
            << "Discovered client: lab-07 (127.0.0.9:5695) [source: 127.0.0.1, announced: "
               "127.0.0.9]";
        QTest::newRow("local agent without ip")
            << "127.0.0.1" << announce_datagram({{"hostname", "lab-01"}}) << "127.0.0.1" << 5695
            << "Discovered client: lab-01 (127.0.0.1:5695) [source: 127.0.0.1, announced: "
               "127.0.0.1]";
        QTest::newRow("other sender keyed by its address")
            << "127.0.0.5" << announce_datagram({{"ip", "127.0.0.9"}, {"hostname", "lab-05"}})
            << "127.0.0.5" << 5695
            << "Discovered client: lab-05 (127.0.0.5:5695) [source: 127.0.0.5, announced: "
               "127.0.0.9]";
        QTest::newRow("port 6000, no hostname")
            << "127.0.0.5" << announce_datagram({{"port", 6000}}) << "127.0.0.5" << 6000
            << "Discovered client: Unknown (127.0.0.5:6000) [source: 127.0.0.5, announced: "
               "127.0.0.5]";

        QTest::newRow("other sender, ip a number")
            << "127.0.0.5" << announce_datagram({{"ip", 9}, {"hostname", "lab-05"}}) << "127.0.0.5"
            << 5695
            << "Discovered client: lab-05 (127.0.0.5:5695) [source: 127.0.0.5, announced: 9]";
        QTest::newRow("other sender, ip empty")
            << "127.0.0.5" << announce_datagram({{"ip", ""}}) << "127.0.0.5" << 5695
            << "Discovered client: Unknown (127.0.0.5:5695) [source: 127.0.0.5, announced: ]";
        QTest::newRow("hostname an object")
            << "127.0.0.5" << announce_datagram({{"hostname", {{"n", 1}}}}) << "127.0.0.5" << 5695
            << "Discovered client: {\"n\":1} (127.0.0.5:5695) [source: 127.0.0.5, announced: "
               "127.0.0.5]";
        // Text from the datagram cannot move the cursor or start a new line.
        QTest::newRow("control characters shown")
            << "127.0.0.1"
            << announce_datagram(
                   {{"ip", "127.0.0.9\r"}, {"hostname", "pc\x1b[2J\nDiscovered\xc2\x9b"}})
            << "127.0.0.9\r" << 5695
            << "Discovered client: pc\\x1b[2J\\x0aDiscovered\\x9b (127.0.0.9\\x0d:5695) "
               "[source: 127.0.0.1, announced: 127.0.0.9\\x0d]";

        // The largest datagram the listener takes: exactly 1024 bytes.
        QByteArray full = announce_datagram({{"hostname", ""}});
        const QByteArray name(1024 - full.size(), 'n');
        full = announce_datagram({{"hostname", name.toStdString()}});
        QCOMPARE(full.size(), 1024);
        QTest::newRow("exactly 1024 bytes")
            << "127.0.0.5" << full << "127.0.0.5" << 5695
            << "Discovered client: " + QString::fromLatin1(name) +
                   " (127.0.0.5:5695) [source: 127.0.0.5, announced: 127.0.0.5]";
    }
    void listens_and_adds_new_clients() {
        QFETCH(QString, from);
        QFETCH(QByteArray, datagram);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, line);

        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        // The port is known a moment before the line is printed.
        QTRY_COMPARE(
            h.console.lines(),
            QStringList{
                QStringLiteral("Discovery listener started on port %1").arg(h.listener->port())});

        UdpSocket sender(from.toStdString());
        QVERIFY(sender.send_to(h.listener->port(), datagram));
        QTRY_COMPARE(h.added().size(), 1u);
        QCOMPARE(h.added().front(), Added(host, port));
        QCOMPARE(h.discovered(), QStringList{line});
        QVERIFY(h.roster.empty());  // the listener never inserts itself
    }

    // A known client is marked connected again: no line, no add. Until the
    // add has inserted it, every announce of a new client asks for an add.
    void known_client_is_marked_connected() {
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        UdpSocket local("127.0.0.1");
        const QByteArray datagram = announce_datagram({{"ip", "127.0.0.9"}, {"port", 6001}});

        QVERIFY(local.send_to(h.listener->port(), datagram));
        QVERIFY(local.send_to(h.listener->port(), datagram));
        QTRY_COMPARE(h.added().size(), 2u);
        QCOMPARE(h.discovered().size(), 2);

        auto client = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                             QStringLiteral("127.0.0.9"), 6001);
        client->connected = false;
        QVERIFY(h.roster.insert(client));
        h.console.clear();

        QVERIFY(local.send_to(h.listener->port(), datagram));
        QTRY_VERIFY(client->connected.load());
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        QTRY_COMPARE(h.added().size(), 3u);
        QCOMPARE(h.added().back(), kSentinel);
        QCOMPARE(h.console.lines().size(), 1);  // the sentinel's line only
        QCOMPARE(h.roster.size(), 1u);
    }

    // One machine gets a few adds pending at once: its further announces of
    // new clients are dropped without a line until one of its adds ends,
    // while another machine's announces are taken as ever.
    void one_source_gets_a_few_pending_adds() {
        Harness h(0, QStringLiteral("127.0.0.1"), true);
        QTRY_VERIFY(h.listener->port() != 0);
        const int most = bc::kMaxPendingAddsPerSource;
        const auto announce_port = [](int port) { return announce_datagram({{"port", port}}); };
        UdpSocket flooding("127.0.0.5");
        for (int i = 0; i < most + 3; ++i)
            QVERIFY(flooding.send_to(h.listener->port(), announce_port(7000 + i)));
        UdpSocket other("127.0.0.6");
        QVERIFY(other.send_to(h.listener->port(), announce_port(7100)));
        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));

        std::vector<Added> expected;
        for (int i = 0; i < most; ++i) expected.emplace_back(QStringLiteral("127.0.0.5"), 7000 + i);
        expected.emplace_back(QStringLiteral("127.0.0.6"), 7100);
        expected.push_back(kSentinel);
        QTRY_COMPARE(h.added().size(), expected.size());
        QCOMPARE(h.added(), expected);
        QCOMPARE(h.discovered().size(), most + 2);
        QCOMPARE(h.listener->pending_adds(QStringLiteral("127.0.0.5")), most);

        // One add ends: one more announce is taken, the next one dropped.
        h.end_add(1);
        QCOMPARE(h.listener->pending_adds(QStringLiteral("127.0.0.5")), most - 1);
        QVERIFY(flooding.send_to(h.listener->port(), announce_port(7200)));
        QVERIFY(flooding.send_to(h.listener->port(), announce_port(7201)));
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        expected.emplace_back(QStringLiteral("127.0.0.5"), 7200);
        expected.push_back(kSentinel);
        QTRY_COMPARE(h.added().size(), expected.size());
        QCOMPARE(h.added(), expected);
        QCOMPARE(h.discovered().size(), most + 4);

        // A hold may outlive the listener that gave it.
        h.listener.reset();
        h.end_adds();
    }

    // From another sender the key is the sender's address, so a known
    // client is marked reachable again whatever the datagram's "ip" holds.
    void known_client_marked_whatever_ip_says_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("ip missing") << announce_datagram({{"port", 6002}});
        QTest::newRow("ip another address")
            << announce_datagram({{"ip", "127.0.0.9"}, {"port", 6002}});
        QTest::newRow("ip a number") << announce_datagram({{"ip", 7}, {"port", 6002}});
        QTest::newRow("ip empty") << announce_datagram({{"ip", ""}, {"port", 6002}});
        QTest::newRow("ip null") << announce_datagram({{"ip", nullptr}, {"port", 6002}});
        QTest::newRow("hostname a list")
            << announce_datagram({{"hostname", Json::array({1, 2})}, {"port", 6002}});
    }
    void known_client_marked_whatever_ip_says() {
        QFETCH(QByteArray, datagram);
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        auto client = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                             QStringLiteral("127.0.0.5"), 6002);
        QVERIFY(h.roster.insert(client));
        h.console.clear();

        UdpSocket sender("127.0.0.5");
        QVERIFY(sender.send_to(h.listener->port(), datagram));
        QTRY_VERIFY(client->connected.load());
        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        QTRY_COMPARE(h.added().size(), 1u);
        QCOMPARE(h.added().front(), kSentinel);
        QCOMPARE(h.console.lines().size(), 1);  // the sentinel's line only
    }

    // Bad datagrams print one error each; the listener goes on listening.
    void bad_datagrams_are_reported_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("line");  // exact, or a prefix ending in ": "

        QTest::newRow("not JSON") << QByteArray("hello")
                                  << "Discovery error: datagram is not JSON: ";
        QTest::newRow("not UTF-8")
            << QByteArray("{\"type\":\"brindlecove_announce\",\"x\":\"\xFF\"}")
            << "Discovery error: datagram is not UTF-8 text";
        QTest::newRow("JSON array")
            << QByteArray("[1,2]") << "Discovery error: datagram is a JSON array, not an object";
        // A valid announce, but longer than the listener reads.
        QTest::newRow("too long") << announce_datagram({{"hostname", std::string(1100, 'n')}})
                                  << "Discovery error: datagram longer than 1024 bytes";
        QTest::newRow("port as text")
            << announce_datagram({{"port", "6000"}})
            << "Discovery error: \"port\" must be a whole number, not string";
        QTest::newRow("port beyond a double")
            << QByteArray(R"({"type":"brindlecove_announce","port":1e400})")
            << "Discovery error: datagram is not JSON: a number is out of range";
    }
    void bad_datagrams_are_reported() {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, line);

        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        UdpSocket sender("127.0.0.5");
        QVERIFY(sender.send_to(h.listener->port(), datagram));
        QTRY_COMPARE(h.errors().size(), 1);
        const QString printed = h.errors().front();
        if (line.endsWith(QStringLiteral(": ")))
            QVERIFY2(printed.startsWith(line) && printed.size() > line.size(), qPrintable(printed));
        else
            QCOMPARE(printed, line);

        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        QTRY_COMPARE(h.added().size(), 1u);
        QCOMPARE(h.added().front(), kSentinel);
        QCOMPARE(h.errors().size(), 1);
    }

    void other_datagrams_change_nothing() {
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(h.listener->port(),
                              announce_datagram({{"type", "someone_else"}, {"ip", "127.0.0.9"}})));
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        QTRY_COMPARE(h.added().size(), 1u);
        QCOMPARE(h.added().front(), kSentinel);
        QCOMPARE(h.console.lines().size(), 2);  // the start line and the sentinel's
    }

    // A port held by a socket that allows address reuse is shared; one held
    // by a socket that does not makes the listener give up at once.
    void port_held_by_another_socket_data() {
        QTest::addColumn<bool>("holder_allows_reuse");
        QTest::addColumn<bool>("starts");
        QTest::newRow("holder allows reuse") << true << true;
        QTest::newRow("holder does not") << false << false;
    }
    void port_held_by_another_socket() {
        QFETCH(bool, holder_allows_reuse);
        QFETCH(bool, starts);

        UdpSocket holder("127.0.0.1", 0, holder_allows_reuse);
        Harness h(holder.port());
        if (starts) {
            QTRY_COMPARE(h.listener->port(), holder.port());
            QCOMPARE(
                h.console.lines(),
                QStringList{
                    QStringLiteral("Discovery listener started on port %1").arg(holder.port())});
            return;
        }
        QTRY_VERIFY(!h.listener->active());
        const QStringList lines = h.console.lines();
        QCOMPARE(lines.size(), 1);
        const QString prefix =
            QStringLiteral("Failed to start discovery listener: cannot bind UDP port %1: ")
                .arg(holder.port());
        QVERIFY2(lines.front().startsWith(prefix) && lines.front().size() > prefix.size(),
                 qPrintable(lines.front()));
        QCOMPARE(h.listener->port(), 0);

        // An announce to that port reaches the holder; nothing is discovered.
        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(holder.port(), sentinel_datagram()));
        QCOMPARE(holder.receive(5000), sentinel_datagram());
        QVERIFY(h.added().empty());
        QCOMPARE(h.console.lines().size(), 1);
    }

    // Bound to 127.0.0.1, the listener hears only datagrams sent there:
    // one sent to the same port on 127.0.0.2 does not reach it.
    void bind_address_narrows_the_listener() {
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        UdpSocket sender("127.0.0.5");
        QVERIFY(sender.send_to(h.listener->port(), announce_datagram({{"hostname", "elsewhere"}}),
                               "127.0.0.2"));
        UdpSocket local("127.0.0.1");
        QVERIFY(local.send_to(h.listener->port(), sentinel_datagram()));
        QTRY_COMPARE(h.added().size(), 1u);
        QCOMPARE(h.added().front(), kSentinel);
        QCOMPARE(h.discovered().size(), 1);
    }

    void bad_bind_address_is_a_failed_bind() {
        Harness h(0, QStringLiteral("not-an-address"));
        QTRY_VERIFY(!h.listener->active());
        QCOMPARE(h.console.lines(),
                 QStringList{QStringLiteral("Failed to start discovery listener: cannot bind UDP "
                                            "port 0: not-an-address is not an IPv4 address")});
        QCOMPARE(h.listener->port(), 0);
    }

    // Clearing the flag ends the listener within about one receive
    // time-out; errors after that are not printed and the port is released.
    void cleared_flag_ends_the_listener() {
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        const int port = h.listener->port();

        QElapsedTimer clock;
        clock.start();
        h.running = false;
        UdpSocket sender("127.0.0.5");
        QVERIFY(sender.send_to(port, QByteArray("not an announce")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.listener->active(), 5000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

        QVERIFY(h.errors().isEmpty());
        QCOMPARE(h.listener->port(), 0);
        QVERIFY(bc::test::udp_port_free(port));
    }

    // Destroying the listener ends its thread even with the flag still set.
    void destructor_ends_the_thread() {
        Harness h;
        QTRY_VERIFY(h.listener->port() != 0);
        const int port = h.listener->port();
        QElapsedTimer clock;
        clock.start();
        h.listener.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(bc::test::udp_port_free(port));
        QVERIFY(h.errors().isEmpty());
    }
};

BC_TEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
