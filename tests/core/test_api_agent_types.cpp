// The request and reply types that the console and our agent share, from
// the agent's side: the strict readers of the request bodies it must refuse
// when a field is missing or of the wrong type, and the replies it builds,
// read back by the console's tolerant readers.

#include <QtTest>
#include <functional>

#include "protocol/apps.h"
#include "protocol/control.h"
#include "protocol/dns.h"
#include "protocol/files.h"
#include "protocol/quiz.h"
#include "protocol/quiz_records.h"
#include "protocol/request.h"
#include "protocol/screen.h"
#include "protocol/terminal.h"
#include "protocol/usb.h"
#include "protocol/vnc.h"

using bc::Json;
namespace api = bc::protocol;

namespace {

QString dumped(const Json& j) { return QString::fromStdString(j.dump()); }

const char* const kTest = R"({"id": "ab12cd34", "name": "Maths", "duration_seconds": 600,
  "questions": [{"id": 1, "text": "2+2?", "options": ["3", "4", "5", "6"], "correct": 1},
                {"text": "3*3?", "options": ["9", "6"]}],
  "created": "2024-05-01 10:00"})";

// kTest with one change made by `change`.
QByteArray test_with(const std::function<void(Json&)>& change) {
    Json t = Json::parse(kTest);
    change(t);
    return QByteArray::fromStdString(t.dump());
}

// The error of reading `body` as the request of `which`; "" when it is read.
QString strict_error(const QString& which, const Json& body) {
    if (which == QLatin1String("openurl"))
        return api::control::OpenUrlRequest::from_json_strict(body).error();
    if (which == QLatin1String("vnc"))
        return api::vnc::StartRequest::from_json_strict(body).error();
    if (which == QLatin1String("receive"))
        return api::screen::ReceiveRequest::from_json_strict(body).error();
    if (which == QLatin1String("leaderboard"))
        return api::quiz::LeaderboardRequest::from_json_strict(body).error();
    if (which == QLatin1String("test"))
        return api::quiz::TestRecord::from_json_strict(body).error();
    return QStringLiteral("unknown reader");
}

QByteArray objects(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(Json{{"score", i}});
    return QByteArray::fromStdString(Json{{"leaderboard", list}}.dump());
}

}  // namespace

