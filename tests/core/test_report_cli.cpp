// brindlecove-report end to end: real files in, a PDF out that poppler reads
// back, and a clear message with its own exit code for each failure. The
// input files are never changed, even when they are broken.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "pdf_reader.h"
#include "quiz_test_support.h"

using bc::test::file_bytes;
using bc::test::put_file;

namespace {

const QByteArray TESTS = R"([
  {"id": "11111111", "name": "Other", "duration_seconds": 60, "questions": [], "created": ""},
  {"id": "ab12cd34", "name": "Quiz Ünit 5", "duration_seconds": 600,
   "questions": [{"id": 1, "text": "2+2?", "options": ["3", "4", "5", "6"], "correct": 1}],
   "created": "2026-01-02 03:04"},
  {"id": "99999999", "name": "No results", "duration_seconds": 60, "questions": [], "created": ""}
])";

const QByteArray RESULTS = R"({
  "ab12cd34": [
    {"student_name": "Дмитрий", "student_usn": "U1", "score": 1, "total": 1, "time_taken": 12,
     "answers": [1], "client_host": "127.0.0.2", "client_hostname": "pc1"},
    {"student_name": "Łukasz", "student_usn": "U2", "score": 0, "total": 1, "time_taken": 20,
     "answers": [0], "client_host": "127.0.0.3", "client_hostname": "pc2"}
  ],
  "99999999": []
})";

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run run_report(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-report"), args);
    Run r;
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class TestReportCli : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        // A fresh folder for every test function.
        holder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(holder_->isValid());
        tests_ = in_dir("saved_tests.json");
        results_ = in_dir("test_results.json");
        QVERIFY(put_file(tests_, TESTS));
        QVERIFY(put_file(results_, RESULTS));
    }

    void exports_by_id_or_name_data() {
        QTest::addColumn<QString>("test");
        QTest::newRow("by id") << "ab12cd34";
        QTest::newRow("by name") << QString::fromUtf8("Quiz Ünit 5");
    }
    void exports_by_id_or_name() {
        QFETCH(QString, test);
        const QString out = in_dir("report.pdf");
        const Run r = run_report({tests_, results_, test, out});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("Results saved to " + out), qPrintable(r.out));
        const QStringList pages = bc::test::pdf_pages(out);
        QCOMPARE(pages.size(), 3);
        QVERIFY(pages[0].contains(QString::fromUtf8("Test Results: Quiz Ünit 5")));
        QVERIFY(pages[1].contains(QStringLiteral("Results Summary")));
        QVERIFY(QRegularExpression(QString::fromUtf8(R"(1\s+Дмитрий\s+U1\s+1/1\s+12s\s+100%\s+B)"))
                    .match(pages[1])
                    .hasMatch());
        QVERIFY(pages[2].contains(QString::fromUtf8("2. Łukasz | USN: U2 | Score: 0/1")));
        QCOMPARE(file_bytes(tests_), TESTS);
        QCOMPARE(file_bytes(results_), RESULTS);
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("tests");
        QTest::addColumn<QByteArray>("results");
        QTest::addColumn<QString>("test");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such test")
            << TESTS << RESULTS << "nope" << 4 << "no test with the id or name \"nope\"";
        QTest::newRow("no results for it")
            << TESTS << RESULTS << "No results" << 5 << "No results to export for \"No results\"";
        QTest::newRow("test without an entry")
            << TESTS << RESULTS << "Other" << 5 << "No results to export for \"Other\"";
        QTest::newRow("tests file not JSON")
            << QByteArray("[{") << RESULTS << "ab12cd34" << 3 << "cannot read the tests file: ";
        QTest::newRow("tests file of the wrong shape")
            << QByteArray("{}") << RESULTS << "ab12cd34" << 3 << "cannot read the tests file: ";
        QTest::newRow("results file not JSON") << TESTS << QByteArray("{\"a\": [") << "ab12cd34"
                                               << 3 << "cannot read the results file: ";
        QTest::newRow("results nested too deep")
            << TESTS << QByteArray("{\"a\": ") + QByteArray(80, '[') + QByteArray(80, ']') + "}"
            << "ab12cd34" << 3 << "cannot read the results file: ";
    }
    void failures() {
        QFETCH(QByteArray, tests);
        QFETCH(QByteArray, results);
        QFETCH(QString, test);
        QFETCH(int, code);
        QFETCH(QString, message);
        QVERIFY(put_file(tests_, tests));
        QVERIFY(put_file(results_, results));
        const QString out = in_dir("report.pdf");
        const Run r = run_report({tests_, results_, test, out});
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.startsWith("brindlecove-report: " + message), qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
        // Broken inputs stay where and as they are.
        QCOMPARE(file_bytes(tests_), tests);
        QCOMPARE(file_bytes(results_), results);
    }

    void missing_and_linked_inputs() {
        const QString out = in_dir("report.pdf");
        Run r = run_report({in_dir("missing.json"), results_, "ab12cd34", out});
        QCOMPARE(r.code, 3);
        QVERIFY(r.err.startsWith("brindlecove-report: cannot read the tests file: "));
        // A link is not read through.
        const QString link = in_dir("link.json");
        QVERIFY(QFile::link(results_, link));
        r = run_report({tests_, link, "ab12cd34", out});
        QCOMPARE(r.code, 3);
        QVERIFY(r.err.contains("symbolic link"));
        QVERIFY(!QFile::exists(out));
    }

    void usage_and_unwritable_output() {
        Run r = run_report({tests_, results_});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.startsWith("usage: brindlecove-report "));
        r = run_report({tests_, results_, "ab12cd34", in_dir("no/such/folder/r.pdf")});
        QCOMPARE(r.code, 6);
        QVERIFY(r.err.startsWith("brindlecove-report: cannot write the report: "));
    }

    void names_are_printed_on_one_line() {
        // A test name with a line break in a hostile file.
        QVERIFY(put_file(tests_, R"([{"id": "ab12cd34", "name": "evil\nname", "questions": []}])"));
        QVERIFY(put_file(results_, "{}"));
        const Run r = run_report({tests_, results_, "ab12cd34", in_dir("r.pdf")});
        QCOMPARE(r.code, 5);
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY(r.err.contains("evil\\x0aname"));
    }

  private:
    QString in_dir(const QString& name) const { return holder_->filePath(name); }

    std::unique_ptr<QTemporaryDir> holder_;
    QString tests_, results_;
};

QTEST_GUILESS_MAIN(TestReportCli)
#include "test_report_cli.moc"
