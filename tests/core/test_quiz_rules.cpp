// The quiz rules without files, windows or network: what the creation
// dialog accepts, the records' JSON, deleting a test, filing polled results
// and the two orderings of the results.

#include <QRegularExpression>
#include <QTest>

#include "quiz/authoring.h"
#include "quiz/quiz_rules.h"
#include "quiz_test_support.h"

using bc::test::js;

using bc::Json;
using bc::quiz::NewTestInput;
using bc::quiz::QuestionBlockInput;
using bc::quiz::ResultsMap;
using bc::quiz::TestRecord;

Q_DECLARE_METATYPE(NewTestInput)

namespace {

QuestionBlockInput block(const QString& text, std::array<QString, 4> options, int correct = 0) {
    return QuestionBlockInput{text, std::move(options), correct};
}

QuestionBlockInput full_block(const QString& text, int correct = 0) {
    return block(text, {"a", "b", "c", "d"}, correct);
}

Json result(const char* name, Json score, Json time = Json(), const char* host = nullptr) {
    Json r = {{"student_name", name}, {"score", score}, {"total", 10}};
    if (!time.is_null()) r["time_taken"] = time;
    if (host) r["client_host"] = host;
    return r;
}

QStringList names(const std::vector<Json>& results) {
    QStringList out;
    for (const Json& r : results) out << QString::fromStdString(bc::quiz::result_name(r));
    return out;
}

}  // namespace

