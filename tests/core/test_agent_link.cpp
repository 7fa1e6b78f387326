// The agent link against a fake agent on loopback: request shapes, replies,
// transport failures, ping, the shared keep-alive pool and direct requests.

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fake_agent.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/body_source.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "net/http_pool.h"
#include "net/scan.h"
#include "roster/roster.h"
#include "test_ports.h"
#include "util/console.h"

using namespace std::chrono_literals;
using bc::ClientConnection;
using bc::Json;
using bc::net::DirectRequest;
using bc::net::DirectResponse;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;

namespace {

QString error_of(const Json& reply) {
    return QString::fromStdString(bc::field(reply, "error", ""));
}

QString network_line(const QString& host, const Json& reply) {
    return QStringLiteral("[Network] %1 connection error: %2").arg(host, error_of(reply));
}

Json parse(const QByteArray& text) {
    return text.isEmpty() ? Json() : Json::parse(text.toStdString());
}

double seconds(const QElapsedTimer& t) { return static_cast<double>(t.elapsed()) / 1000.0; }

std::string param_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Which misbehaving peer a failure row talks to.
enum class Peer {
    Refused,
    SilentClose,
    Unresponsive,
    SlowAgent,
    DroppedMidBody,
    DroppedBeforeBody,
    StalledMidBody,
    Trickling
};

// Every road a request takes to an agent.
enum class Road { PooledGet, PooledPost, Streamed, Async, Direct, DirectJson, ScanPing };

// A body in memory, sent as a streamed one.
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

}  // namespace

Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(Road)

class TestAgentLink : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void sharedClientCreatedOnce();

    void requestShape_data();
    void requestShape();
    void reusedConnectionStartsClean();
    void replyPassThrough_data();
    void replyPassThrough();
    void boundedReplies_data();
    void boundedReplies();
    void notJsonIsNoConnectionError();
    void networkLineIsOneLine();
    void unusableRequests_data();
    void unusableRequests();
    void transportFailures_data();
    void transportFailures();
    void ping_data();
    void ping();
    void connectionsReusedAcrossThreads();
    void agentRestartedOnSamePort();
    void poolLimits();
    void poolRoomGrowsWithTheRoster();

    void directStatusAndHeaders_data();
    void directStatusAndHeaders();
    void directStreamedBody();
    void directReceiverAborts();
    void directPostOnOwnConnection();
    void directFailures_data();
    void directFailures();
    void directBodyCap_data();
    void directBodyCap();

    void tokenOnEveryRoad_data();
    void tokenOnEveryRoad();

  private:
    std::unique_ptr<FakeAgent> agent_;
};

void TestAgentLink::initTestCase() { agent_ = std::make_unique<FakeAgent>("127.0.0.2"); }

void TestAgentLink::cleanup() {
    agent_->clear_log();
    BC_VERIFY_LOOPBACK_ONLY();
}

// A transport's shared client comes into being once, however many threads
// ask for it at once.
void TestAgentLink::sharedClientCreatedOnce() {
    const auto transport = bc::test::transport();
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<bc::net::HttpPool*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<size_t>(i)] = &transport->_get_session();
        });
    }
    for (auto& t : threads) t.join();
    QVERIFY(seen.front() != nullptr);
    QVERIFY(std::all_of(seen.begin(), seen.end(), [&](auto* p) { return p == seen.front(); }));
    QCOMPARE(transport->session_creations(), 1);
}

void TestAgentLink::requestShape_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QString>("target");

    QTest::newRow("no token: no header at all") << ""
                                                << "/api/system/info"
                                                << "GET" << QByteArray() << "GET"
                                                << "/api/system/info";
    QTest::newRow("token header") << "pa ss:wörd"
                                  << "/api/system/info"
                                  << "GET" << QByteArray() << "GET"
                                  << "/api/system/info";
    QTest::newRow("GET fields become url-encoded query parameters")
        << ""
        << "/api/files/list"
        << "GET" << QByteArray(R"({"path": "/home/lab user/a&b=c.txt", "filter": "café ☕"})")
        << "GET"
        << "/api/files/list?path=%2Fhome%2Flab%20user%2Fa%26b%3Dc.txt&filter=caf%C3%A9%20%E2%98%95";
    QTest::newRow("GET numbers and booleans")
        << ""
        << "/api/dns/history"
        << "GET" << QByteArray(R"({"limit": 50, "all": true})") << "GET"
        << "/api/dns/history?limit=50&all=true";
    QTest::newRow("GET with an empty object") << ""
                                              << "/api/apps/list"
                                              << "GET" << QByteArray("{}") << "GET"
                                              << "/api/apps/list";
    QTest::newRow("own query string sent unchanged")
        << ""
        << "/api/screen/thumbnail?width=230&height=150"
        << "GET" << QByteArray() << "GET"
        << "/api/screen/thumbnail?width=230&height=150";
    QTest::newRow("own query string plus fields")
        << ""
        << "/api/dns/search?limit=5"
        << "GET" << QByteArray(R"({"domain": "example.org"})") << "GET"
        << "/api/dns/search?limit=5&domain=example.org";
    QTest::newRow("POST data as JSON body")
        << "tok"
        << "/api/files/write"
        << "POST" << QByteArray(R"({"path": "/tmp/n.txt", "content": "hé\nthere", "n": 3})")
        << "POST"
        << "/api/files/write";
    QTest::newRow("POST without data has no body") << ""
                                                   << "/api/vnc/stop"
                                                   << "POST" << QByteArray() << "POST"
                                                   << "/api/vnc/stop";
    QTest::newRow("lower-case get is a POST") << ""
                                              << "/api/control/lock"
                                              << "get" << QByteArray() << "POST"
                                              << "/api/control/lock";
    QTest::newRow("DELETE is a POST with the JSON body")
        << ""
        << "/api/files/delete"
        << "DELETE" << QByteArray(R"({"path": "/tmp/x"})") << "POST"
        << "/api/files/delete";
    QTest::newRow("empty method is a POST") << ""
                                            << "/api/history/clear"
                                            << "" << QByteArray() << "POST"
                                            << "/api/history/clear";
    const std::string big(300000, 'A');
    QTest::newRow("large upload body, no 100-continue")
        << "tok"
        << "/api/files/write"
        << "POST" << QByteArray::fromStdString(Json{{"path", "/tmp/big"}, {"content", big}}.dump())
        << "POST"
        << "/api/files/write";
}

