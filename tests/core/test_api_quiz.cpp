// The tests' agent API against a fake agent on loopback: the start, result
// and leaderboard requests as sent, their replies as read, the shapes our
// agent shares, and the cut-offs a hostile agent meets.

#include <QtTest>
#include <atomic>
#include <thread>

#include "api/quiz.h"
#include "fake_agent.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "socket_guard.h"
#include "test_ports.h"

using bc::ClientConnection;
using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
namespace tests_api = bc::api::quiz;

namespace {

QString js(const Json& j) { return QString::fromStdString(j.dump()); }

const Json kTest = Json::parse(R"({
  "id": "ab12cd34", "name": "Fractions", "duration_seconds": 600,
  "questions": [{"id": 1, "text": "1/2 + 1/4?", "options": ["3/4", "2/6", "1", "1/8"],
                 "correct": 0}],
  "created": "2024-05-01 09:30", "extra": "kept"
})");

}  // namespace

class TestApiTests : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // The start: the record whole as its body, the token, the status.
    void start_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("shown");
        QTest::newRow("200") << 200 << QByteArray(R"({"success": true})") << true
                             << R"({"success": true})";
        QTest::newRow("500 with an error")
            << 500 << QByteArray(R"({"success": false})") << false << R"({"success": false})";
        QTest::newRow("200 without a body") << 200 << QByteArray() << true << "";
        QTest::newRow("long body cut to 100 characters")
            << 200 << QByteArray(250, 'x') << true << QString(100, 'x');
        QTest::newRow("control characters made visible")
            << 403 << QByteArray("no\x1b[2Jway\n") << false << "no\\x1b[2Jway\\x0a";
        QTest::newRow("non-ASCII counted as characters")
            << 200 << QString(120, QChar(0x00e9)).toUtf8() << true << QString(100, QChar(0x00e9));
    }
    void start() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reached);
        QFETCH(QString, shown);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/test/start",
                    AgentReply::text(body.toStdString(), "application/json", status));
        const ClientConnection client(bc::test::transport(QStringLiteral("class pw")),
                                      agent.qhost(), agent.port());
        const tests_api::StartOutcome outcome = tests_api::start(client, {kTest});

        QVERIFY2(!outcome.failed(), qPrintable(outcome.error));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.reached(), reached);
        QCOMPARE(outcome.shown_body, shown);
        const auto sent = agent.requests("/api/test/start");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(js(sent[0].json()), js(kTest));
        QCOMPARE(sent[0].header("X-Auth-Token"), std::string("class pw"));
        QCOMPARE(sent[0].header("Content-Type"), std::string("application/json"));
        QCOMPARE(tests_api::start_url(client),
                 QStringLiteral("http://127.0.0.2:%1/api/test/start").arg(agent.port()));
    }

    void start_transport_failure() {
        const ClientConnection client(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                      bc::test::closed_port("127.0.0.3"));
        const tests_api::StartOutcome outcome = tests_api::start(client, {kTest});
        QVERIFY(outcome.failed());
        QVERIFY(!outcome.reached());
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Connection refused")),
                 qPrintable(outcome.error));
    }

    // A huge start reply is not waited for: the agent's connection is
    // dropped after the first bytes, and the status still counts.
    void start_reply_is_not_read_whole() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/test/start",
                    AgentReply::text(std::string(8 * 1024 * 1024, 'y'), "text/plain")
                        .stalled_after(64 * 1024, std::chrono::milliseconds(20000)));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const tests_api::StartOutcome outcome = tests_api::start(client, {kTest}, 10.0);
        QVERIFY2(!outcome.failed(), qPrintable(outcome.error));
        QVERIFY(outcome.reached());
        QCOMPARE(outcome.shown_body, QString(100, 'y'));
    }

    void result_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");   // empty: read
        QTest::addColumn<QString>("result");  // empty: none
        const QByteArray record = R"({"student_name": "Ada", "score": 3, "total": 4})";
        QTest::newRow("a result") << 200
                                  << QByteArray(R"({"success": true, "result": )") + record + "}"
                                  << "" << QString::fromUtf8(Json::parse(record).dump());
        QTest::newRow("not yet: empty result")
            << 200 << QByteArray(R"({"success": true, "result": {}})") << ""
            << "";
        QTest::newRow("no result field") << 200 << QByteArray(R"({"success": true})") << ""
                                         << "";
        QTest::newRow("result not an object")
            << 200 << QByteArray(R"({"success": true, "result": [1]})") << ""
            << "";
        QTest::newRow("success false")
            << 200 << QByteArray(R"({"success": false, "result": {"score": 1}})") << ""
            << "";
        QTest::newRow("success as text")
            << 200 << QByteArray(R"({"success": "true", "result": {"score": 1}})") << ""
            << "";
        QTest::newRow("other status not read")
            << 404 << QByteArray(R"({"success": true, "result": {"score": 1}})") << ""
            << "";
        QTest::newRow("other status, html") << 500 << QByteArray("<html>") << ""
                                            << "";
        QTest::newRow("200 html") << 200 << QByteArray("<html>") << "parse"
                                  << "";
        QTest::newRow("200 array") << 200 << QByteArray("[1]") << "Reply is not a JSON object"
                                   << "";
        QTest::newRow("200 nested too deep")
            << 200 << QByteArray(200, '[') + QByteArray(200, ']') << "nested too deep"
            << "";
    }
    void result_replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, result);
        // The reader on its own, and the call over a socket.
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", "/api/test/result",
                    AgentReply::text(body.toStdString(), "application/json", status));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const auto read = tests_api::read_result_reply(status, body.toStdString());
        const auto fetched = tests_api::fetch_result(client);
        QCOMPARE(agent.requests("/api/test/result").back().target, std::string("/api/test/result"));
        for (const auto* outcome : {&read, &fetched}) {
            QCOMPARE(outcome->ok(), error.isEmpty());
            if (!error.isEmpty()) {
                QVERIFY2(outcome->error().contains(error, Qt::CaseInsensitive),
                         qPrintable(outcome->error()));
                continue;
            }
            QCOMPARE(outcome->value().has_value(), !result.isEmpty());
            if (outcome->value()) QCOMPARE(js(*outcome->value()), result);
        }
    }

    void result_transport_and_size_failures() {
        const ClientConnection refused(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                       bc::test::closed_port("127.0.0.3"));
        const auto failed = tests_api::fetch_result(refused);
        QVERIFY(!failed);
        QVERIFY2(failed.error().startsWith(QStringLiteral("Connection refused")),
                 qPrintable(failed.error()));

        // A result too large to be a student's is refused, not stored.
        FakeAgent agent("127.0.0.2");
        const std::string padding(tests_api::kMaxResultReplyBytes, 'p');
        agent.reply("GET", "/api/test/result",
                    AgentReply::json({{"success", true}, {"result", {{"pad", padding}}}}));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const auto huge = tests_api::fetch_result(client);
        QVERIFY(!huge);
        QCOMPARE(huge.error(), QStringLiteral("Reply is larger than 1048576 bytes"));
    }

    // A poller that is told to stop does not wait out a connect that hangs.
    void result_request_can_be_cancelled() {
        bc::test::UnresponsivePort port("127.0.0.3");
        const ClientConnection client(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                      port.port());
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        const auto outcome = tests_api::fetch_result(client, 60.0, &cancel);
        canceller.join();
        QVERIFY(!outcome);
        QCOMPARE(outcome.error(),
                 QStringLiteral("Request to 127.0.0.3:%1 cancelled").arg(port.port()));
    }

    void leaderboard_push() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/test/leaderboard", AgentReply::json({{"success", true}}));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const std::vector<Json> top = {Json{{"student_name", "Ada"}, {"score", 4}},
                                       Json{{"student_name", "Bo"}, {"score", 2}}};
        QVERIFY(tests_api::push_leaderboard(client, {top, "Fractions"}).ok());
        const auto sent = agent.requests("/api/test/leaderboard");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(js(sent[0].json()), js(Json{{"leaderboard", top}, {"test_name", "Fractions"}}));

        agent.reply("POST", "/api/test/leaderboard", AgentReply::json({{"success", false}}, 500));
        QCOMPARE(tests_api::push_leaderboard(client, {top, "Fractions"}).error(),
                 QStringLiteral("HTTP 500"));
        const ClientConnection refused(bc::test::transport(), QStringLiteral("127.0.0.3"),
                                       bc::test::closed_port("127.0.0.3"));
        QVERIFY(!tests_api::push_leaderboard(refused, {top, "Fractions"}));
    }

    // The shapes our agent builds its replies with and reads requests into.
    void shared_shapes() {
        const tests_api::ResultReply reply{true, Json{{"score", 2}}};
        QCOMPARE(js(reply.to_json()), QStringLiteral(R"({"success":true,"result":{"score":2}})"));
        const auto back = tests_api::ResultReply::from_json(reply.to_json());
        QVERIFY(back.success);
        QCOMPARE(js(back.result), QStringLiteral(R"({"score":2})"));
        const auto broken = tests_api::ResultReply::from_json(Json{{"success", 1}, {"result", 7}});
        QVERIFY(!broken.success);
        QCOMPARE(js(broken.result), QStringLiteral("{}"));
        QCOMPARE(js(tests_api::ResultReply::from_json(Json::array()).to_json()),
                 QStringLiteral(R"({"success":false,"result":{}})"));

        const auto start = tests_api::StartRequest::from_json(kTest);
        QCOMPARE(js(start.to_json()), js(kTest));
        QCOMPARE(start.record().name, std::string("Fractions"));
        QCOMPARE(start.record().questions.at(0).options.at(2), std::string("1"));
        QCOMPARE(js(tests_api::StartRequest::from_json(Json(5)).to_json()), QStringLiteral("{}"));

        const auto board = tests_api::LeaderboardRequest::from_json(
            Json{{"leaderboard", Json::array({Json{{"score", 1}}, 3, "x"})}, {"test_name", "T"}});
        QCOMPARE(board.leaderboard.size(), 1u);
        QCOMPARE(board.test_name, std::string("T"));
        QCOMPARE(js(board.to_json()),
                 QStringLiteral(R"({"leaderboard":[{"score":1}],"test_name":"T"})"));
        const auto empty = tests_api::LeaderboardRequest::from_json(Json{{"test_name", 4}});
        QVERIFY(empty.leaderboard.empty());
        QVERIFY(empty.test_name.empty());
    }
};

BC_TEST_GUILESS_MAIN(TestApiTests)
#include "test_api_quiz.moc"