class TestApiAgentTypes : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void strict_requests_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");  // "" when the request is read
        const QString not_object = QStringLiteral("The request must be a JSON object, not array");

        QTest::newRow("openurl") << "openurl" << QByteArray(R"({"url": "example.org"})") << "";
        QTest::newRow("openurl, url missing")
            << "openurl" << QByteArray("{}") << "Missing field \"url\"";
        QTest::newRow("openurl, url null")
            << "openurl" << QByteArray(R"({"url": null})") << "Missing field \"url\"";
        QTest::newRow("openurl, url a number")
            << "openurl" << QByteArray(R"({"url": 7})") << "Field \"url\" must be text, not number";
        QTest::newRow("openurl, an array") << "openurl" << QByteArray(R"(["x"])") << not_object;

        QTest::newRow("vnc") << "vnc" << QByteArray(R"({"password": "pw"})") << "";
        // The console's own reader takes this as an empty password; the agent refuses it.
        QTest::newRow("vnc, password a number") << "vnc" << QByteArray(R"({"password": 5})")
                                                << "Field \"password\" must be text, not number";
        QTest::newRow("vnc, password missing")
            << "vnc" << QByteArray("{}") << "Missing field \"password\"";

        QTest::newRow("receive, start")
            << "receive"
            << QByteArray(
                   "{\"broadcast_url\": \"http://10.0.0.5:5697/frame\", \"action\": \"start\"}")
            << "";
        QTest::newRow("receive, stop") << "receive" << QByteArray(R"({"action": "stop"})") << "";
        QTest::newRow("receive, stop ignores the address")
            << "receive" << QByteArray(R"({"action": "stop", "broadcast_url": 5})") << "";
        QTest::newRow("receive, start without address")
            << "receive" << QByteArray(R"({"action": "start"})")
            << "Missing field \"broadcast_url\"";
        QTest::newRow("receive, address a number")
            << "receive" << QByteArray(R"({"action": "start", "broadcast_url": 3})")
            << "Field \"broadcast_url\" must be text, not number";
        QTest::newRow("receive, other action") << "receive" << QByteArray(R"({"action": "pause"})")
                                               << "\"action\" must be \"start\" or \"stop\"";
        QTest::newRow("receive, action upper case")
            << "receive" << QByteArray(R"({"action": "STOP"})")
            << "\"action\" must be \"start\" or \"stop\"";
        QTest::newRow("receive, action not text") << "receive" << QByteArray(R"({"action": true})")
                                                  << "Field \"action\" must be text, not boolean";
        QTest::newRow("receive, nothing")
            << "receive" << QByteArray("{}") << "Missing field \"action\"";

        QTest::newRow("leaderboard")
            << "leaderboard"
            << QByteArray(R"({"leaderboard": [{"student_name": "Ann"}, {}], "test_name": "T"})")
            << "";
        QTest::newRow("leaderboard, empty")
            << "leaderboard" << QByteArray(R"({"leaderboard": []})") << "";
        QTest::newRow("leaderboard, 100 entries") << "leaderboard" << objects(100) << "";
        QTest::newRow("leaderboard, 101 entries")
            << "leaderboard" << objects(101) << "The leaderboard has more than 100 entries";
        QTest::newRow("leaderboard, not an array")
            << "leaderboard" << QByteArray(R"({"leaderboard": "x"})")
            << "Field \"leaderboard\" must be an array";
        QTest::newRow("leaderboard, missing")
            << "leaderboard" << QByteArray("{}") << "Field \"leaderboard\" must be an array";
        QTest::newRow("leaderboard, an entry not an object")
            << "leaderboard" << QByteArray(R"({"leaderboard": [{}, 1]})")
            << "Every leaderboard entry must be an object";
        QTest::newRow("leaderboard, name a number")
            << "leaderboard" << QByteArray(R"({"leaderboard": [], "test_name": 3})")
            << "Field \"test_name\" must be text, not number";

        QTest::newRow("test") << "test" << QByteArray(kTest) << "";
        QTest::newRow("test, an array") << "test" << QByteArray("[1]") << not_object;
        QTest::newRow("test, id missing")
            << "test" << test_with([](Json& t) { t.erase("id"); }) << "Missing field \"id\"";
        QTest::newRow("test, id a number") << "test" << test_with([](Json& t) { t["id"] = 5; })
                                           << "Field \"id\" must be text, not number";
        QTest::newRow("test, name missing")
            << "test" << test_with([](Json& t) { t.erase("name"); }) << "";
        QTest::newRow("test, name too long")
            << "test" << test_with([](Json& t) { t["name"] = std::string(10001, 'n'); })
            << "Field \"name\" is too long";
        QTest::newRow("test, created an array")
            << "test" << test_with([](Json& t) { t["created"] = Json::array(); })
            << "Field \"created\" must be text, not array";
        QTest::newRow("test, duration as text")
            << "test" << test_with([](Json& t) { t["duration_seconds"] = "60"; }) << "";
        QTest::newRow("test, duration a fraction")
            << "test" << test_with([](Json& t) { t["duration_seconds"] = 6.5; })
            << "Field \"duration_seconds\" must be a whole number, not number";
        QTest::newRow("test, duration too large")
            << "test" << test_with([](Json& t) { t["duration_seconds"] = 1000000001; })
            << "Field \"duration_seconds\" must lie between -1000000000 and 1000000000";
        const QString questions =
            QStringLiteral("Field \"questions\" must be an array of at least one question");
        QTest::newRow("test, no questions")
            << "test" << test_with([](Json& t) { t.erase("questions"); }) << questions;
        QTest::newRow("test, empty questions")
            << "test" << test_with([](Json& t) { t["questions"] = Json::array(); }) << questions;
        QTest::newRow("test, questions an object")
            << "test" << test_with([](Json& t) { t["questions"] = Json::object(); }) << questions;
        QTest::newRow("test, 501 questions") << "test" << test_with([](Json& t) {
            const Json q = t["questions"][0];
            t["questions"] = Json::array();
            for (int i = 0; i < 501; ++i) t["questions"].push_back(q);
        }) << "A test has at most 500 questions";
        QTest::newRow("test, a question not an object")
            << "test" << test_with([](Json& t) { t["questions"][1] = "3*3?"; })
            << "Every question must be an object";
        QTest::newRow("test, question text missing")
            << "test" << test_with([](Json& t) { t["questions"][0].erase("text"); })
            << "Missing field \"text\"";
        QTest::newRow("test, question id as text")
            << "test" << test_with([](Json& t) { t["questions"][0]["id"] = "x"; })
            << "Field \"id\" must be a whole number, not string";
        const QString options = QStringLiteral("Every question needs 2 to 10 options");
        QTest::newRow("test, one option")
            << "test" << test_with([](Json& t) { t["questions"][0]["options"] = {"a"}; })
            << options;
        QTest::newRow("test, eleven options") << "test" << test_with([](Json& t) {
            t["questions"][0]["options"] = Json(std::vector<std::string>(11, "o"));
        }) << options;
        QTest::newRow("test, an option a number") << "test" << test_with([](Json& t) {
            t["questions"][0]["options"] = {"a", 3};
        }) << "Every option must be a text";
        QTest::newRow("test, an option too long") << "test" << test_with([](Json& t) {
            t["questions"][0]["options"] = {"a", std::string(10001, 'o')};
        }) << "Every option must be a text";
        QTest::newRow("test, correct out of range")
            << "test" << test_with([](Json& t) { t["questions"][0]["correct"] = 4; })
            << "Field \"correct\" must lie between 0 and 3";
        QTest::newRow("test, correct negative")
            << "test" << test_with([](Json& t) { t["questions"][1]["correct"] = -1; })
            << "Field \"correct\" must lie between 0 and 1";
    }
    void strict_requests() {
        QFETCH(QString, which);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QCOMPARE(strict_error(which, Json::parse(body.toStdString())), error);
    }

    // What the strict readers take is what was sent; the defaults are the agent's.
    void strict_request_values() {
        const auto url = api::control::OpenUrlRequest::from_json_strict(
            api::control::OpenUrlRequest{QStringLiteral("intranet/quiz?id=7&x=ü")}.to_json());
        QCOMPARE(url.value().url, QStringLiteral("intranet/quiz?id=7&x=ü"));
        const auto vnc = api::vnc::StartRequest::from_json_strict(
            api::vnc::StartRequest{QStringLiteral("s3cret pw")}.to_json());
        QCOMPARE(vnc.value().password, QStringLiteral("s3cret pw"));

        using api::screen::ReceiveRequest;
        const auto start = ReceiveRequest::from_json_strict(
            ReceiveRequest::start(QStringLiteral("http://h/f")).to_json());
        QCOMPARE(start.value().action, QStringLiteral("start"));
        QCOMPARE(start.value().broadcast_url, QStringLiteral("http://h/f"));
        const auto stop = ReceiveRequest::from_json_strict(
            Json{{"action", "stop"}, {"broadcast_url", "http://x"}});
        QCOMPARE(stop.value().action, QStringLiteral("stop"));
        QVERIFY(stop.value().broadcast_url.isEmpty());

        const std::vector<Json> top = {
            Json{{"student_name", "Ada"}, {"score", 4}, {"client_host", "10.0.0.7"}},
            Json::object()};
        const auto board = api::quiz::LeaderboardRequest::from_json_strict(
            api::quiz::LeaderboardRequest{top, "Fractions"}.to_json());
        QCOMPARE(board.value().test_name, std::string("Fractions"));
        QCOMPARE(dumped(Json(board.value().leaderboard)), dumped(Json(top)));  // whole, in order

        const auto test = api::quiz::TestRecord::from_json_strict(Json::parse(kTest));
        QVERIFY(test);
        QCOMPARE(test.value().id, std::string("ab12cd34"));
        QCOMPARE(test.value().duration_seconds, 600LL);
        QCOMPARE(test.value().questions.size(), 2u);
        QCOMPARE(test.value().questions[0].correct, 1LL);
        QCOMPARE(test.value().questions[1].id, 2LL);       // its position
        QCOMPARE(test.value().questions[1].correct, 0LL);  // the first option
        QCOMPARE(test.value().questions[1].options, (std::vector<std::string>{"9", "6"}));
        const auto text_duration = api::quiz::TestRecord::from_json_strict(
            Json::parse(test_with([](Json& t) { t["duration_seconds"] = "60"; }).toStdString()));
        QCOMPARE(text_duration.value().duration_seconds, 60LL);
    }

    // The replies as our agent builds them, byte for byte, and what the
    // console reads of them.
    void agent_replies() {
        QCOMPARE(dumped(api::message_reply("Folder created")),
                 QStringLiteral(R"({"success":true,"message":"Folder created"})"));

        api::files::WriteReply written;
        written.size = 2;
        QCOMPARE(dumped(written.to_json()),
                 QStringLiteral(R"({"success":true,"message":"File written","size":2})"));
        QCOMPARE(api::files::WriteReply::from_json(written.to_json()).size, 2LL);

        const api::terminal::TimedOutReply late{
            "The command did not finish within 2 s and was stopped", "a\n", "b\n"};
        QCOMPARE(
            dumped(late.to_json()),
            QStringLiteral(
                R"({"success":false,"error":"The command did not finish within 2 s and was stopped","stdout":"a\n","stderr":"b\n"})"));
        QCOMPARE(api::status_of(late.to_json()).error(),
                 QStringLiteral("The command did not finish within 2 s and was stopped"));
        QCOMPARE(api::terminal::TimedOutReply::from_json(late.to_json()).stderr_text,
                 std::string("b\n"));

        api::dns::DnsListing log;
        log.entries.push_back({"2024-05-01 10:00:00", "A", "example.org"});
        QCOMPARE(
            dumped(log.to_json(api::dns::kResultsKey)),
            QStringLiteral(
                R"({"success":true,"results":[{"timestamp":"2024-05-01 10:00:00","query_type":"A","domain":"example.org"}],"count":1})"));

        api::apps::AppList apps;
        apps.apps.push_back({"Calculator", "Utility", "calc.desktop", "Sums"});
        QCOMPARE(
            dumped(apps.to_json()),
            QStringLiteral(
                R"({"success":true,"apps":[{"name":"Calculator","category":"Utility","id":"calc.desktop","comment":"Sums"}],"count":1})"));
        const api::apps::AppEntry app = api::apps::AppList::from_json(apps.to_json()).apps.at(0);
        QCOMPARE(app.id, std::string("calc.desktop"));
        QCOMPARE(app.comment, std::string("Sums"));

        api::usb::UsbAlert alert;
        alert.timestamp = QStringLiteral("2024-05-01 08:30:15");
        alert.action = QStringLiteral("add");
        alert.vendor_name = QStringLiteral("SanDisk");
        alert.product_name = QStringLiteral("Cruzer");
        alert.vendor_id = QStringLiteral("0781");
        alert.product_id = QStringLiteral("5567");
        alert.serial = QString();
        alert.acknowledged = 0;
        api::usb::AlertsReply alerts;
        alerts.ok = true;
        alerts.alerts = {alert};
        QCOMPARE(
            dumped(alerts.to_json()),
            QStringLiteral(
                R"({"success":true,"alerts":[{"timestamp":"2024-05-01 08:30:15","action":"add","vendor_name":"SanDisk","product_name":"Cruzer","vendor_id":"0781","product_id":"5567","serial":"","acknowledged":0}],"count":1})"));
        QCOMPARE(api::usb::AlertsReply::from_json(alerts.to_json()).alerts, alerts.alerts);
        // An alert read without a serial writes none.
        QVERIFY(
            !api::usb::UsbAlert::from_json(Json{{"action", "add"}}).to_json().contains("serial"));
        QCOMPARE(dumped(api::usb::AcknowledgeReply{2}.to_json()),
                 QStringLiteral(R"({"success":true,"acknowledged":2})"));
        QCOMPARE(api::usb::AcknowledgeReply::from_json(Json{{"acknowledged", "2"}}).acknowledged,
                 0LL);
    }
};

QTEST_GUILESS_MAIN(TestApiAgentTypes)
#include "test_api_agent_types.moc"