void TestAgentLink::requestShape() {
    QFETCH(QString, token);
    QFETCH(QString, endpoint);
    QFETCH(QString, method);
    QFETCH(QByteArray, data);
    QFETCH(QString, sentMethod);
    QFETCH(QString, target);

    const std::string path = target.section('?', 0, 0).toStdString();
    agent_->reply(sentMethod.toStdString(), path, AgentReply::json({{"success", true}}));
    ClientConnection client(bc::test::transport(token), agent_->qhost(), agent_->port());
    const Json sent = parse(data);

    const Json reply = client.api_call(endpoint, method, sent);

    QCOMPARE(reply.dump(), Json({{"success", true}}).dump());
    const auto log = agent_->requests();
    QCOMPARE(log.size(), size_t(1));
    const LoggedRequest& r = log.front();
    QCOMPARE(QString::fromStdString(r.method), sentMethod);
    QCOMPARE(QString::fromStdString(r.target), target);
    QCOMPARE(r.has_header("X-Auth-Token"), !token.isEmpty());
    if (!token.isEmpty()) QCOMPARE(QString::fromStdString(r.header("X-Auth-Token")), token);
    QVERIFY(!r.has_header("Expect"));

    if (sentMethod == "GET") {
        QVERIFY(r.body.empty());
        QVERIFY(!r.has_header("Content-Type"));
        if (sent.is_object()) {
            for (const auto& [k, v] : sent.items()) QCOMPARE(r.param(k), param_text(v));
        }
    } else if (sent.is_null()) {
        QVERIFY(r.body.empty());
        QVERIFY(!r.has_header("Content-Type"));
        QVERIFY(!r.has_header("Content-Length") || r.header("Content-Length") == "0");
    } else {
        QCOMPARE(r.body, sent.dump());
        QCOMPARE(r.header("Content-Type"), std::string("application/json"));
    }
}

void TestAgentLink::reusedConnectionStartsClean() {
    // One agent, one thread: every call borrows the same pooled handle, so
    // each must start from clean options on the same kept connection.
    FakeAgent agent("127.0.0.2");
    agent.reply("POST", "/api/files/write", AgentReply::json({{"success", true}}));
    agent.reply("GET", "/api/files/list", AgentReply::json({{"success", true}}));
    agent.reply("POST", "/api/vnc/stop", AgentReply::json({{"success", true}}));
    ClientConnection client(bc::test::transport("tok"), agent.qhost(), agent.port());

    QVERIFY(
        bc::field(client.api_call("/api/files/write", "POST", {{"path", "/a"}}), "success", false));
    QVERIFY(
        bc::field(client.api_call("/api/files/list", "GET", {{"path", "/b"}}), "success", false));
    QVERIFY(bc::field(client.api_call("/api/vnc/stop", "POST"), "success", false));
    QVERIFY(bc::field(client.api_call("/api/files/list"), "success", false));

    const auto log = agent.requests();
    QCOMPARE(log.size(), size_t(4));
    QCOMPARE(agent.connection_count(), size_t(1));
    QCOMPARE(log[1].method, std::string("GET"));
    QVERIFY(log[1].body.empty() && !log[1].has_header("Content-Type"));
    QCOMPARE(log[1].target, std::string("/api/files/list?path=%2Fb"));
    QVERIFY(log[2].body.empty() && !log[2].has_header("Content-Type"));
    QCOMPARE(log[3].target, std::string("/api/files/list"));
    for (const auto& r : log) QCOMPARE(r.header("X-Auth-Token"), std::string("tok"));
}

