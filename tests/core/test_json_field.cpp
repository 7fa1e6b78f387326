// Reading whole numbers from outside JSON: a number that the field's type
// cannot hold gives the default, as a field of the wrong type does, through
// field() itself and through the reply and record readers that use it.

#include <QtTest>
#include <functional>

#include "protocol/files.h"
#include "protocol/json_field.h"
#include "protocol/quiz_records.h"
#include "protocol/usb.h"

using bc::Json;
namespace api = bc::protocol;
namespace quiz = bc::protocol::quiz;

namespace {

// Each reader of a whole number, on {"n": value} or the field it reads.
const std::map<QString, std::function<long long(const Json&)>>& readers() {
    static const std::map<QString, std::function<long long(const Json&)>> table = {
        {"field<int>",
         [](const Json& v) {
             return bc::field(Json{{"n", v}}, "n", 7);
         }},
        {"field<long long>",
         [](const Json& v) {
             return bc::field(Json{{"n", v}}, "n", 7LL);
         }},
        {"file item size",
         [](const Json& v) {
             return api::files::FileItem::from_json(Json{{"size", v}}).size;
         }},
        {"properties size",
         [](const Json& v) {
             return api::files::Properties::from_json(Json{{"size", v}}).size;
         }},
        {"write size",
         [](const Json& v) {
             return api::files::WriteReply::from_json(Json{{"size", v}}).size;
         }},
        {"acknowledged",
         [](const Json& v) {
             return api::usb::AcknowledgeReply::from_json(Json{{"acknowledged", v}}).acknowledged;
         }},
        {"test duration",
         [](const Json& v) {
             return quiz::TestRecord::from_json(Json{{"duration_seconds", v}}).duration_seconds;
         }},
        {"question correct",
         [](const Json& v) {
             return quiz::QuestionRecord::from_json(Json{{"correct", v}}).correct;
         }},
    };
    return table;
}

}  // namespace

class TestJsonField : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void whole_numbers_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<qint64>("expected");  // 0 or 7: the reader's default
        for (const auto& [name, read] : readers()) {
            const qint64 fallback = name.startsWith(QLatin1String("field")) ? 7 : 0;
            const QByteArray n = name.toUtf8();
            QTest::newRow((n + ": whole").constData()) << name << QByteArray("42") << qint64(42);
            QTest::newRow((n + ": fraction cut").constData())
                << name << QByteArray("2.9") << qint64(2);
            QTest::newRow((n + ": negative fraction").constData())
                << name << QByteArray("-2.9") << qint64(-2);
            QTest::newRow((n + ": 1e300").constData()) << name << QByteArray("1e300") << fallback;
            QTest::newRow((n + ": -1e300").constData()) << name << QByteArray("-1e300") << fallback;
            QTest::newRow((n + ": 2^63 as a double").constData())
                << name << QByteArray("9223372036854775808.0") << fallback;
            QTest::newRow((n + ": text").constData()) << name << QByteArray("\"42\"") << fallback;
        }
        // Within a long long, beyond an int.
        QTest::newRow("field<int>: 1e10") << "field<int>" << QByteArray("1e10") << qint64(7);
        QTest::newRow("field<long long>: 1e10")
            << "field<long long>" << QByteArray("1e10") << qint64(10000000000);
        QTest::newRow("field<int>: 2147483647.5")
            << "field<int>" << QByteArray("2147483647.5") << qint64(2147483647);
        QTest::newRow("field<int>: -2147483648.5")
            << "field<int>" << QByteArray("-2147483648.5") << qint64(-2147483648LL);
        QTest::newRow("field<int>: 2147483648.0")
            << "field<int>" << QByteArray("2147483648.0") << qint64(7);
    }
    void whole_numbers() {
        QFETCH(QString, reader);
        QFETCH(QByteArray, number);
        QFETCH(qint64, expected);
        QCOMPARE(qint64(readers().at(reader)(Json::parse(number.toStdString()))), expected);
    }
};

QTEST_GUILESS_MAIN(TestJsonField)
#include "test_json_field.moc"
