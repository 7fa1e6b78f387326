// The results report read back with poppler: the sections in their order,
// the summary's cells, cuts, markers and colours, a class list that runs
// over several pages, names outside Latin-1; and the summary's pure rules.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "pdf_reader.h"
#include "quiz_test_support.h"
#include "report/results_report.h"

using bc::Json;
using bc::quiz::TestRecord;
using bc::test::file_bytes;
using bc::test::page_lines;
using bc::test::pdf_pages;
using bc::test::PdfWord;

namespace {

const std::string LONG_QUESTION =
    "Which of these statements about the water cycle, the evaporation of the seas, the "
    "forming of clouds and the rain that falls on the hills is true? Think carefully END";
const std::string LONG_OPTION =
    "An option that goes on and on well past sixty characters, and even past fifty-five TAIL";
const std::string KANNADA_QUESTION = "ಕನ್ನಡ ಭಾಷೆಯ ಪ್ರಶ್ನೆ";
const std::string NAME_30 = "Abcdefghijklmnopqrstuvwxyz0123";

TestRecord quiz() {
    return TestRecord::from_json(Json{
        {"id", "ab12cd34"},
        {"name", "Quiz Ünit 5"},
        {"duration_seconds", 930},
        {"questions",
         {{{"id", 1}, {"text", "2+2?"}, {"options", {"3", "4", "5", LONG_OPTION}}, {"correct", 1}},
          {{"id", 3}, {"text", LONG_QUESTION}, {"options", {"a", "b", "c", "d"}}, {"correct", 0}},
          {{"id", 4},
           {"text", KANNADA_QUESTION},
           {"options", {"ಒಂದು", "ಎರಡು", "ಮೂರು", "ನಾಲ್ಕು"}},
           {"correct", 2}}}},
        {"created", "2026-01-02 03:04"}});
}

Json student(const std::string& name, Json score, Json total, Json answers, const char* usn,
             const char* host = "127.0.0.2") {
    Json r = Json::object();
    if (!name.empty()) r["student_name"] = name;
    if (usn) r["student_usn"] = usn;
    if (!score.is_null()) r["score"] = score;
    if (!total.is_null()) r["total"] = total;
    r["time_taken"] = 45;
    r["answers"] = answers;
    r["client_host"] = host;
    r["client_hostname"] = "lab-pc";
    return r;
}

// In order of arrival.
std::vector<Json> class_results() {
    return {
        student("Cy", 3, 8, {1, 0, 2}, "USN3"),
        student("Ann", 7, 8, {1, nullptr, 2}, "USN1"),             // skipped question 2
        student("Bob", 1, 8, {0, 1}, "USN2"),                      // answers shorter
        student("Equal Later", 3, 8, {4, 0, 2}, "USN4"),           // 4 is no option
        student("Łukasz Żółć", 2, Json(), {1.0, "1", 9}, "USN5"),  // no total
        student("Дмитрий Петров", 0, 0, Json(), "USN6"),           // total 0, no answers
        student(NAME_30, 0, 8, {3, 3, 3}, "USN7-IS-A-LONG-NUMBER"),
        student("", 0, 8, {0, 0, 0}, nullptr, "127.0.0.9"),  // no name, no USN
    };
}

struct Report {
    QTemporaryDir dir;
    QString path;
    int pages = 0;
    QStringList page_text;
};

std::unique_ptr<Report> make_report(const TestRecord& test, const std::vector<Json>& results) {
    auto r = std::make_unique<Report>();
    r->path = r->dir.filePath("report.pdf");
    bc::Result<bc::report::ReportDocument> doc =
        bc::report::build_results_report(test, results, QDateTime(QDate(2026, 5, 6), QTime(7, 8)));
    if (!doc) qFatal("report not built: %s", qPrintable(doc.error()));
    if (!bc::report::write_report_file(r->path, doc.value().pdf)) qFatal("report not written");
    r->pages = doc.value().pages;
    r->page_text = pdf_pages(r->path);
    return r;
}

int page_with(const QStringList& pages, const QString& text) {
    for (int i = 0; i < pages.size(); ++i)
        if (pages[i].contains(text)) return i;
    return -1;
}

// The lines of section 3 from a student's header to the next one.
QStringList detail_block(const QStringList& pages, const QString& header_start) {
    QStringList lines;
    const int start = page_with(pages, QStringLiteral("Detailed Answer Report (Per Student)"));
    for (int p = start; p < pages.size(); ++p) lines << page_lines(pages[p]);
    QStringList block;
    bool in = false;
    static const QRegularExpression student_header(QStringLiteral(R"(^\d+\. .* \| USN: )"));
    for (const QString& l : lines) {
        const QString t = l.trimmed();
        if (student_header.match(t).hasMatch()) {
            if (in) break;
            in = t.startsWith(header_start);
        }
        if (in) block << t;
    }
    return block;
}

// The option lines of question `q` (from 1) in a student's block.
QStringList option_lines(const QStringList& block, int q) {
    QStringList out;
    bool in = false;
    for (const QString& l : block) {
        if (l.startsWith(QStringLiteral("Q%1: ").arg(q))) {
            in = true;
            continue;
        }
        if (in && l.startsWith(QLatin1Char('Q')) && l.contains(QLatin1String(": "))) break;
        // pdftotext gives runs of blanks as one.
        if (in && QRegularExpression(QStringLiteral(R"(^[A-D]\) )")).match(l).hasMatch())
            out << l.simplified();
    }
    return out;
}

QRegularExpression row(const QString& pattern) {
    return QRegularExpression(QStringLiteral("^\\s*") + pattern + QStringLiteral("\\s*$"),
                              QRegularExpression::MultilineOption);
}

}  // namespace