void TestAgentLink::replyPassThrough_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isJson");

    const QString json = "application/json";
    QTest::newRow("object") << 200 << json
                            << QByteArray(R"({"success":true,"cpu":12.5,"disks":[{"n":"/"}]})")
                            << true;
    QTest::newRow("key order kept") << 200 << json << QByteArray(R"({"z":1,"a":2,"m":3})") << true;
    QTest::newRow("401 error body unchanged")
        << 401 << json << QByteArray(R"({"success":false,"error":"Unauthorized"})") << true;
    QTest::newRow("500 error body unchanged")
        << 500 << json << QByteArray(R"({"success":false,"error":"disk full","code":28})") << true;
    QTest::newRow("array passed through") << 200 << json << QByteArray("[1,2,3]") << true;
    QTest::newRow("string passed through") << 200 << json << QByteArray(R"("ok")") << true;
    QTest::newRow("number passed through") << 200 << json << QByteArray("42") << true;
    QTest::newRow("HTML page") << 200 << "text/html"
                               << QByteArray("<!DOCTYPE html><html><body>It works</body></html>")
                               << false;
    QTest::newRow("HTML error page")
        << 502 << "text/html" << QByteArray("<html>Bad Gateway: connection pool</html>") << false;
    QTest::newRow("empty body") << 200 << json << QByteArray() << false;
    QTest::newRow("truncated JSON") << 200 << json << QByteArray(R"({"success": tr)") << false;
}

void TestAgentLink::replyPassThrough() {
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, isJson);

    agent_->reply("GET", "/api/system/info",
                  AgentReply::text(body.toStdString(), contentType.toStdString(), status));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());
    ConsoleCapture console;

    const Json reply = client.api_call("/api/system/info");

    if (isJson) {
        QCOMPARE(reply.dump(), Json::parse(body.toStdString()).dump());
    } else {
        std::string parser_message;
        try {
            const Json parsed = Json::parse(body.toStdString());
            QVERIFY2(false, parsed.dump().c_str());
        } catch (const Json::parse_error& e) {
            parser_message = e.what();
        }
        QVERIFY(!parser_message.empty());
        QCOMPARE(reply.dump(), Json({{"success", false}, {"error", parser_message}}).dump());
    }
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

// Replies within the bounds pass; a body over MAX_REPLY_BYTES or nested
// deeper than 64 levels is the failed reply, and no reply that arrived is
// reported as a connection error, whatever its text says.
void TestAgentLink::boundedReplies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");  // empty: the reply is the body

    const auto nested = [](int levels) {
        return QByteArray(levels, '[') + QByteArray(levels, ']');
    };
    QTest::newRow("64 levels") << nested(64) << QString();
    QTest::newRow("65 levels") << nested(65) << "Reply is nested too deeply (more than 64 levels)";
    QTest::newRow("100000 open arrays")
        << QByteArray(100000, '[') << "Reply is nested too deeply (more than 64 levels)";

    // The largest reply the console asks for: a big folder listing.
    Json items = Json::array();
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        items.push_back({{"name", name},
                         {"path", "/home/student/" + name},
                         {"is_dir", false},
                         {"size", 123456},
                         {"modified", "2024-05-01 12:00:00"}});
    }
    QTest::newRow("100000-entry listing")
        << QByteArray::fromStdString(Json({{"success", true}, {"items", items}}).dump())
        << QString();

    QByteArray full(static_cast<qsizetype>(bc::MAX_REPLY_BYTES), ' ');
    full[0] = '1';
    QTest::newRow("exactly the cap") << full << QString();
    QTest::newRow("one byte over the cap")
        << full + ' ' << QStringLiteral("Reply is larger than %1 bytes").arg(bc::MAX_REPLY_BYTES);
    QTest::newRow("well over the cap, not JSON either")
        << QByteArray(static_cast<qsizetype>(bc::MAX_REPLY_BYTES) + (4 << 20), '[')
        << QStringLiteral("Reply is larger than %1 bytes").arg(bc::MAX_REPLY_BYTES);
    QTest::newRow("number beyond a double")
        << QByteArray(R"({"success":true,"uptime":1e400})") << "a number is out of range";
}

void TestAgentLink::boundedReplies() {
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    agent_->reply("GET", "/api/files/list",
                  AgentReply::text(body.toStdString(), "application/json"));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());
    ConsoleCapture console;

    const Json reply = client.api_call("/api/files/list", "GET", nullptr, 30);
    if (error.isEmpty()) {
        QCOMPARE(reply.dump(), Json::parse(body.toStdString()).dump());
    } else {
        QCOMPARE(reply.dump(), Json({{"success", false}, {"error", error.toStdString()}}).dump());
    }
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

// A body that is not JSON is not a connection error, even when the parser's
// message quotes the word from it.
void TestAgentLink::notJsonIsNoConnectionError() {
    agent_->reply("GET", "/api/system/info",
                  AgentReply::text("{\"error\":\"connection pool\x01\"}", "application/json"));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());
    ConsoleCapture console;
    const Json reply = client.api_call("/api/system/info");
    QCOMPARE(bc::field(reply, "success", true), false);
    QVERIFY2(error_of(reply).contains("connection pool"), qPrintable(error_of(reply)));
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

// A host with control characters in it (announced by a hostile agent, say)
// prints its "[Network]" line with them made visible, on one line.
void TestAgentLink::networkLineIsOneLine() {
    const QString host = QStringLiteral("127.0.0.2\x1b]0;owned\x07\nfake line");
    ClientConnection client(bc::test::transport(), host, bc::test::closed_port());
    ConsoleCapture console;
    const Json reply = client.api_call("/api/ping");
    QCOMPARE(bc::field(reply, "success", true), false);
    const QStringList lines = console.starting_with(QStringLiteral("[Network]"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral(
                 "[Network] 127.0.0.2\\x1b]0;owned\\x07\\x0afake line connection error: ")),
             qPrintable(lines[0]));
    for (const QChar c : lines[0]) QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f);
}