class TestQuizRules : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // --- The creation dialog ---

    void dialog_validation_data() {
        QTest::addColumn<NewTestInput>("input");
        QTest::addColumn<QString>("error");            // empty: saved
        QTest::addColumn<QList<int>>("question_ids");  // of the saved test

        QTest::newRow("one question")
            << NewTestInput{"Quiz", "10", {full_block("Q one")}} << "" << QList<int>{1};
        QTest::newRow("blank second block leaves a gap")
            << NewTestInput{"Quiz",
                            "10",
                            {full_block("One"), full_block("  "), full_block("Three")}}
            << "" << QList<int>{1, 3};
        QTest::newRow("blank block skipped whatever its options")
            << NewTestInput{"Quiz", "10", {block("", {"", "x", "", ""}), full_block("Two")}} << ""
            << QList<int>{2};
        QTest::newRow("empty option C in question 2")
            << NewTestInput{"Quiz", "10", {full_block("One"), block("Two", {"a", "b", "", "d"})}}
            << "Please fill all options for question 2" << QList<int>{};
        QTest::newRow("blank option counts as empty")
            << NewTestInput{"Quiz", "10", {block("One", {"a", " \t", "c", "d"})}}
            << "Please fill all options for question 1" << QList<int>{};
        QTest::newRow("numbering counts the skipped blocks")
            << NewTestInput{"Quiz",
                            "10",
                            {full_block(""), full_block(""), block("Q", {"a", "", "c", "d"})}}
            << "Please fill all options for question 3" << QList<int>{};
        QTest::newRow("no questions")
            << NewTestInput{"Quiz", "10", {}} << "Please add at least one question" << QList<int>{};
        QTest::newRow("only blank questions")
            << NewTestInput{"Quiz", "10", {full_block(" "), full_block("")}}
            << "Please add at least one question" << QList<int>{};
        QTest::newRow("name of blanks") << NewTestInput{"   ", "10", {full_block("One")}}
                                        << "Please enter a test name" << QList<int>{};
        QTest::newRow("name checked before the questions")
            << NewTestInput{"", "10", {}} << "Please enter a test name" << QList<int>{};
    }
    void dialog_validation() {
        QFETCH(NewTestInput, input);
        QFETCH(QString, error);
        QFETCH(QList<int>, question_ids);
        const bc::Result<TestRecord> test = bc::quiz::build_new_test(input, {});
        if (!error.isEmpty()) {
            QVERIFY(!test);
            QCOMPARE(test.error(), error);
            return;
        }
        QVERIFY2(test.ok(), qPrintable(test.error()));
        QList<int> ids;
        for (const auto& q : test.value().questions) ids << static_cast<int>(q.id);
        QCOMPARE(ids, question_ids);
    }

    void saved_fields_are_trimmed() {
        NewTestInput input{
            "  Math Quiz Chapter 5 ", " 15 ", {block("  What?  ", {" 1 ", "2", " 3", "4 "}, 2)}};
        const QDateTime now(QDate(2026, 3, 4), QTime(9, 7, 59));
        const bc::Result<TestRecord> test = bc::quiz::build_new_test(input, {}, now);
        QVERIFY(test.ok());
        const Json j = test.value().to_json();

        // Fields in their order, with the values the dialog gave.
        QStringList keys;
        for (const auto& [key, value] : j.items()) keys << QString::fromStdString(key);
        QCOMPARE(keys, (QStringList{"id", "name", "duration_seconds", "questions", "created"}));
        QCOMPARE(js(j["name"]), js(Json("Math Quiz Chapter 5")));
        QCOMPARE(js(j["duration_seconds"]), js(Json(900)));
        QCOMPARE(js(j["created"]), js(Json("2026-03-04 09:07")));
        const Json& q = j["questions"][0];
        QStringList qkeys;
        for (const auto& [key, value] : q.items()) qkeys << QString::fromStdString(key);
        QCOMPARE(qkeys, (QStringList{"id", "text", "options", "correct"}));
        QCOMPARE(js(q["text"]), js(Json("What?")));
        QCOMPARE(js(q["options"]), js(Json({"1", "2", "3", "4"})));
        QCOMPARE(js(q["correct"]), js(Json(2)));
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$")
                    .match(QString::fromStdString(j["id"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(bc::quiz::test_created_message(test.value()),
                 QStringLiteral("Test 'Math Quiz Chapter 5' created with 1 questions!"));
    }

    void duration_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qlonglong>("minutes");
        QTest::newRow("default text") << "10" << 10LL;
        QTest::newRow("letters") << "abc" << 10LL;
        QTest::newRow("blanks around") << "  15  " << 15LL;
        QTest::newRow("zero") << "0" << 0LL;
        QTest::newRow("negative") << "-5" << -5LL;
        QTest::newRow("plus sign") << "+7" << 7LL;
        QTest::newRow("sign after blanks") << " -2 " << -2LL;
        QTest::newRow("empty") << "" << 10LL;
        QTest::newRow("sign alone") << "-" << 10LL;
        QTest::newRow("decimal") << "1.5" << 10LL;
        QTest::newRow("blank inside") << "1 5" << 10LL;
        QTest::newRow("digits then letters") << "12min" << 10LL;
        QTest::newRow("underscores between digits") << "1_000" << 1000LL;
        QTest::newRow("trailing underscore") << "10_" << 10LL;
        QTest::newRow("doubled underscore") << "1__0" << 10LL;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("١٥") << 15LL;
        QTest::newRow("superscript is no digit") << QString::fromUtf8("²") << 10LL;
        QTest::newRow("seconds would overflow") << "153722867280912931" << 10LL;
        QTest::newRow("largest that fits") << "153722867280912930" << 153722867280912930LL;
    }
    void duration() {
        QFETCH(QString, entry);
        QFETCH(qlonglong, minutes);
        QCOMPARE(bc::quiz::parse_duration_minutes(entry), minutes);
        const bc::Result<TestRecord> test =
            bc::quiz::build_new_test(NewTestInput{"T", entry, {full_block("Q")}}, {});
        QVERIFY(test.ok());
        QCOMPARE(test.value().duration_seconds, minutes * 60);
    }

    void new_id_avoids_taken_ids() {
        // Every id is 8 lowercase hex digits, and none repeats a saved test's.
        std::vector<Json> existing;
        for (int i = 0; i < 200; ++i) {
            const std::string id = bc::quiz::new_test_id(existing);
            QCOMPARE(id.size(), size_t(8));
            for (const Json& t : existing) QVERIFY(t["id"] != id);
            existing.push_back({{"id", id}});
        }
    }

    void records_read_with_defaults() {
        // A hand-edited or hostile file: wrong types and missing fields give
        // the defaults, never an exception.
        const Json j = Json::parse(R"({"id": 5, "name": ["x"], "duration_seconds": "600",
            "questions": [{"text": 3, "options": ["a", null, 7], "correct": "1"}, 17]})");
        const TestRecord t = TestRecord::from_json(j);
        QCOMPARE(t.id, std::string());
        QCOMPARE(t.name, std::string());
        QCOMPARE(t.duration_seconds, 0LL);
        QCOMPARE(t.questions.size(), size_t(2));
        QCOMPARE(js(t.questions[0].options), js(std::vector<std::string>{"a", "", ""}));
        QCOMPARE(t.questions[0].correct, 0LL);
        QCOMPARE(t.questions[1].options.size(), size_t(0));
        QCOMPARE(TestRecord::from_json(Json("not an object")).questions.size(), size_t(0));
    }

    void preview_texts() {
        const Json test = Json::parse(R"({"name": "N", "duration_seconds": -90,
            "questions": [{"id": 3, "text": "Why?", "options": ["a","b","c","d"], "correct": 1}]})");
        QCOMPARE(bc::quiz::preview_duration_line(test),
                 QStringLiteral("Duration: -2 minutes | Questions: 1"));
        const auto q = TestRecord::from_json(test).questions[0];
        QCOMPARE(bc::quiz::preview_question_title(q), QStringLiteral("Q3: Why?"));
        QCOMPARE(bc::quiz::preview_option_line(q, 0), QStringLiteral("   A) a"));
        QCOMPARE(bc::quiz::preview_option_line(q, 1), QStringLiteral("✓ B) b"));
        QCOMPARE(bc::quiz::test_list_label(test), QStringLiteral("📝 N (1 Q)"));
        // A name holding "%1" is shown as it is.
        QCOMPARE(bc::quiz::test_list_label(Json{{"name", "100%1 sure %2"}}),
                 QStringLiteral("📝 100%1 sure %2 (0 Q)"));
        QCOMPARE(bc::quiz::delete_confirm_text(Json::object()),
                 QStringLiteral("Delete test 'Unknown'?\n\nThis will also delete all results and "
                                "leaderboard data for this test."));
    }

    // --- Deleting ---

    void deleting_one_of_two_identical_tests() {
        const Json twin = {{"id", "aaaa1111"}, {"name", "Same"}, {"questions", Json::array()}};
        const Json other = {{"id", "bbbb2222"}, {"name", "Other"}};
        std::vector<Json> tests = {other, twin, twin};
        ResultsMap results;
        results.entry("aaaa1111").push_back(result("s", 1));
        results.entry("bbbb2222").push_back(result("t", 1));

        QVERIFY(bc::quiz::remove_first_equal_test(tests, twin));
        QCOMPARE(tests.size(), size_t(2));
        QCOMPARE(js(tests[0]), js(other));
        QCOMPARE(js(tests[1]), js(twin));
        // The twin left in the list keeps the results of their shared id.
        QVERIFY(!bc::quiz::remove_results_of_deleted_test(results, tests, twin));
        QVERIFY(results.find("aaaa1111"));

        QVERIFY(bc::quiz::remove_first_equal_test(tests, twin));
        QVERIFY(bc::quiz::remove_results_of_deleted_test(results, tests, twin));
        QVERIFY(!results.find("aaaa1111"));
        QVERIFY(results.find("bbbb2222"));
        QCOMPARE(js(tests), js(std::vector<Json>{other}));

        // A record that is not in the list: nothing changes.
        QVERIFY(!bc::quiz::remove_first_equal_test(tests, twin));
        QCOMPARE(tests.size(), size_t(1));
    }

    // --- Collecting results ---

    void first_result_of_a_host_wins() {
        ResultsMap results;
        Json first = {{"student_name", "Ann"}, {"score", 3}, {"total", 5}};
        QVERIFY(bc::quiz::merge_polled_result(results, "t1", first, "127.0.0.2", "lab-pc1"));
        QCOMPARE(js(first["client_host"]), js(Json("127.0.0.2")));
        QCOMPARE(js(first["client_hostname"]), js(Json("lab-pc1")));

        // The same result offered again, a changed one later, the same host on
        // another port: none is recorded.
        Json again = {{"student_name", "Ann"}, {"score", 3}, {"total", 5}};
        QVERIFY(!bc::quiz::merge_polled_result(results, "t1", again, "127.0.0.2", "lab-pc1"));
        Json changed = {{"student_name", "Ann"}, {"score", 5}, {"total", 5}};
        QVERIFY(!bc::quiz::merge_polled_result(results, "t1", changed, "127.0.0.2", "renamed"));
        QCOMPARE(results.find("t1")->size(), size_t(1));
        QCOMPARE(js((*results.find("t1"))[0]["score"]), js(Json(3)));

        // An agent cannot pose as another host, and an empty host name shows
        // as "Unknown"; another test has entries of its own.
        Json forged = {{"student_name", "Bob"}, {"client_host", "127.0.0.2"}};
        QVERIFY(bc::quiz::merge_polled_result(results, "t1", forged, "127.0.0.3", ""));
        QCOMPARE(js(forged["client_host"]), js(Json("127.0.0.3")));
        QCOMPARE(js(forged["client_hostname"]), js(Json("Unknown")));
        Json elsewhere = {{"student_name", "Ann"}};
        QVERIFY(bc::quiz::merge_polled_result(results, "t2", elsewhere, "127.0.0.2", "lab-pc1"));
        QCOMPARE(results.find("t1")->size(), size_t(2));
        QCOMPARE(results.entries().size(), size_t(2));
    }

    void poll_reply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("result") << 200 << QByteArray(R"({"success": true, "result": {"score": 1}})")
                                << true;
        QTest::newRow("status 500")
            << 500 << QByteArray(R"({"success": true, "result": {"score": 1}})") << false;
        QTest::newRow("success false")
            << 200 << QByteArray(R"({"success": false, "result": {"score": 1}})") << false;
        QTest::newRow("success not a boolean")
            << 200 << QByteArray(R"({"success": 1, "result": {"score": 1}})") << false;
        QTest::newRow("no result yet") << 200 << QByteArray(R"({"success": true})") << false;
        QTest::newRow("empty result")
            << 200 << QByteArray(R"({"success": true, "result": {}})") << false;
        QTest::newRow("result not an object")
            << 200 << QByteArray(R"({"success": true, "result": [1]})") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
        QTest::newRow("array body") << 200 << QByteArray("[]") << false;
        QTest::newRow("nested too deep") << 200
                                         << QByteArray(R"({"success": true, "result": {"a": )") +
                                                QByteArray(70, '[') + QByteArray(70, ']') + "}}"
                                         << false;
    }
    void poll_reply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QCOMPARE(bc::quiz::result_from_poll_reply(status, body).has_value(), accepted);
    }

    // --- Orderings ---

    void leaderboard_order() {
        const std::vector<Json> arrived = {
            result("no time", 8),     // ranks as 999 s
            result("slow", 8, 1000),  // slower than a missing time
            result("fast", 8, 30),
            result("same as fast", 8, 30),  // equal in both: arrival order
            result("best", 9, 500),
            result("fast float", 8, 30.5),
            result("no score", Json(), 1),  // counts as 0
            result("zero", 0, 2),
            result("score as text", "9", 1),
        };
        QCOMPARE(names(bc::quiz::leaderboard_ranking(arrived)),
                 (QStringList{"best", "fast", "same as fast", "fast float", "no time", "slow",
                              "no score", "score as text", "zero"}));
        // The results window and the report: by score only, arrival order kept.
        QCOMPARE(names(bc::quiz::results_by_score(arrived)),
                 (QStringList{"best", "no time", "slow", "fast", "same as fast", "fast float",
                              "no score", "zero", "score as text"}));
    }

    void ten_of_twelve_shown_and_sent() {
        std::vector<Json> arrived;
        for (int i = 0; i < 12; ++i) {
            arrived.push_back(result(qPrintable(QStringLiteral("s%1").arg(i)), i % 6, 100 - i,
                                     qPrintable(QStringLiteral("127.0.0.%1").arg(i + 2))));
        }
        const std::vector<Json> top = bc::quiz::leaderboard_top(arrived);
        QCOMPARE(names(top),
                 (QStringList{"s11", "s5", "s10", "s4", "s9", "s3", "s8", "s2", "s7", "s1"}));
        const Json body = bc::quiz::leaderboard_payload(top, "Quiz ✓");
        QStringList keys;
        for (const auto& [key, value] : body.items()) keys << QString::fromStdString(key);
        QCOMPARE(keys, (QStringList{"leaderboard", "test_name"}));
        QCOMPARE(js(body["test_name"]), js(Json("Quiz ✓")));
        QCOMPARE(body["leaderboard"].size(), size_t(10));
        // Each record complete as stored.
        QCOMPARE(js(body["leaderboard"][0]), js(arrived[11]));
        QCOMPARE(bc::quiz::leaderboard_rank_marker(1), QStringLiteral("🥇"));
        QCOMPARE(bc::quiz::leaderboard_rank_marker(3), QStringLiteral("🥉"));
        QCOMPARE(bc::quiz::leaderboard_rank_marker(4), QStringLiteral("4."));
        QCOMPARE(bc::quiz::leaderboard_top({}).size(), size_t(0));
    }

    void result_cells() {
        const Json bare = {{"client_hostname", "lab-pc7"}};
        QCOMPARE(bc::quiz::result_name(bare), std::string("lab-pc7"));
        QCOMPARE(bc::quiz::result_name(Json::object()), std::string("Unknown"));
        QCOMPARE(bc::quiz::result_usn(bare), std::string("N/A"));
        QCOMPARE(bc::quiz::score_text(bare), QStringLiteral("0/0"));
        QCOMPARE(bc::quiz::time_text(bare), QStringLiteral("0s"));
        const Json floats = {{"score", 7.5}, {"total", 8}, {"time_taken", 41.25}};
        QCOMPARE(bc::quiz::score_text(floats), QStringLiteral("7.5/8"));
        QCOMPARE(bc::quiz::time_text(floats), QStringLiteral("41.25s"));
        QCOMPARE(bc::quiz::push_status_text("Quiz", 1, 0),
                 QStringLiteral("Active: Quiz | Pushed to 1 clients"));
        QCOMPARE(bc::quiz::push_status_text("Quiz", 1, 1),
                 QStringLiteral("Active: Quiz | Pushed to 1 clients (errors: 1)"));
    }
};

QTEST_GUILESS_MAIN(TestQuizRules)
#include "test_quiz_rules.moc"