class TestResultsReport : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty() ||
            QStandardPaths::findExecutable("pdftoppm").isEmpty())
            QFAIL("pdftotext and pdftoppm (poppler-utils) are needed: run scripts/install-deps");
        report_ = make_report(quiz(), class_results());
        QVERIFY(report_->page_text.size() == report_->pages);
    }

    void sections_in_order() {
        const QStringList& pages = report_->page_text;
        const QStringList first = page_lines(pages[0]);
        QCOMPARE(first[0].trimmed(), QStringLiteral("Test Results: Quiz Ünit 5"));
        QCOMPARE(first[1].trimmed(), QStringLiteral("Generated: 2026-05-06 07:08"));
        QCOMPARE(first[2].trimmed(), QStringLiteral("Total Questions: 3 | Duration: 15 min"));
        QCOMPARE(first[3].trimmed(), QStringLiteral("ANSWER KEY"));
        // Each later section starts a page of its own.
        const int summary = page_with(pages, "Results Summary");
        const int detail = page_with(pages, "Detailed Answer Report (Per Student)");
        QVERIFY(summary > 0);
        QVERIFY(detail > summary);
        QCOMPARE(page_lines(pages[summary])[0].trimmed(), QStringLiteral("Results Summary"));
        QCOMPARE(page_lines(pages[detail])[0].trimmed(),
                 QStringLiteral("Detailed Answer Report (Per Student)"));
        QVERIFY(!pages[0].contains("Results Summary"));
    }

    void answer_key() {
        const QStringList key = page_lines(report_->page_text[0]);
        QVERIFY(key.contains(QStringLiteral("Q1: 2+2?")));
        QVERIFY(key.contains(QStringLiteral("    B) 4 [CORRECT]")) ||
                key.filter(QRegularExpression(R"(^\s*B\) 4\s+\[CORRECT\]$)")).size() == 1);
        QCOMPARE(key.filter(QStringLiteral("[CORRECT]")).size(), 3);
        // Options cut at 60 characters here.
        const QString cut60 = QString::fromStdString(LONG_OPTION).left(60);
        QVERIFY(
            key.filter(QRegularExpression(QStringLiteral("D\\) ") +
                                          QRegularExpression::escape(cut60) + QStringLiteral("$")))
                .size() == 1);
        QVERIFY(!report_->page_text[0].contains(QStringLiteral("TAIL")));
        // "Q2: " and the question together cut to 150 characters, wrapped.
        const QString joined = key.join(QLatin1Char(' ')).simplified();
        const QString cut150 =
            (QStringLiteral("Q2: ") + QString::fromStdString(LONG_QUESTION)).left(150);
        QVERIFY2(joined.contains(cut150.simplified()), qPrintable(joined));
        QVERIFY(!joined.contains(QStringLiteral("END")));
    }

    void summary_rows() {
        const QString summary =
            report_->page_text[page_with(report_->page_text, "Results Summary")];
        QVERIFY(row(R"(#\s+Name\s+USN\s+Score\s+Time\s+%\s+Answers vs Correct)")
                    .match(summary)
                    .hasMatch());
        // By score from high to low; equal scores in order of arrival.
        const QStringList expected_rows = {
            R"(1\s+Ann\s+USN1\s+7/8\s+45s\s+88%\s+B\s+-\s+C)",
            R"(2\s+Cy\s+USN3\s+3/8\s+45s\s+38%\s+B\s+A\s+C)",
            R"(3\s+Equal Later\s+USN4\s+3/8\s+45s\s+38%\s+-\s+A\s+C)",
            R"(4\s+Łukasz Żółć\s+USN5\s+2/0\s+45s\s+200%\s+B\s+-\s+-)",
            R"(5\s+Bob\s+USN2\s+1/8\s+45s\s+12%\s+A\s+B\s+-)",
            R"(6\s+Дмитрий Петров\s+USN6\s+0/0\s+45s\s+N/A\s+-\s+-\s+-)",
            R"(7\s+Abcdefghijklmnopqrst\s+USN7-IS-A-LONG-\s+0/8\s+45s\s+0%\s+D\s+D\s+D)",
            R"(8\s+lab-pc\s+N/A\s+0/8\s+45s\s+0%\s+A\s+A\s+A)",
        };
        qsizetype last = -1;
        for (const QString& pattern : expected_rows) {
            const QRegularExpressionMatch m = row(pattern).match(summary);
            QVERIFY2(m.hasMatch(), qPrintable(pattern + "\n" + summary));
            QVERIFY(m.capturedStart() > last);
            last = m.capturedStart();
        }
        QVERIFY(!summary.contains(QString::fromStdString(NAME_30)));
        QVERIFY(row(R"(Key: B\s+A\s+C)").match(summary).hasMatch());
    }

    void detail_markers() {
        const QStringList& pages = report_->page_text;
        // Ann left question 2: its correct option is shown, nothing chosen.
        const QStringList ann = detail_block(pages, "1. Ann | USN: USN1 | Score: 7/8");
        QVERIFY(!ann.isEmpty());
        QVERIFY(ann.filter(QRegularExpression(R"(^PC: lab-pc \(127\.0\.0\.2\) \| Time: 45s$)"))
                    .size() == 1);
        QCOMPARE(option_lines(ann, 1),
                 (QStringList{"A) 3", "B) 4 [CORRECT - Selected]", "C) 5",
                              "D) " + QString::fromStdString(LONG_OPTION).left(55)}));
        QCOMPARE(option_lines(ann, 2),
                 (QStringList{"A) a [CORRECT Answer]", "B) b", "C) c", "D) d"}));

        // 4 is no option: nothing chosen; a wrong choice is marked.
        const QStringList later = detail_block(pages, "3. Equal Later | USN: USN4 | Score: 3/8");
        QCOMPARE(option_lines(later, 1),
                 (QStringList{"A) 3", "B) 4 [CORRECT Answer]", "C) 5",
                              "D) " + QString::fromStdString(LONG_OPTION).left(55)}));
        const QStringList cy = detail_block(pages, "2. Cy | USN: USN3 | Score: 3/8");
        QCOMPARE(option_lines(cy, 2),
                 (QStringList{"A) a [CORRECT - Selected]", "B) b", "C) c", "D) d"}));
        const QStringList bob = detail_block(pages, "5. Bob | USN: USN2 | Score: 1/8");
        QCOMPARE(option_lines(bob, 1),
                 (QStringList{"A) 3 [WRONG - Selected]", "B) 4 [CORRECT Answer]", "C) 5",
                              "D) " + QString::fromStdString(LONG_OPTION).left(55)}));

        // No total: the score over the number of questions; names whole here.
        QVERIFY(!detail_block(pages, "4. Łukasz Żółć | USN: USN5 | Score: 2/3").isEmpty());
        QVERIFY(!detail_block(pages, "7. " + QString::fromStdString(NAME_30) +
                                         " | USN: USN7-IS-A-LONG-NUMBER | Score: 0/8")
                     .isEmpty());
        QVERIFY(!detail_block(pages, "8. lab-pc | USN: N/A | Score: 0/8").isEmpty());
    }

    void text_outside_latin1_is_readable() {
        const QString all = report_->page_text.join(QLatin1Char('\n'));
        for (const std::string& text :
             {std::string("Łukasz Żółć"), std::string("Дмитрий Петров"), KANNADA_QUESTION,
              std::string("ನಾಲ್ಕು"), std::string("Quiz Ünit 5")}) {
            QVERIFY2(all.contains(QString::fromStdString(text)), text.c_str());
        }
        QVERIFY(!all.contains(QLatin1Char('?') + QStringLiteral("ukasz")));
        QVERIFY(!all.contains(QChar(0xFFFD)));
    }

    void colours() {
        const int key_page = 1;
        const QImage key = bc::test::pdf_page_image(report_->path, key_page);
        const QList<PdfWord> key_words = bc::test::pdf_words(report_->path, key_page);
        // The first word with the text below `y` points.
        const auto find = [](const QList<PdfWord>& words, const QString& text, double y = 0) {
            for (const PdfWord& w : words)
                if (w.text == text && w.y_min > y) return w;
            return PdfWord{};
        };
        // The key band: white letters on (41, 98, 235).
        const PdfWord band = find(key_words, "ANSWER");
        QVERIFY(band.x_max > 0);
        QVERIFY(bc::test::near_colour(
            key.pixelColor(int(560 * 4), int((band.y_min + band.y_max) * 2)), 41, 98, 235, 2));
        const PdfWord correct = find(key_words, "[CORRECT]");
        QVERIFY(bc::test::near_colour(bc::test::ink_colour(key, correct), 0, 128, 0));
        const PdfWord other = find(key_words, "5", find(key_words, "Q1:").y_max);  // option C
        QVERIFY(bc::test::near_colour(bc::test::ink_colour(key, other), 100, 100, 100, 12));

        const int detail_page =
            page_with(report_->page_text, "Detailed Answer Report (Per Student)") + 1;
        const QImage detail = bc::test::pdf_page_image(report_->path, detail_page);
        const QList<PdfWord> words = bc::test::pdf_words(report_->path, detail_page);
        const PdfWord first_student = find(words, "Ann");
        QVERIFY(bc::test::near_colour(
            detail.pixelColor(int(560 * 4), int((first_student.y_min + first_student.y_max) * 2)),
            230, 240, 255, 2));
        QVERIFY(bc::test::near_colour(bc::test::ink_colour(detail, find(words, "Selected]")), 0,
                                      128, 0));
        QVERIFY(
            bc::test::near_colour(bc::test::ink_colour(detail, find(words, "Answer]")), 0, 128, 0));
        const int wrong_page = page_with(report_->page_text, "[WRONG - Selected]") + 1;
        const QList<PdfWord> wrong_words = bc::test::pdf_words(report_->path, wrong_page);
        const PdfWord wrong = find(wrong_words, "[WRONG");
        QVERIFY(wrong.x_max > 0);
        QVERIFY(bc::test::near_colour(
            bc::test::ink_colour(bc::test::pdf_page_image(report_->path, wrong_page), wrong), 200,
            0, 0));
        QVERIFY(bc::test::near_colour(bc::test::ink_colour(detail, find(words, "PC:")), 100, 100,
                                      100, 12));
        QVERIFY(bc::test::near_colour(
            bc::test::ink_colour(detail, find(words, "5", first_student.y_max)), 80, 80, 80, 12));
        QVERIFY(
            bc::test::near_colour(bc::test::ink_colour(detail, find(words, "Ann")), 0, 0, 0, 12));
    }

    void long_class_list_repeats_the_header() {
        std::vector<Json> results;
        for (int i = 1; i <= 60; ++i) {
            results.push_back(student("Student " + std::to_string(i), 100 - i, 100, {1, 0, 2},
                                      qPrintable(QStringLiteral("U%1").arg(i))));
        }
        const auto report = make_report(quiz(), results);
        const QStringList& pages = report->page_text;
        const int summary = page_with(pages, "Results Summary");
        const int detail = page_with(pages, "Detailed Answer Report (Per Student)");
        QCOMPARE(detail - summary, 3);

        static const QRegularExpression header(
            R"(^#\s+Name\s+USN\s+Score\s+Time\s+%\s+Answers vs Correct$)");
        static const QRegularExpression numbered(R"(^\s*(\d+)\s+Student )");
        int expected = 1;
        QList<int> rows_per_page;
        for (int p = summary; p < detail; ++p) {
            QStringList lines = page_lines(pages[p]);
            if (p == summary) lines.removeFirst();  // "Results Summary"
            // Every page of the table starts with its header.
            QVERIFY2(header.match(lines[0].trimmed()).hasMatch(), qPrintable(pages[p]));
            int rows = 0;
            for (const QString& l : lines.mid(1)) {
                const auto m = numbered.match(l);
                if (!m.hasMatch()) continue;
                QCOMPARE(m.captured(1).toInt(), expected++);
                ++rows;
            }
            rows_per_page << rows;
        }
        QCOMPARE(expected, 61);
        // Rows start at 30, 40, ... 260 mm on the first page: the 25th would
        // start at 270 mm and cross the break line, so it opens the next page.
        QCOMPARE(rows_per_page, (QList<int>{24, 25, 11}));
    }

    void summary_rules_data() {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("answers");  // for the three questions of quiz()
        QTest::newRow("7 of 8") << QByteArray(R"({"score": 7, "total": 8, "answers": [0, 1, 2]})")
                                << "88%"
                                << "A  B  C";
        QTest::newRow("1 of 8, half to even") << QByteArray(R"({"score": 1, "total": 8})") << "12%"
                                              << "-  -  -";
        QTest::newRow("3 of 8") << QByteArray(R"({"score": 3, "total": 8})") << "38%"
                                << "-  -  -";
        QTest::newRow("5 of 8, half to even") << QByteArray(R"({"score": 5, "total": 8})") << "62%"
                                              << "-  -  -";
        QTest::newRow("no total") << QByteArray(R"({"score": 2})") << "200%"
                                  << "-  -  -";
        QTest::newRow("total 0") << QByteArray(R"({"score": 2, "total": 0})") << "N/A"
                                 << "-  -  -";
        QTest::newRow("no score") << QByteArray(R"({"total": 3})") << "0%"
                                  << "-  -  -";
        QTest::newRow("fractional score") << QByteArray(R"({"score": 2.5, "total": 4})") << "62%"
                                          << "-  -  -";
        QTest::newRow("score as text") << QByteArray(R"({"score": "3", "total": 4})") << "0%"
                                       << "-  -  -";
        QTest::newRow("null and short answers") << QByteArray(R"({"answers": [null, 3]})") << "0%"
                                                << "-  D  -";
        QTest::newRow("answer 4 and negative") << QByteArray(R"({"answers": [4, -1, 3]})") << "0%"
                                               << "-  -  D";
        QTest::newRow("whole float, text, true")
            << QByteArray(R"({"answers": [2.0, "1", true]})") << "0%"
            << "C  -  -";
        QTest::newRow("fraction") << QByteArray(R"({"answers": [1.5, 0, 0]})") << "0%"
                                  << "-  A  A";
        QTest::newRow("answers not a list") << QByteArray(R"({"answers": {"0": 1}})") << "0%"
                                            << "-  -  -";
    }
    void summary_rules() {
        QFETCH(QByteArray, result);
        QFETCH(QString, percent);
        QFETCH(QString, answers);
        const Json r = Json::parse(result.toStdString());
        QCOMPARE(QString::fromStdString(bc::report::percent_text(r)), percent);
        QCOMPARE(QString::fromStdString(bc::report::answers_text(r, quiz())), answers);
    }

    void key_letters() {
        TestRecord t = quiz();
        QCOMPARE(QString::fromStdString(bc::report::key_text(t)), QStringLiteral("Key: B  A  C"));
        t.questions[0].correct = 4;
        t.questions[1].correct = -1;
        QCOMPARE(QString::fromStdString(bc::report::key_text(t)),
                 QStringLiteral("Key: N/A  N/A  C"));
    }

    void cuts_count_characters() {
        QCOMPARE(bc::report::cut_chars("abcdef", 3), std::string("abc"));
        QCOMPARE(bc::report::cut_chars("ab", 3), std::string("ab"));
        QCOMPARE(bc::report::cut_chars("ŁŻóćx", 4), std::string("ŁŻóć"));
        QCOMPARE(bc::report::cut_chars("ಕನ್ನಡ", 2), std::string("ಕನ"));
        QCOMPARE(bc::report::cut_chars("", 0), std::string());
    }

    void proposed_file_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Math Quiz"
                               << "Math Quiz_results.pdf";
        QTest::newRow("separators") << "Unit 1/2\\3"
                                    << "Unit 1_2_3_results.pdf";
        QTest::newRow("reserved") << "a:b*c?d\"e<f>g|h"
                                  << "a_b_c_d_e_f_g_h_results.pdf";
        QTest::newRow("control characters") << "tab\there\nnew"
                                            << "tab_here_new_results.pdf";
        QTest::newRow("non-ASCII kept")
            << QString::fromUtf8("Ünit ಕನ್ನಡ") << QString::fromUtf8("Ünit ಕನ್ನಡ_results.pdf");
        QTest::newRow("dots only") << ".."
                                   << ".._results.pdf";
    }
    void proposed_file_name() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(bc::report::proposed_report_file_name(name.toStdString()), file);
    }

    void written_through_a_temporary_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.pdf");
        const QString victim = dir.filePath("victim");
        QVERIFY(bc::test::put_file(victim, "keep me"));
        QVERIFY(QFile::link(victim, path));
        const auto doc = bc::report::build_results_report(quiz(), class_results());
        QVERIFY(doc.ok());
        QVERIFY(bc::report::write_report_file(path, doc.value().pdf).ok());
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(file_bytes(victim), QByteArray("keep me"));
        const QByteArray pdf = file_bytes(path);
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        QCOMPARE(bc::test::folder_entries(dir.path()), (QStringList{"out.pdf", "victim"}));
    }

  private:
    std::unique_ptr<Report> report_;
};

QTEST_GUILESS_MAIN(TestResultsReport)
#include "test_results_report.moc"