void TestAgentLink::unusableRequests_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("GET data that is not an object")
        << ""
        << "GET" << QByteArray("[1, 2]") << "Invalid request data";
    QTest::newRow("POST text that is not UTF-8")
        << ""
        << "POST" << QByteArray() << "[json.exception.type_error.316]";
    QTest::newRow("token with a line break")
        << "pw\r\nX-Admin: 1"
        << "GET" << QByteArray() << "Invalid header X-Auth-Token";
}

void TestAgentLink::unusableRequests() {
    QFETCH(QString, token);
    QFETCH(QString, method);
    QFETCH(QByteArray, data);
    QFETCH(QString, errorStart);

    ClientConnection client(bc::test::transport(token), agent_->qhost(), agent_->port());
    const Json sent = data.isEmpty() && method == "POST" ? Json{{"name", "caf\xC3"}} : parse(data);
    ConsoleCapture console;

    const Json reply = client.api_call("/api/files/write", method, sent);

    QCOMPARE(bc::field(reply, "success", true), false);
    QVERIFY2(error_of(reply).startsWith(errorStart), qPrintable(error_of(reply)));
    QCOMPARE(agent_->request_count(), size_t(0));
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

void TestAgentLink::transportFailures_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<double>("minSeconds");
    QTest::addColumn<double>("maxSeconds");
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("nothing listens") << Peer::Refused << 5.0 << 0.0 << 2.0 << "Connection refused";
    QTest::newRow("closed without a reply")
        << Peer::SilentClose << 5.0 << 0.0 << 2.0 << "Connection lost";
    QTest::newRow("connect hangs (unreachable)")
        << Peer::Unresponsive << 0.5 << 0.45 << 2.0 << "Connection timed out: could not connect";
    QTest::newRow("agent slower than the time-out")
        << Peer::SlowAgent << 0.5 << 0.45 << 2.0 << "Connection timed out: no data";
    QTest::newRow("dropped mid-body")
        << Peer::DroppedMidBody << 5.0 << 0.0 << 2.0 << "Connection lost";
    QTest::newRow("dropped after the headers")
        << Peer::DroppedBeforeBody << 5.0 << 0.0 << 2.0 << "Connection lost";
    QTest::newRow("stalled mid-body")
        << Peer::StalledMidBody << 0.5 << 0.45 << 2.0 << "Connection timed out: no data";
    // Never quiet for the time-out, never done: the whole call is bounded too.
    QTest::newRow("trickling a byte at a time")
        << Peer::Trickling << 1.0 << 0.9 << 3.0 << "Connection timed out: 127.0.0.2:";
}

void TestAgentLink::transportFailures() {
    QFETCH(Peer, peer);
    QFETCH(double, timeout);
    QFETCH(double, minSeconds);
    QFETCH(double, maxSeconds);
    QFETCH(QString, errorStart);

    const std::string body = Json{{"success", true}, {"padding", std::string(200, 'x')}}.dump();
    std::unique_ptr<bc::test::SilentPort> silent;
    std::unique_ptr<bc::test::UnresponsivePort> unresponsive;
    QString host = agent_->qhost();
    int port = agent_->port();
    switch (peer) {
        case Peer::Refused:
            host = "127.0.0.3";
            port = bc::test::closed_port("127.0.0.3");
            break;
        case Peer::SilentClose:
            silent = std::make_unique<bc::test::SilentPort>("127.0.0.3");
            host = "127.0.0.3";
            port = silent->port();
            break;
        case Peer::Unresponsive:
            unresponsive = std::make_unique<bc::test::UnresponsivePort>("127.0.0.4");
            host = "127.0.0.4";
            port = unresponsive->port();
            break;
        case Peer::SlowAgent:
            agent_->reply("GET", "/api/system/live",
                          AgentReply::json({{"success", true}}).after(3s));
            break;
        case Peer::DroppedMidBody:
            agent_->reply("GET", "/api/system/live",
                          AgentReply::text(body, "application/json").dropped_after(20));
            break;
        case Peer::DroppedBeforeBody:
            agent_->reply("GET", "/api/system/live",
                          AgentReply::text(body, "application/json").dropped_after(0));
            break;
        case Peer::StalledMidBody:
            agent_->reply("GET", "/api/system/live",
                          AgentReply::text(body, "application/json").stalled_after(20, 3s));
            break;
        case Peer::Trickling:
            agent_->reply("GET", "/api/system/live",
                          AgentReply::text(body, "application/json").trickled(400ms));
            break;
    }
    ClientConnection client(bc::test::transport(), host, port);
    ConsoleCapture console;
    QElapsedTimer timer;
    timer.start();

    const Json reply = client.api_call("/api/system/live", "GET", nullptr, timeout);

    const double elapsed = seconds(timer);
    QCOMPARE(bc::field(reply, "success", true), false);
    QVERIFY2(error_of(reply).startsWith(errorStart), qPrintable(error_of(reply)));
    QVERIFY(error_of(reply).contains("connection", Qt::CaseInsensitive));
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")),
             QStringList{network_line(host, reply)});
    QVERIFY2(elapsed >= minSeconds && elapsed <= maxSeconds, qPrintable(QString::number(elapsed)));
}

