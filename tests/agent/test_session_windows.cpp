// The session helper's windows on their own (offscreen): the quiz's timer
// and hand-in, the leaderboard's ten rows, and the broadcast viewer against
// a frame server on loopback; and its table of ops, each read strictly.

#include <QBuffer>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

#include "fake_agent.h"
#include "protocol/session.h"
#include "session_client.h"
#include "session_windows.h"

using bc::Json;
using bc::session::BroadcastViewer;
using bc::session::LeaderboardWindow;
using bc::session::QuizWindow;
using bc::session::SessionClient;
using bc::test::AgentReply;
using bc::test::FakeAgent;

Q_DECLARE_METATYPE(bc::Json)

namespace {

Json quiz(long long duration) {
    return Json{{"id", "t1"},
                {"name", "Quiz"},
                {"duration_seconds", duration},
                {"questions",
                 {{{"id", 1}, {"text", "A?"}, {"options", {"a", "b"}}},
                  {{"id", 2}, {"text", "B?"}, {"options", {"a", "b", "c"}}}}}};
}

std::string jpeg() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return buffer.data().toStdString();
}

}  // namespace

class TestSessionWindows : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<bc::Json>(); }

    // The time running out hands the answers in, once, with what was chosen.
    void quiz_time_out() {
        QuizWindow window(quiz(1));
        QSignalSpy handed(&window, &QuizWindow::submitted);
        window.name_entry()->setText(QStringLiteral("Bo"));
        window.usn_entry()->setText(QStringLiteral("U1"));
        window.start_button()->click();
        window.question(1)->button(2)->click();
        QTRY_COMPARE_WITH_TIMEOUT(handed.count(), 1, 4000);
        const Json answers = handed.at(0).at(0).value<Json>();
        QCOMPARE(answers["answers"], Json({nullptr, 2}));
        QCOMPARE(answers["student_name"], Json("Bo"));
        window.submit_button()->click();
        QCOMPARE(handed.count(), 1);
    }

    void quiz_needs_name_and_usn() {
        QuizWindow window(quiz(0));
        window.name_entry()->setText(QStringLiteral("   "));
        window.usn_entry()->setText(QStringLiteral("U1"));
        QVERIFY(!window.start_button()->isEnabled());
        window.name_entry()->setText(QStringLiteral("Bo"));
        QVERIFY(window.start_button()->isEnabled());
        window.start_button()->click();
        QCOMPARE(window.timer_label()->text(), QStringLiteral("No time limit"));
    }

    void leaderboard_rows_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("twelve: the best ten") << 12 << 10;
    }
    void leaderboard_rows() {
        QFETCH(int, entries);
        QFETCH(int, rows);
        Json list = Json::array();
        for (int i = 0; i < entries; ++i)
            list.push_back(
                Json{{"name", "S" + std::to_string(i)}, {"score", 10 - i}, {"total", 10}});
        LeaderboardWindow window(QStringLiteral("Quiz"), list);
        QCOMPARE(window.rows(), rows);
    }

    // The helper answers every op of the protocol, and no other.
    void every_op_answered() {
        const auto all = bc::protocol::session::all_ops();
        std::vector<std::string> ops(all.begin(), all.end());
        std::vector<std::string> answered = SessionClient::op_names();
        std::sort(ops.begin(), ops.end());
        std::sort(answered.begin(), answered.end());
        QCOMPARE(answered, ops);
    }

    // An op is read with its strict reader before anything is shown or
    // started; a refusal is the answer, with the reader's words.
    void ops_read_strictly_data() {
        QTest::addColumn<Json>("op");
        QTest::addColumn<QString>("error");  // "" when done
        QTest::newRow("open_url without url")
            << Json{{"op", "open_url"}} << "Missing field \"url\"";
        QTest::newRow("thumbnail width a text")
            << Json{{"op", "thumbnail"}, {"width", "wide"}} << "\"width\" must be a whole number";
        QTest::newRow("vnc_start port 0")
            << Json{{"op", "vnc_start"}, {"password", "p"}, {"port", 0}}
            << "\"port\" must lie between 1 and 65535";
        QTest::newRow("test_start without id")
            << Json{{"op", "test_start"}, {"test", Json::object()}} << "Missing field \"id\"";
        QTest::newRow("leaderboard entry name a number")
            << Json{{"op", "leaderboard"}, {"entries", {{{"name", 5}}}}} << "\"name\" must be text";
        QTest::newRow("unknown") << Json{{"op", "reboot"}} << "Unknown op \"reboot\"";
        QTest::newRow("no op") << Json{{"id", 3}} << "Unknown op \"\"";
        QTest::newRow("leaderboard")
            << Json{{"op", "leaderboard"},
                    {"test_name", "Quiz"},
                    {"entries", {{{"name", "A"}, {"score", 1}, {"total", 2}}}}}
            << "";
        QTest::newRow("test_start") << Json{{"op", "test_start"}, {"test", quiz(0)}} << "";
    }
    void ops_read_strictly() {
        QFETCH(Json, op);
        QFETCH(QString, error);
        SessionClient client(QStringLiteral("/nonexistent/session.sock"));
        const Json answer = client.handle(op, 3);
        QCOMPARE(answer["success"], Json(error.isEmpty()));
        if (!error.isEmpty()) {
            QVERIFY2(QString::fromStdString(answer["error"].get<std::string>()).contains(error),
                     answer.dump().c_str());
            QVERIFY(!client.quiz() && !client.leaderboard());
            return;
        }
        const std::string name = op["op"].get<std::string>();
        if (name == "leaderboard") QCOMPARE(client.leaderboard()->rows(), 1);
        if (name == "test_start") QCOMPARE(client.quiz()->question_count(), 2);
        delete client.leaderboard();
        delete client.quiz();
    }

    void viewer_shows_frames() {
        FakeAgent server("127.0.0.5");
        server.reply("GET", "/frame", AgentReply::text(jpeg(), "image/jpeg"));
        BroadcastViewer viewer(
            QUrl(QStringLiteral("http://127.0.0.5:%1/frame").arg(server.port())));
        viewer.show();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.frames_shown() >= 3, 5000);
    }

    void viewer_waits_and_refuses() {
        FakeAgent server("127.0.0.5");
        server.reply("GET", "/frame", AgentReply::text("", "image/jpeg", 503));
        BroadcastViewer viewer(
            QUrl(QStringLiteral("http://127.0.0.5:%1/frame").arg(server.port())));
        QTRY_COMPARE(viewer.status(), QStringLiteral("Waiting for the first picture..."));
        server.reply("GET", "/frame", AgentReply::text("not a picture", "image/jpeg"));
        QTRY_COMPARE(viewer.status(),
                     QStringLiteral("The teacher's screen sent a picture that cannot be shown"));
        QCOMPARE(viewer.frames_shown(), 0);
    }

    // An agent with a key fetches the frames itself: the session's viewer
    // fetches nothing and shows what the agent hands over, until closed.
    void relayed_viewer() {
        SessionClient client(QStringLiteral("/nonexistent/session.sock"));
        const auto frame = [&client](const std::string& image, const std::string& error) {
            return client.handle(bc::protocol::session::BroadcastFrameOp{image, error}.to_json(),
                                 4);
        };
        QCOMPARE(frame("", "")["success"], Json(false));  // nothing shown yet
        QCOMPARE(
            client.handle(
                bc::protocol::session::ReceiveStartOp{"http://127.0.0.5:1/frame", true}.to_json(),
                3)["success"],
            Json(true));
        QVERIFY(client.viewer() && client.viewer()->relayed());
        QCOMPARE(frame("", "")["success"], Json(true));
        QCOMPARE(client.viewer()->status(), QStringLiteral("Waiting for the first picture..."));
        QCOMPARE(frame("", "Connection refused")["success"], Json(true));
        QCOMPARE(client.viewer()->status(),
                 QStringLiteral("Cannot reach the teacher's screen: Connection refused"));
        const std::string picture = jpeg();
        QCOMPARE(frame(QByteArray::fromStdString(picture).toBase64().toStdString(), "")["success"],
                 Json(true));
        QCOMPARE(client.viewer()->frames_shown(), 1);
        QCOMPARE(frame("not*base64", "")["success"], Json(false));
        QCOMPARE(client.viewer()->frames_shown(), 1);
        client.viewer()->close();
        QTRY_VERIFY(!client.viewer());
        QCOMPARE(frame(QByteArray::fromStdString(picture).toBase64().toStdString(), "")["success"],
                 Json(false));
    }
};

QTEST_MAIN(TestSessionWindows)
#include "test_session_windows.moc"
