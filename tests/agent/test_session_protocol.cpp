// The link between the agent and the session helper, against the protocol
// alone: the exact lines each op travels in, both sides' readers on tables
// of lines (the session's reading of ops, the agent's reading of answers
// and events), and the line cutter both sides read with.

#include <QtTest>
#include <functional>
#include <map>

#include "protocol/session.h"

using bc::Json;
namespace wire = bc::protocol::session;

Q_DECLARE_METATYPE(Json)

namespace {

// Reads `body` with the reader of op `name`, as the session does, and
// writes what it read back: "" and the op's JSON, or the refusal.
struct Read {
    QString error;
    Json written;
};

template <typename T>
Read read_with(const Json& body) {
    const auto r = T::from_json(body);
    if (!r) return {r.error(), nullptr};
    return {QString(), r.value().to_json()};
}

Read read_op(const std::string& name, const Json& body) {
    static const std::map<std::string, std::function<Read(const Json&)>> readers = {
        {wire::ThumbnailOp::kName, read_with<wire::ThumbnailOp>},
        {wire::CaptureOp::kName, read_with<wire::CaptureOp>},
        {wire::OpenUrlOp::kName, read_with<wire::OpenUrlOp>},
        {wire::VncStartOp::kName, read_with<wire::VncStartOp>},
        {wire::VncStopOp::kName, read_with<wire::VncStopOp>},
        {wire::ReceiveStartOp::kName, read_with<wire::ReceiveStartOp>},
        {wire::BroadcastFrameOp::kName, read_with<wire::BroadcastFrameOp>},
        {wire::ReceiveStopOp::kName, read_with<wire::ReceiveStopOp>},
        {wire::TestStartOp::kName, read_with<wire::TestStartOp>},
        {wire::LeaderboardOp::kName, read_with<wire::LeaderboardOp>},
        {wire::PingOp::kName, read_with<wire::PingOp>},
    };
    const auto it = readers.find(name);
    return it == readers.end() ? Read{QStringLiteral("no reader"), nullptr} : it->second(body);
}

// The agent's reading of an answer to op `name`.
Read read_answer(const std::string& name, const Json& body) {
    if (name == wire::ThumbnailOp::kName || name == wire::CaptureOp::kName)
        return read_with<wire::ImageAnswer>(body);
    if (name == wire::VncStartOp::kName) return read_with<wire::VncStartAnswer>(body);
    return read_with<wire::MessageAnswer>(body);
}

Read read_event(const Json& body) {
    const std::string name = bc::field(body, "event", "");
    if (name == wire::HelloEvent::kName) return read_with<wire::HelloEvent>(body);
    if (name == wire::TestResultEvent::kName) return read_with<wire::TestResultEvent>(body);
    return {QStringLiteral("no reader"), nullptr};
}

wire::StudentTest small_test() {
    return {"ab12cd34", "Maths", 600, {{1, "2+2?", {"3", "4"}}, {3, "3*3?", {"9", "6", "3"}}}};
}

}  // namespace