void TestAgentLink::ping_data() {
    QTest::addColumn<QByteArray>("answer");  // empty: nothing listens
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("hostname");

    const QString before = "127.0.0.2 (unreachable)";
    QTest::newRow("success with hostname")
        << QByteArray(R"({"success":true,"hostname":"lab-pc-07"})") << true << "lab-pc-07";
    QTest::newRow("success without hostname")
        << QByteArray(R"({"success":true})") << true << "Unknown";
    QTest::newRow("hostname not a text")
        << QByteArray(R"({"success":true,"hostname":42})") << true << "Unknown";
    QTest::newRow("success false keeps hostname")
        << QByteArray(R"({"success":false,"hostname":"other"})") << false << before;
    QTest::newRow("success missing") << QByteArray(R"({"hostname":"other"})") << false << before;
    QTest::newRow("success not a boolean")
        << QByteArray(R"({"success":"yes","hostname":"other"})") << false << before;
    QTest::newRow("not JSON") << QByteArray("<html></html>") << false << before;
    QTest::newRow("agent unreachable") << QByteArray() << false << before;
}

void TestAgentLink::ping() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, result);
    QFETCH(QString, hostname);

    const int port = answer.isEmpty() ? bc::test::closed_port("127.0.0.2") : agent_->port();
    if (!answer.isEmpty()) {
        agent_->reply("GET", "/api/ping",
                      AgentReply::text(answer.toStdString(), "application/json"));
    }
    ClientConnection client(bc::test::transport(), "127.0.0.2", port);
    client.set_hostname("127.0.0.2 (unreachable)");
    client.connected = !result;
    ConsoleCapture console;

    QCOMPARE(client.ping(), result);
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")).size(), answer.isEmpty() ? 1 : 0);
    QCOMPARE(client.connected.load(), result);
    QCOMPARE(client.hostname(), hostname);
    if (!answer.isEmpty()) {
        const auto log = agent_->requests("/api/ping");
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(log.front().target, std::string("/api/ping"));
        QCOMPARE(log.front().method, std::string("GET"));
    }
}

void TestAgentLink::connectionsReusedAcrossThreads() {
    constexpr int kThreads = 16;
    constexpr int kCallsPerThread = 25;
    FakeAgent agent("127.0.0.5");
    agent.reply("GET", "/api/system/live", AgentReply::json({{"success", true}, {"cpu", 3}}));
    auto client =
        std::make_shared<ClientConnection>(bc::test::transport(), agent.qhost(), agent.port());
    std::atomic<int> successes{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < kCallsPerThread; ++n) {
                if (bc::field(client->api_call("/api/system/live"), "success", false)) ++successes;
            }
        });
    }
    for (auto& t : threads) t.join();

    QCOMPARE(successes.load(), kThreads * kCallsPerThread);
    QCOMPARE(agent.request_count(), size_t(kThreads * kCallsPerThread));
    QVERIFY2(agent.connection_count() <= size_t(kThreads),
             qPrintable(QString::number(agent.connection_count())));
    const size_t idle = client->transport()->_get_session().idle_count(agent.key());
    QVERIFY(idle >= 1 && idle <= size_t(kThreads));
    QCOMPARE(client->transport()->session_creations(), 1);
}

