// The bounded JSON reader: byte cap, nesting bound, and texts that are not
// JSON, each giving its status and message without an exception.

#include <QTest>
#include <string>

#include "fixtures/socket_guard.h"
#include "protocol/json_parse.h"

using bc::ParsedJson;
using Status = ParsedJson::Status;
Q_DECLARE_METATYPE(Status)

namespace {

std::string nested(int levels, char open, char close, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(levels), open) + inside +
           std::string(static_cast<std::size_t>(levels), close);
}

// {"a":{"a":...{}...}} with `levels` objects.
std::string nested_objects(int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += "{\"a\":";
    text += "{}";
    text += std::string(static_cast<std::size_t>(levels - 1), '}');
    return text;
}

}  // namespace

class TestJsonParse : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void statuses_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qulonglong>("maxBytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>(
            "error");  // error_for("Reply"); exact, or a prefix ending in ": "

        const auto row = [](const char* name, const std::string& text, std::size_t cap,
                            Status status, const char* error) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << qulonglong(cap) << status
                                << QString::fromUtf8(error);
        };
        const std::size_t big = 1 << 20;
        row("object", R"({"success":true,"n":[1,2,{"x":null}]})", big, Status::Ok, "");
        row("white space around", " \n 42 \t", big, Status::Ok, "");
        row("64 arrays", nested(64, '[', ']'), big, Status::Ok, "");
        row("64 objects", nested_objects(64), big, Status::Ok, "");
        row("64 mixed", nested(32, '[', ']', nested_objects(32)), big, Status::Ok, "");
        row("65 arrays", nested(65, '[', ']'), big, Status::TooDeep,
            "Reply is nested too deeply (more than 64 levels)");
        row("65 objects", nested_objects(65), big, Status::TooDeep,
            "Reply is nested too deeply (more than 64 levels)");
        row("65 mixed", nested(33, '[', ']', nested_objects(32)), big, Status::TooDeep,
            "Reply is nested too deeply (more than 64 levels)");
        // Refused at the first level too deep: the rest is never read.
        row("100000 open arrays", std::string(100000, '['), big, Status::TooDeep,
            "Reply is nested too deeply (more than 64 levels)");
        row("deep but broken after the bound", nested(70, '[', '}'), big, Status::TooDeep,
            "Reply is nested too deeply (more than 64 levels)");
        row("exactly the cap", "[1,2,3]", 7, Status::Ok, "");
        row("one byte over the cap", "[1,2,3] ", 7, Status::TooLarge,
            "Reply is larger than 7 bytes");
        row("over the cap, not even JSON", "<html>", 5, Status::TooLarge,
            "Reply is larger than 5 bytes");
        row("empty", "", big, Status::Invalid, "[json.exception.parse_error.101] ");
        row("HTML", "<html></html>", big, Status::Invalid, "[json.exception.parse_error.101] ");
        row("two values", "{} {}", big, Status::Invalid, "[json.exception.parse_error.101] ");
        row("number beyond a double", R"({"port": 1e400})", big, Status::Invalid,
            "a number is out of range");
        row("negative number beyond a double", "-1e999", big, Status::Invalid,
            "a number is out of range");
        row("not UTF-8", "[\"\xC0\xAF\"]", big, Status::Invalid,
            "[json.exception.parse_error.101] ");
        row("control character in a string", "[\"a\x1b\"]", big, Status::Invalid,
            "[json.exception.parse_error.101] ");
    }
    void statuses() {
        QFETCH(QByteArray, text);
        QFETCH(qulonglong, maxBytes);
        QFETCH(Status, status);
        QFETCH(QString, error);

        const ParsedJson p = bc::parse_json(text.toStdString(), maxBytes);
        QCOMPARE(p.status, status);
        QCOMPARE(p.ok(), status == Status::Ok);
        const QString got = QString::fromStdString(p.error_for("Reply"));
        if (error.endsWith(QStringLiteral("] ")))
            QVERIFY2(got.startsWith(error) && got.size() > error.size(), qPrintable(got));
        else
            QCOMPARE(got, error);
        if (p.ok()) {
            QCOMPARE(QByteArray::fromStdString(p.value.dump()).size() > 0, true);
        } else {
            QVERIFY(p.value.is_null());
        }
    }

    // Key order survives, as the replies and the session record rely on it.
    void keeps_key_order() {
        const ParsedJson p = bc::parse_json(R"({"z":1,"a":{"y":2,"b":3},"m":[]})", 100);
        QVERIFY(p.ok());
        QCOMPARE(p.value.dump(), std::string(R"({"z":1,"a":{"y":2,"b":3},"m":[]})"));
    }

    // The parser quotes the token it stopped in; a string of a megabyte
    // does not make a megabyte of message.
    void long_tokens_give_short_messages() {
        const std::string text = "[\"" + std::string(1 << 20, 'x') + "\x01\"]";
        const ParsedJson p = bc::parse_json(text, 4u << 20);
        QCOMPARE(p.status, Status::Invalid);
        QVERIFY2(p.message.size() <= 256, p.message.c_str());
        QVERIFY(p.message.rfind("[json.exception.parse_error.101]", 0) == 0);
    }
};

BC_TEST_GUILESS_MAIN(TestJsonParse)
#include "test_json_parse.moc"