class TestSessionProtocol : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The bytes each op travels in: fields in the order the session and
    // older sessions read them, the "id" last.
    void op_lines_data() {
        QTest::addColumn<Json>("op");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("thumbnail")
            << wire::ThumbnailOp{320, 200}.to_json()
            << QByteArray("{\"op\":\"thumbnail\",\"width\":320,\"height\":200,\"id\":7}");
        QTest::newRow("capture") << wire::CaptureOp{}.to_json()
                                 << QByteArray("{\"op\":\"capture\",\"id\":7}");
        QTest::newRow("open_url") << wire::OpenUrlOp{"http://a/", {"xdg-open"}}.to_json()
                                  << QByteArray(
                                         "{\"op\":\"open_url\",\"url\":\"http://a/"
                                         "\",\"opener\":[\"xdg-open\"],\"id\":7}");
        QTest::newRow("vnc_start")
            << wire::VncStartOp{"pw", {"x11vnc", "-quiet"}, 5900, ""}.to_json()
            << QByteArray(
                   "{\"op\":\"vnc_start\",\"password\":\"pw\",\"program\":["
                   "\"x11vnc\",\"-quiet\"],\"port\":5900,\"id\":7}");
        QTest::newRow("vnc_start listen")
            << wire::VncStartOp{"pw", {}, 5900, "10.0.0.5"}.to_json()
            << QByteArray(
                   "{\"op\":\"vnc_start\",\"password\":\"pw\",\"program\":[],\"port\":5900,"
                   "\"listen\":\"10.0.0.5\",\"id\":7}");
        QTest::newRow("vnc_stop") << wire::VncStopOp{}.to_json()
                                  << QByteArray("{\"op\":\"vnc_stop\",\"id\":7}");
        QTest::newRow("receive_start")
            << wire::ReceiveStartOp{"http://h:5697/frame"}.to_json()
            << QByteArray("{\"op\":\"receive_start\",\"url\":\"http://h:5697/frame\",\"id\":7}");
        QTest::newRow("receive_start relayed")
            << wire::ReceiveStartOp{"http://h:5697/frame", true}.to_json()
            << QByteArray(
                   "{\"op\":\"receive_start\",\"url\":\"http://h:5697/frame\",\"relayed\":true,"
                   "\"id\":7}");
        QTest::newRow("broadcast_frame")
            << wire::BroadcastFrameOp{"/9j/", ""}.to_json()
            << QByteArray("{\"op\":\"broadcast_frame\",\"image\":\"/9j/\",\"id\":7}");
        QTest::newRow("broadcast_frame without one")
            << wire::BroadcastFrameOp{"", "Connection refused"}.to_json()
            << QByteArray(
                   "{\"op\":\"broadcast_frame\",\"image\":\"\",\"error\":\"Connection refused\","
                   "\"id\":7}");
        QTest::newRow("receive_stop")
            << wire::ReceiveStopOp{}.to_json() << QByteArray("{\"op\":\"receive_stop\",\"id\":7}");
        QTest::newRow("test_start")
            << wire::TestStartOp{small_test()}.to_json()
            << QByteArray(
                   "{\"op\":\"test_start\",\"test\":{\"id\":\"ab12cd34\",\"name\":\"Maths\","
                   "\"duration_seconds\":600,"
                   "\"questions\":[{\"id\":1,\"text\":\"2+2?\",\"options\":[\"3\",\"4\"]},"
                   "{\"id\":3,\"text\":\"3*3?\",\"options\":[\"9\",\"6\",\"3\"]}]},\"id\":7}");
        QTest::newRow("leaderboard")
            << wire::LeaderboardOp{"Maths", {{"Ann", "U1", 2.0, 2.0, 30.0}}}.to_json()
            << QByteArray(
                   "{\"op\":\"leaderboard\",\"test_name\":\"Maths\",\"entries\":"
                   "[{\"name\":\"Ann\",\"usn\":\"U1\",\"score\":2.0,\"total\":2.0,\"time_taken\":"
                   "30.0}],\"id\":7}");
        QTest::newRow("ping") << wire::PingOp{}.to_json()
                              << QByteArray("{\"op\":\"ping\",\"id\":7}");
    }
    // ... and what the session reads of them is what was sent.
    void op_lines() {
        QFETCH(Json, op);
        QFETCH(QByteArray, line);
        const std::string sent = wire::op_line(op, 7);
        QCOMPARE(QByteArray::fromStdString(sent), line + "\n");
        const auto message = wire::read_op_line(std::string_view(sent).substr(0, sent.size() - 1));
        QVERIFY(message.ok());
        QCOMPARE(message.value().id, 7LL);
        const Read read = read_op(message.value().op, message.value().body);
        QCOMPARE(read.error, QString());
        QCOMPARE(read.written, op);
    }

    // Every op has a reader in the list the session's table is held against.
    void every_op_named() {
        QCOMPARE(wire::all_ops().size(), 11u);
        for (const char* name : wire::all_ops())
            QVERIFY2(read_op(name, Json::object()).error != "no reader", name);
    }

    // The session's reading of ops the agent might send, or a hostile peer.
    void op_readers_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");  // "" when taken
        QTest::newRow("thumbnail, tile size")
            << QByteArray("{\"op\":\"thumbnail\",\"id\":1}") << "";
        QTest::newRow("thumbnail too small") << QByteArray("{\"op\":\"thumbnail\",\"width\":5}")
                                             << "\"width\" must lie between 16 and 1920";
        QTest::newRow("thumbnail too high") << QByteArray("{\"op\":\"thumbnail\",\"height\":99999}")
                                            << "\"height\" must lie between 16 and 1080";
        QTest::newRow("thumbnail width a list")
            << QByteArray("{\"op\":\"thumbnail\",\"width\":[1]}")
            << "\"width\" must be a whole number";
        QTest::newRow("open_url without url")
            << QByteArray("{\"op\":\"open_url\"}") << "Missing field \"url\"";
        QTest::newRow("open_url url a number")
            << QByteArray("{\"op\":\"open_url\",\"url\":5}") << "\"url\" must be text";
        QTest::newRow("open_url opener not texts")
            << QByteArray("{\"op\":\"open_url\",\"url\":\"http://a\",\"opener\":[\"x\",1]}")
            << "\"opener\" must be an array of texts";
        QTest::newRow("open_url opener missing")
            << QByteArray("{\"op\":\"open_url\",\"url\":\"http://a\"}") << "";
        QTest::newRow("vnc_start without password")
            << QByteArray("{\"op\":\"vnc_start\",\"program\":[\"x\"]}")
            << "Missing field \"password\"";
        QTest::newRow("vnc_start port 0")
            << QByteArray("{\"op\":\"vnc_start\",\"password\":\"p\",\"port\":0}")
            << "\"port\" must lie between 1 and 65535";
        QTest::newRow("vnc_start program a text")
            << QByteArray("{\"op\":\"vnc_start\",\"password\":\"p\",\"program\":\"x11vnc\"}")
            << "\"program\" must be an array of texts";
        QTest::newRow("vnc_start listen a number")
            << QByteArray("{\"op\":\"vnc_start\",\"password\":\"p\",\"listen\":5}")
            << "\"listen\" must be text";
        QTest::newRow("receive_start without url")
            << QByteArray("{\"op\":\"receive_start\"}") << "Missing field \"url\"";
        QTest::newRow("receive_start relayed a text")
            << QByteArray("{\"op\":\"receive_start\",\"url\":\"http://h/\",\"relayed\":\"yes\"}")
            << "\"relayed\" must be true or false";
        QTest::newRow("broadcast_frame image a number")
            << QByteArray("{\"op\":\"broadcast_frame\",\"image\":5}") << "\"image\" must be text";
        QTest::newRow("broadcast_frame image beyond the frame bound")
            << QByteArray(("{\"op\":\"broadcast_frame\",\"image\":\"" +
                           std::string((wire::kMaxFrameBytes + 2) / 3 * 4 + 4, 'A') + "\"}")
                              .c_str())
            << "\"image\" is larger than";
        QTest::newRow("broadcast_frame error too long")
            << QByteArray(("{\"op\":\"broadcast_frame\",\"error\":\"" +
                           std::string(wire::BroadcastFrameOp::kMaxError + 1, 'e') + "\"}")
                              .c_str())
            << "\"error\" is longer than";
        QTest::newRow("test_start without test")
            << QByteArray("{\"op\":\"test_start\"}") << "Missing field \"test\"";
        QTest::newRow("test_start no questions")
            << QByteArray("{\"op\":\"test_start\",\"test\":{\"id\":\"t\",\"questions\":[]}}")
            << "1 to 500 questions";
        QTest::newRow("test_start one option")
            << QByteArray(
                   "{\"op\":\"test_start\",\"test\":{\"id\":\"t\",\"questions\":[{\"text\":\"q\","
                   "\"options\":[\"a\"]}]}}")
            << "2 to 10 options";
        QTest::newRow("test_start id a number")
            << QByteArray(
                   "{\"op\":\"test_start\",\"test\":{\"id\":5,\"questions\":[{\"text\":\"q\","
                   "\"options\":[\"a\",\"b\"]}]}}")
            << "\"id\" must be text";
        QTest::newRow("test_start a question's id missing")
            << QByteArray(
                   "{\"op\":\"test_start\",\"test\":{\"id\":\"t\",\"questions\":[{\"text\":\"q\","
                   "\"options\":[\"a\",\"b\"]}]}}")
            << "";
        QTest::newRow("leaderboard entries missing")
            << QByteArray("{\"op\":\"leaderboard\"}") << "";
        QTest::newRow("leaderboard entries an object")
            << QByteArray("{\"op\":\"leaderboard\",\"entries\":{}}")
            << "\"entries\" must be an array";
        QTest::newRow("leaderboard score a text")
            << QByteArray("{\"op\":\"leaderboard\",\"entries\":[{\"name\":\"A\",\"score\":\"2\"}]}")
            << "\"score\" must be a number";
        QTest::newRow("leaderboard entry a number")
            << QByteArray("{\"op\":\"leaderboard\",\"entries\":[3]}") << "must be an object";
    }
    void op_readers() {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        const auto message = wire::read_op_line(line.toStdString());
        QVERIFY(message.ok());
        const Read read = read_op(message.value().op, message.value().body);
        if (error.isEmpty()) {
            QCOMPARE(read.error, QString());
            // What was read, written and read again, is the same.
            QCOMPARE(read_op(message.value().op, read.written).written, read.written);
        } else {
            QVERIFY2(read.error.contains(error), qPrintable(read.error));
        }
    }

    // Lines the session answers nothing to; the others name their op and id
    // (0 and "" when missing: the session answers "Unknown op").
    void op_line_envelope_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("op");
        QTest::addColumn<long long>("id");
        QTest::newRow("op and id")
            << QByteArray("{\"op\":\"capture\",\"id\":12}") << true << "capture" << 12LL;
        QTest::newRow("no op") << QByteArray("{\"id\":3}") << true << "" << 3LL;
        QTest::newRow("no id") << QByteArray("{\"op\":\"capture\"}") << true << "capture" << 0LL;
        QTest::newRow("an array") << QByteArray("[1]") << false << "" << 0LL;
        QTest::newRow("not JSON") << QByteArray("{op") << false << "" << 0LL;
        QTest::newRow("too deep") << "{\"op\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}"
                                  << false << "" << 0LL;
        QTest::newRow("too long") << "{\"op\":\"x\",\"pad\":\"" +
                                         QByteArray(wire::kMaxOpLine, 'a') + "\"}"
                                  << false << "" << 0LL;
    }
    void op_line_envelope() {
        QFETCH(QByteArray, line);
        QFETCH(bool, taken);
        QFETCH(QString, op);
        QFETCH(long long, id);
        const auto message = wire::read_op_line(std::string_view(line.constData(), line.size()));
        QCOMPARE(message.ok(), taken);
        if (!taken) return;
        QCOMPARE(QString::fromStdString(message.value().op), op);
        QCOMPARE(message.value().id, id);
    }

    // The agent's reading of what a session sends: answers by their id,
    // events by their name; everything else is dropped.
    void session_lines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("kind");  // "answer", "event" or "" when dropped
        QTest::addColumn<long long>("id");
        QTest::addColumn<QString>("event");
        QTest::newRow("answer") << QByteArray("{\"success\":true,\"message\":\"Opened\",\"id\":7}")
                                << "answer" << 7LL << "";
        QTest::newRow("failed answer")
            << QByteArray("{\"success\":false,\"error\":\"x\",\"id\":8}") << "answer" << 8LL << "";
        QTest::newRow("hello") << QByteArray("{\"event\":\"hello\",\"version\":1}") << "event"
                               << 0LL << "hello";
        QTest::newRow("an event with an id is an event")
            << QByteArray("{\"event\":\"hello\",\"id\":3}") << "event" << 0LL << "hello";
        QTest::newRow("event name a number") << QByteArray("{\"event\":1}") << "" << 0LL << "";
        QTest::newRow("no id") << QByteArray("{\"success\":true}") << "" << 0LL << "";
        QTest::newRow("id 0") << QByteArray("{\"success\":true,\"id\":0}") << "" << 0LL << "";
        QTest::newRow("id negative")
            << QByteArray("{\"success\":true,\"id\":-4}") << "" << 0LL << "";
        QTest::newRow("id a fraction")
            << QByteArray("{\"success\":true,\"id\":7.5}") << "" << 0LL << "";
        QTest::newRow("id a text")
            << QByteArray("{\"success\":true,\"id\":\"7\"}") << "" << 0LL << "";
        QTest::newRow("id past int64")
            << QByteArray("{\"success\":true,\"id\":18446744073709551615}") << "" << 0LL << "";
        QTest::newRow("an array") << QByteArray("[{\"id\":7}]") << "" << 0LL << "";
        QTest::newRow("not JSON") << QByteArray("id 7") << "" << 0LL << "";
        QTest::newRow("65 levels")
            << "{\"id\":7,\"x\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}"
            << "" << 0LL << "";
        QTest::newRow("64 levels")
            << "{\"id\":7,\"x\":" + QByteArray(63, '[') + QByteArray(63, ']') + "}"
            << "answer" << 7LL << "";
    }
    void session_lines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, kind);
        QFETCH(long long, id);
        QFETCH(QString, event);
        const auto message =
            wire::read_session_line(std::string_view(line.constData(), line.size()));
        QCOMPARE(message.ok(), !kind.isEmpty());
        if (!message) {
            QVERIFY(!message.error().isEmpty());
            return;
        }
        using Kind = wire::SessionMessage::Kind;
        QCOMPARE(message.value().kind == Kind::Event ? QStringLiteral("event")
                                                     : QStringLiteral("answer"),
                 kind);
        QCOMPARE(message.value().id, id);
        QCOMPARE(QString::fromStdString(message.value().event), event);
    }

    // The agent's reading of each answer (the hub has already taken
    // "success" and "error").
    void answer_readers_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("thumbnail") << "thumbnail"
                                   << QByteArray(
                                          "{\"success\":true,\"image\":\"AAAA\",\"format\":"
                                          "\"jpeg\",\"width\":230,\"height\":144,\"id\":1}")
                                   << "";
        QTest::newRow("image missing")
            << "thumbnail" << QByteArray("{\"success\":true,\"id\":1}") << "";
        QTest::newRow("image a number")
            << "capture" << QByteArray("{\"success\":true,\"image\":5,\"id\":1}")
            << "\"image\" must be text";
        QTest::newRow("png")
            << "capture"
            << QByteArray("{\"success\":true,\"image\":\"AA==\",\"format\":\"png\",\"id\":1}")
            << "";
        QTest::newRow("gif")
            << "capture"
            << QByteArray("{\"success\":true,\"image\":\"AA==\",\"format\":\"gif\",\"id\":1}")
            << "\"format\" must be \"jpeg\" or \"png\"";
        QTest::newRow("width negative")
            << "thumbnail" << QByteArray("{\"success\":true,\"image\":\"A\",\"width\":-1,\"id\":1}")
            << "\"width\" must lie between 0 and 65536";
        QTest::newRow("vnc port") << "vnc_start"
                                  << QByteArray("{\"success\":true,\"port\":5901,\"id\":2}") << "";
        QTest::newRow("vnc port missing")
            << "vnc_start" << QByteArray("{\"success\":true,\"id\":2}") << "";
        QTest::newRow("vnc port 70000")
            << "vnc_start" << QByteArray("{\"success\":true,\"port\":70000,\"id\":2}")
            << "\"port\" must lie between 1 and 65535";
        QTest::newRow("message") << "open_url"
                                 << QByteArray("{\"success\":true,\"message\":\"Opened\",\"id\":3}")
                                 << "";
        QTest::newRow("no message")
            << "vnc_stop" << QByteArray("{\"success\":true,\"id\":3}") << "";
        QTest::newRow("message a list")
            << "test_start" << QByteArray("{\"success\":true,\"message\":[\"x\"],\"id\":3}")
            << "\"message\" must be text";
        QTest::newRow("message too long")
            << "leaderboard"
            << "{\"success\":true,\"message\":\"" + QByteArray(1025, 'm') + "\",\"id\":3}"
            << "longer than 1024 bytes";
    }
    void answer_readers() {
        QFETCH(QString, op);
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        const auto message =
            wire::read_session_line(std::string_view(line.constData(), line.size()));
        QVERIFY(message.ok());
        const Read read = read_answer(op.toStdString(), message.value().body);
        if (error.isEmpty()) {
            QCOMPARE(read.error, QString());
            QCOMPARE(read_answer(op.toStdString(), read.written).written, read.written);
        } else {
            QVERIFY2(read.error.contains(error), qPrintable(read.error));
        }
    }

    // The answers' lines as the session writes them.
    void answer_lines() {
        QCOMPARE(wire::answer_line(wire::MessageAnswer{"Opened"}.to_json(), 4),
                 std::string("{\"success\":true,\"message\":\"Opened\",\"id\":4}") + "\n");
        QCOMPARE(wire::answer_line(wire::VncStartAnswer{5901}.to_json(), 5),
                 std::string("{\"success\":true,\"port\":5901,\"id\":5}") + "\n");
        QCOMPARE(wire::answer_line(wire::ImageAnswer{"AA==", "jpeg", 2, 1}.to_json(), 6),
                 std::string("{\"success\":true,\"image\":\"AA==\",\"format\":\"jpeg\",\"width\":2,"
                             "\"height\":1,\"id\":6}") +
                     "\n");
    }

    void event_readers_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Json>("answers");  // of a test_result taken
        QTest::newRow("hello") << QByteArray("{\"event\":\"hello\",\"version\":1}") << "" << Json();
        QTest::newRow("hello version a text")
            << QByteArray("{\"event\":\"hello\",\"version\":\"one\"}")
            << "\"version\" must be a whole number" << Json();
        QTest::newRow("test_result")
            << QByteArray(
                   "{\"event\":\"test_result\",\"test_id\":\"t\",\"student_name\":\"Ann\","
                   "\"student_usn\":\"U\",\"answers\":[1,null]}")
            << "" << Json{1, nullptr};
        QTest::newRow("answers of other kinds count as none")
            << QByteArray(
                   "{\"event\":\"test_result\",\"test_id\":\"t\",\"answers\":[\"1\",0.5,true,"
                   "18446744073709551615,2]}")
            << "" << Json{nullptr, nullptr, nullptr, nullptr, 2};
        QTest::newRow("no answers")
            << QByteArray("{\"event\":\"test_result\",\"test_id\":\"t\"}")
            << "\"answers\" must be an array with one entry per question" << Json();
        QTest::newRow("answers an object")
            << QByteArray("{\"event\":\"test_result\",\"answers\":{}}")
            << "\"answers\" must be an array" << Json();
        QTest::newRow("501 answers")
            << "{\"event\":\"test_result\",\"answers\":[" + QByteArray("0,").repeated(500) + "0]}"
            << "\"answers\" must be an array" << Json();
        QTest::newRow("name a number")
            << QByteArray("{\"event\":\"test_result\",\"student_name\":7,\"answers\":[]}")
            << "\"student_name\" must be text" << Json();
    }
    void event_readers() {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        QFETCH(Json, answers);
        const auto message =
            wire::read_session_line(std::string_view(line.constData(), line.size()));
        QVERIFY(message.ok());
        QCOMPARE(message.value().kind, wire::SessionMessage::Kind::Event);
        const Read read = read_event(message.value().body);
        if (!error.isEmpty()) {
            QVERIFY2(read.error.contains(error), qPrintable(read.error));
            return;
        }
        QCOMPARE(read.error, QString());
        if (!answers.is_null()) QCOMPARE(read.written["answers"], answers);
        QCOMPARE(read_event(read.written).written, read.written);
    }

    // The events' lines as the session writes them.
    void event_lines() {
        QCOMPARE(wire::event_line(wire::HelloEvent{}.to_json()),
                 std::string("{\"event\":\"hello\",\"version\":1}") + "\n");
        const wire::TestResultEvent e{"t1", "Bo", "U1", {std::nullopt, 2}};
        QCOMPARE(wire::event_line(e.to_json()),
                 std::string("{\"event\":\"test_result\",\"test_id\":\"t1\",\"student_name\":"
                             "\"Bo\",\"student_usn\":\"U1\","
                             "\"answers\":[null,2]}") +
                     "\n");
    }

    // The student's view of a record holds no key.
    void student_view_has_no_key() {
        bc::protocol::quiz::TestRecord record;
        record.id = "ab12cd34";
        record.name = "Maths";
        record.duration_seconds = 600;
        record.questions = {{1, "2+2?", {"3", "4"}, 1}, {3, "3*3?", {"9", "6", "3"}, 0}};
        record.created = "2024-05-01 10:00";
        const wire::StudentTest view = wire::StudentTest::of(record);
        QVERIFY(view == small_test());
        QVERIFY(view.to_json().dump().find("correct") == std::string::npos);
        QVERIFY(view.to_json().dump().find("created") == std::string::npos);
    }

    // Lines cut from a stream however it comes in pieces; a line over the
    // cap is dropped whole and counted, and the lines after it come through.
    void line_reader_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("piece");  // bytes appended at a time
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("dropped");
        const QByteArray three = "ab\n\nxyz\n";
        QTest::newRow("whole") << three << 1000 << QStringList{"ab", "", "xyz"} << 0;
        QTest::newRow("a byte at a time") << three << 1 << QStringList{"ab", "", "xyz"} << 0;
        QTest::newRow("no end yet") << QByteArray("ab\ncd") << 2 << QStringList{"ab"} << 0;
        QTest::newRow("exactly the cap")
            << QByteArray("12345678\nz\n") << 3 << QStringList{"12345678", "z"} << 0;
        QTest::newRow("over the cap, whole")
            << QByteArray("123456789\nz\n") << 1000 << QStringList{"z"} << 1;
        QTest::newRow("over the cap, in pieces")
            << QByteArray("a\n123456789012345678\nz\n") << 4 << QStringList{"a", "z"} << 1;
        QTest::newRow("two over the cap")
            << QByteArray("123456789\n123456789\nok\n") << 5 << QStringList{"ok"} << 2;
    }
    void line_reader() {
        QFETCH(QByteArray, stream);
        QFETCH(int, piece);
        QFETCH(QStringList, lines);
        QFETCH(int, dropped);
        wire::LineReader reader(8);
        QStringList got;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            const QByteArray part = stream.mid(at, piece);
            reader.append(std::string_view(part.constData(), part.size()));
            while (const auto line = reader.next())
                got << QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size()));
        }
        QCOMPARE(got, lines);
        QCOMPARE(static_cast<int>(reader.dropped()), dropped);
    }
};

QTEST_GUILESS_MAIN(TestSessionProtocol)
#include "test_session_protocol.moc"