void TestAgentLink::agentRestartedOnSamePort() {
    // The pooled connection to an agent that restarted is dead: the next
    // call must notice and connect again instead of failing.
    const auto transport = bc::test::transport();
    int port = 0;
    {
        FakeAgent first("127.0.0.6");
        port = first.port();
        ClientConnection client(transport, first.qhost(), port);
        QVERIFY(client.ping());
    }
    FakeAgent second("127.0.0.6", port);
    second.set_hostname("restarted");
    ClientConnection client(transport, second.qhost(), port);
    ConsoleCapture console;

    QVERIFY(client.ping());
    QCOMPARE(client.hostname(), QStringLiteral("restarted"));
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

void TestAgentLink::poolLimits() {
    using bc::net::HttpPool;
    HttpPool pool;

    // At most 100 idle sessions per host; borrowing is last in, first out.
    {
        std::vector<HttpPool::Lease> leases;
        for (int i = 0; i < 120; ++i) leases.push_back(pool.acquire("127.0.0.9:1"));
        QCOMPARE(pool.idle_count("127.0.0.9:1"), size_t(0));
    }
    QCOMPARE(pool.idle_count("127.0.0.9:1"), HttpPool::kMaxIdlePerHost);
    {
        std::optional<HttpPool::Lease> first(pool.acquire("127.0.0.9:1"));
        std::optional<HttpPool::Lease> second(pool.acquire("127.0.0.9:1"));
        const bc::net::CurlSession* returned_last = &second->session();
        first.reset();
        second.reset();
        HttpPool::Lease next = pool.acquire("127.0.0.9:1");
        QCOMPARE(&next.session(), returned_last);
    }

    // Pools for at most 20 hosts; the least recently used one goes first.
    HttpPool hosts;
    for (int i = 0; i < 20; ++i) static_cast<void>(hosts.acquire("h" + std::to_string(i)));
    QCOMPARE(hosts.host_count(), size_t(20));
    static_cast<void>(hosts.acquire("h0"));  // h0 is now the most recently used
    static_cast<void>(hosts.acquire("h20"));
    QCOMPARE(hosts.host_count(), HttpPool::kMaxHosts);
    QCOMPARE(hosts.idle_count("h0"), size_t(1));
    QCOMPARE(hosts.idle_count("h1"), size_t(0));
    QCOMPARE(hosts.idle_count("h20"), size_t(1));
}

void TestAgentLink::poolRoomGrowsWithTheRoster() {
    using bc::net::HttpPool;
    // Asked for room, a pool keeps more than 20 hosts, and never fewer.
    HttpPool pool;
    pool.make_room_for(30);
    pool.make_room_for(10);
    QCOMPARE(pool.host_limit(), size_t(30));
    for (int i = 0; i < 31; ++i) static_cast<void>(pool.acquire("h" + std::to_string(i)));
    QCOMPARE(pool.host_count(), size_t(30));
    QCOMPARE(pool.idle_count("h0"), size_t(0));
    QCOMPARE(pool.idle_count("h1"), size_t(1));

    // A roster of 25 agents, asked round after round: one connection each,
    // where pools for 20 hosts would open a new one for every request.
    constexpr int kAgents = 25;
    const auto transport = bc::test::transport();
    std::vector<std::unique_ptr<FakeAgent>> agents;
    bc::Roster roster;
    for (int i = 0; i < kAgents; ++i) {
        agents.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(30 + i)));
        QVERIFY(roster.insert(std::make_shared<ClientConnection>(transport, agents.back()->qhost(),
                                                                 agents.back()->port())));
    }
    QVERIFY(transport->_get_session().host_limit() >= size_t(kAgents));
    for (int round = 0; round < 3; ++round)
        for (const bc::ClientPtr& client : roster.snapshot()) QVERIFY(client->ping());
    for (const auto& agent : agents) {
        QCOMPARE(agent->request_count(), size_t(3));
        QCOMPARE(agent->connection_count(), size_t(1));
    }
}

void TestAgentLink::directStatusAndHeaders_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");

    QTest::newRow("200 with token") << 200 << QByteArray("\x89PNG\r\n\x1a\n\0binary", 15) << "pw";
    QTest::newRow("404 without token") << 404 << QByteArray(R"({"success":false})") << "";
    QTest::newRow("500 empty body") << 500 << QByteArray() << "pw";
}

void TestAgentLink::directStatusAndHeaders() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);

    agent_->reply("GET", "/api/screen/capture",
                  AgentReply::text(body.toStdString(), "image/png", status)
                      .with_header("X-Capture-Size", "1920x1080"));
    ClientConnection client(bc::test::transport(token), agent_->qhost(), agent_->port());
    ConsoleCapture console;

    const DirectResponse res =
        bc::net::direct_request(DirectRequest::to(client, "/api/screen/capture?quality=70"));

    QVERIFY2(res.ok(), res.error.c_str());
    QCOMPARE(res.status, status);
    QCOMPARE(res.header("x-capture-size"), std::string("1920x1080"));
    QCOMPARE(res.header("Content-Type"), std::string("image/png"));
    QCOMPARE(res.header("X-Absent"), std::string());
    QCOMPARE(QByteArray::fromStdString(res.body), body);
    const auto log = agent_->requests("/api/screen/capture");
    QCOMPARE(log.size(), size_t(1));
    QCOMPARE(log.front().param("quality"), std::string("70"));
    QCOMPARE(log.front().has_header("X-Auth-Token"), !token.isEmpty());
    if (!token.isEmpty()) QCOMPARE(log.front().header("X-Auth-Token"), token.toStdString());
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

void TestAgentLink::directStreamedBody() {
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
    agent_->reply("GET", "/api/files/download",
                  AgentReply::text(content, "application/octet-stream"));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());

    DirectRequest req = DirectRequest::to(client, "/api/files/download?path=%2Fdata.bin");
    req.stall_timeout = 30;
    std::string received;
    std::vector<size_t> chunks;
    int heads = 0;
    int status_at_head = 0;
    bool chunk_before_head = false;
    req.on_head = [&](const DirectResponse& head) {
        ++heads;
        status_at_head = head.status;
        return head.status == 200;
    };
    req.sink = [&](std::string_view chunk) {
        if (heads == 0) chunk_before_head = true;
        chunks.push_back(chunk.size());
        received.append(chunk);
        return true;
    };

    const DirectResponse res = bc::net::direct_request(req);

    QVERIFY2(res.ok(), res.error.c_str());
    QCOMPARE(res.status, 200);
    QVERIFY(res.body.empty());
    QCOMPARE(heads, 1);
    QCOMPARE(status_at_head, 200);
    QVERIFY(!chunk_before_head);
    QVERIFY(received == content);
    QVERIFY(chunks.size() >= content.size() / DirectRequest::kChunkSize);
    QVERIFY(*std::max_element(chunks.begin(), chunks.end()) <= size_t(DirectRequest::kChunkSize));
}

void TestAgentLink::directReceiverAborts() {
    agent_->reply("GET", "/api/files/download",
                  AgentReply::text(std::string(50000, 'z'), "application/octet-stream"));
    agent_->reply("GET", "/api/dns/download",
                  AgentReply::json({{"success", false}, {"error", "no log"}}, 404));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());

    DirectRequest by_sink = DirectRequest::to(client, "/api/files/download");
    int chunks = 0;
    by_sink.sink = [&](std::string_view) { return ++chunks < 2; };
    const DirectResponse a = bc::net::direct_request(by_sink);
    QVERIFY(a.aborted);
    QVERIFY(!a.ok());
    QVERIFY(!QString::fromStdString(a.error).contains("connection", Qt::CaseInsensitive));
    QCOMPARE(a.status, 200);
    QCOMPARE(chunks, 2);

    DirectRequest by_head = DirectRequest::to(client, "/api/dns/download");
    bool wrote = false;
    by_head.on_head = [](const DirectResponse& head) { return head.status == 200; };
    by_head.sink = [&](std::string_view) { return wrote = true; };
    const DirectResponse b = bc::net::direct_request(by_head);
    QVERIFY(b.aborted);
    QCOMPARE(b.status, 404);
    QVERIFY(!wrote);
}

void TestAgentLink::directPostOnOwnConnection() {
    agent_->on("POST", "/api/test/start", [](const LoggedRequest& r) {
        const std::string content = r.parts.empty() ? r.body : r.parts.front().content;
        return AgentReply::json({{"success", true}, {"got", content}});
    });
    ClientConnection client(bc::test::transport("pw"), agent_->qhost(), agent_->port());
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\n"
        "hello\r\n--XyZ--\r\n";

    for (int i = 0; i < 2; ++i) {
        DirectRequest req = DirectRequest::to(client, "/api/test/start");
        req.method = DirectRequest::Method::Post;
        req.body = multipart;
        req.content_type = "multipart/form-data; boundary=XyZ";
        const DirectResponse res = bc::net::direct_request(req);
        QVERIFY2(res.ok(), res.error.c_str());
        QCOMPARE(res.status, 200);
        QCOMPARE(Json::parse(res.body).value("got", ""), std::string("hello"));
    }
    DirectRequest empty = DirectRequest::to(client, "/api/test/start");
    empty.method = DirectRequest::Method::Post;
    QVERIFY(bc::net::direct_request(empty).ok());

    const auto log = agent_->requests("/api/test/start");
    QCOMPARE(log.size(), size_t(3));
    QCOMPARE(agent_->connection_count(), size_t(3));  // each on a connection of its own
    QCOMPARE(log[0].parts.size(), size_t(1));
    QCOMPARE(log[0].parts.front().name, std::string("file"));
    QCOMPARE(log[0].parts.front().filename, std::string("a.txt"));
    QCOMPARE(log[0].header("Content-Type"), std::string("multipart/form-data; boundary=XyZ"));
    QVERIFY(!log[0].has_header("Expect"));
    QCOMPARE(log[0].header("X-Auth-Token"), std::string("pw"));
    QVERIFY(log[2].body.empty() && !log[2].has_header("Content-Type"));
}

void TestAgentLink::directFailures_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<double>("minSeconds");
    QTest::addColumn<double>("maxSeconds");

    QTest::newRow("nothing listens") << Peer::Refused << 0.0 << 2.0;
    QTest::newRow("dropped mid-body") << Peer::DroppedMidBody << 0.0 << 2.0;
    QTest::newRow("stalled mid-body") << Peer::StalledMidBody << 0.45 << 2.0;
    QTest::newRow("agent slower than the stall time-out") << Peer::SlowAgent << 0.45 << 2.0;
}

void TestAgentLink::directFailures() {
    QFETCH(Peer, peer);
    QFETCH(double, minSeconds);
    QFETCH(double, maxSeconds);

    const std::string content(30000, 'q');
    int port = agent_->port();
    if (peer == Peer::Refused) port = bc::test::closed_port("127.0.0.2");
    if (peer == Peer::DroppedMidBody) {
        agent_->reply("GET", "/api/files/download",
                      AgentReply::text(content, "application/octet-stream").dropped_after(10000));
    } else if (peer == Peer::StalledMidBody) {
        agent_->reply(
            "GET", "/api/files/download",
            AgentReply::text(content, "application/octet-stream").stalled_after(10000, 3s));
    } else if (peer == Peer::SlowAgent) {
        agent_->reply("GET", "/api/files/download",
                      AgentReply::text(content, "application/octet-stream").after(3s));
    }
    ClientConnection client(bc::test::transport(), "127.0.0.2", port);
    DirectRequest req = DirectRequest::to(client, "/api/files/download");
    req.stall_timeout = 0.5;
    size_t streamed = 0;
    req.sink = [&](std::string_view chunk) {
        streamed += chunk.size();
        return true;
    };
    ConsoleCapture console;
    QElapsedTimer timer;
    timer.start();

    const DirectResponse res = bc::net::direct_request(req);

    const double elapsed = seconds(timer);
    QVERIFY(!res.ok());
    QVERIFY(!res.aborted);
    QCOMPARE(res.status, 0);
    QVERIFY2(QString::fromStdString(res.error).contains("connection", Qt::CaseInsensitive),
             res.error.c_str());
    QVERIFY(streamed < content.size());
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")),
             QStringList());  // direct requests report their own failures
    QVERIFY2(elapsed >= minSeconds && elapsed <= maxSeconds, qPrintable(QString::number(elapsed)));
}

// A direct request's body kept in memory is cut off at its cap: the first
// max_reply_bytes bytes stay, with the status, and the request fails as
// too large without waiting for the rest.
void TestAgentLink::directBodyCap_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("tooLarge");

    constexpr int kCap = 20000;
    QTest::newRow("under the cap") << kCap - 1 << false;
    QTest::newRow("exactly the cap") << kCap << false;
    QTest::newRow("one byte over") << kCap + 1 << true;
    QTest::newRow("far over, many chunks") << 50 * kCap << true;
}

void TestAgentLink::directBodyCap() {
    QFETCH(int, size);
    QFETCH(bool, tooLarge);

    constexpr std::size_t kCap = 20000;
    std::string content(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    agent_->reply("GET", "/api/test/result", AgentReply::text(content, "application/json"));
    ClientConnection client(bc::test::transport(), agent_->qhost(), agent_->port());
    DirectRequest req = DirectRequest::to(client, "/api/test/result");
    req.max_reply_bytes = kCap;
    ConsoleCapture console;

    const DirectResponse res = bc::net::direct_request(req);

    QCOMPARE(res.too_large, tooLarge);
    QCOMPARE(res.ok(), !tooLarge);
    QCOMPARE(res.status, 200);
    QVERIFY(res.body == content.substr(0, kCap));
    if (tooLarge) {
        QCOMPARE(res.error, "Reply is larger than " + std::to_string(kCap) + " bytes");
        QVERIFY(!res.aborted);
    }
    QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
}

// The transport alone adds "X-Auth-Token": on every road a request to a
// client takes, exactly when it was made with a password, and never on the
// scan's ping of an address that is not a client yet.
void TestAgentLink::tokenOnEveryRoad_data() {
    QTest::addColumn<Road>("road");
    QTest::addColumn<QString>("password");

    const std::pair<const char*, Road> roads[] = {
        {"pooled GET", Road::PooledGet},   {"pooled POST", Road::PooledPost},
        {"streamed body", Road::Streamed}, {"async GET", Road::Async},
        {"direct request", Road::Direct},  {"direct JSON request", Road::DirectJson},
        {"scan's ping", Road::ScanPing}};
    for (const auto& [name, road] : roads) {
        QTest::addRow("%s, password", name) << road << QStringLiteral("pa ss:wörd");
        QTest::addRow("%s, none", name) << road << QString();
    }
}

void TestAgentLink::tokenOnEveryRoad() {
    QFETCH(Road, road);
    QFETCH(QString, password);

    agent_->reply("GET", "/api/system/info", AgentReply::json({{"success", true}}));
    agent_->reply("POST", "/api/files/write", AgentReply::json({{"success", true}}));
    agent_->reply("GET", "/api/ping", AgentReply::json({{"success", true}, {"hostname", "pc"}}));
    auto client = std::make_shared<const ClientConnection>(bc::test::transport(password),
                                                           agent_->qhost(), agent_->port());
    bool answered = false;
    std::string path = "/api/system/info";
    switch (road) {
        case Road::PooledGet:
            answered = bc::field(client->api_call("/api/system/info"), "success", false);
            break;
        case Road::PooledPost:
            path = "/api/files/write";
            answered = bc::field(client->api_call("/api/files/write", "POST", {{"path", "/a"}}),
                                 "success", false);
            break;
        case Road::Streamed: {
            path = "/api/files/write";
            TextBody body(R"({"path":"/a","content":""})");
            answered =
                bc::field(client->api_call_streamed("/api/files/write", body), "success", false);
            break;
        }
        case Road::Async: {
            auto reply = std::make_shared<std::promise<Json>>();
            std::future<Json> got = reply->get_future();
            ClientConnection::api_get_async(client, "/api/system/info", 5.0, 1000,
                                            [reply](Json r) { reply->set_value(std::move(r)); });
            answered = bc::field(got.get(), "success", false);
            break;
        }
        case Road::Direct:
            answered =
                bc::net::direct_request(DirectRequest::to(*client, "/api/system/info")).status ==
                200;
            break;
        case Road::DirectJson:
            answered = bc::net::direct_json(DirectRequest::to(*client, "/api/system/info"), 1000)
                           .succeeded();
            break;
        case Road::ScanPing: {
            path = "/api/ping";
            bc::net::ScanOptions options;
            options.port = agent_->port();
            answered = bc::net::probe(client->transport(), agent_->qhost(), options).has_value();
            break;
        }
    }

    QVERIFY(answered);
    const auto log = agent_->requests(path);
    QCOMPARE(log.size(), size_t(1));
    const bool with_token = !password.isEmpty() && road != Road::ScanPing;
    QCOMPARE(log.front().has_header("X-Auth-Token"), with_token);
    if (with_token) QCOMPARE(QString::fromStdString(log.front().header("X-Auth-Token")), password);
}

BC_TEST_GUILESS_MAIN(TestAgentLink)
#include "test_agent_link.moc"
