#include "report/results_report.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "fileio/safe_file.h"
#include "quiz/authoring.h"
#include "quiz/quiz_rules.h"
#include "report/pdf_canvas.h"

namespace bc::report {
namespace {

using quiz::QuestionRecord;
using quiz::TestRecord;
using Align = PdfCanvas::Align;

constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb KEY_BAND{41, 98, 235};
constexpr Rgb GREEN{0, 128, 0};
constexpr Rgb GREY{100, 100, 100};
constexpr Rgb RED{200, 0, 0};
constexpr Rgb DARK_GREY{80, 80, 80};
constexpr Rgb STUDENT_BAND{230, 240, 255};

// Section 1 starts a question on a new page below this; section 2 a row,
// section 3 a student and a question.
constexpr double KEY_QUESTION_LIMIT = 265;
constexpr double SUMMARY_ROW_LIMIT = 270;
constexpr double STUDENT_LIMIT = 230;
constexpr double DETAIL_QUESTION_LIMIT = 260;
constexpr double SUMMARY_ROW_HEIGHT = 10;

constexpr size_t QUESTION_CUT = 150;
constexpr size_t KEY_OPTION_CUT = 60;
constexpr size_t DETAIL_OPTION_CUT = 55;
constexpr size_t NAME_CUT = 20;
constexpr size_t USN_CUT = 15;

struct Column {
    const char* title;
    double width;
};
constexpr Column SUMMARY_COLUMNS[] = {{"#", 10},
                                      {"Name", 45},
                                      {"USN", 25},
                                      {"Score", 15},
                                      {"Time", 15},
                                      {"%", 15},
                                      {"Answers vs Correct", 65}};

// The answer at a question position when it is a whole number.
std::optional<long long> answer_at(const Json& result, size_t position) {
    if (!result.is_object()) return std::nullopt;
    const auto it = result.find("answers");
    if (it == result.end() || !it->is_array() || position >= it->size()) return std::nullopt;
    const Json& a = it->at(position);
    if (a.is_number_integer()) return a.get<long long>();
    if (a.is_number_float()) {
        const double v = a.get<double>();
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
            return static_cast<long long>(v);
    }
    return std::nullopt;
}

std::string time_shown(const Json& result) {
    return quiz::result_number_text(result, "time_taken", "0") + "s";
}

std::string question_heading(size_t position, const QuestionRecord& q) {
    return cut_chars("Q" + std::to_string(position + 1) + ": " + q.text, QUESTION_CUT);
}

void summary_header(PdfCanvas& pdf) {
    pdf.set_font(true, 10);
    for (const Column& c : SUMMARY_COLUMNS) pdf.framed_cell(c.width, SUMMARY_ROW_HEIGHT, c.title);
    pdf.end_row(SUMMARY_ROW_HEIGHT);
}

void answer_key_section(PdfCanvas& pdf, const TestRecord& test, const QDateTime& generated) {
    pdf.add_page();
    pdf.set_font(true, 16);
    pdf.line(10, "Test Results: " + test.name, Align::Center);
    pdf.set_font(false, 10);
    pdf.line(10, "Generated: " + quiz::created_text(generated), Align::Center);
    pdf.line(8,
             "Total Questions: " + std::to_string(test.questions.size()) + " | Duration: " +
                 std::to_string(quiz::whole_minutes(test.duration_seconds)) + " min",
             Align::Center);
    pdf.gap(5);

    pdf.set_font(true, 13);
    pdf.set_fill_color(KEY_BAND);
    pdf.set_text_color(WHITE);
    pdf.line(10, "  ANSWER KEY", Align::Left, true);
    pdf.set_text_color(BLACK);
    pdf.gap(3);

    for (size_t p = 0; p < test.questions.size(); ++p) {
        const QuestionRecord& q = test.questions[p];
        if (pdf.y() > KEY_QUESTION_LIMIT) pdf.add_page();
        pdf.set_font(true, 9);
        pdf.paragraph(5, question_heading(p, q));
        pdf.set_font(false, 9);
        for (size_t o = 0; o < q.options.size(); ++o) {
            const bool correct = static_cast<long long>(o) == q.correct;
            pdf.set_text_color(correct ? GREEN : GREY);
            pdf.line(5, "    " + quiz::option_letter(static_cast<long long>(o)) + ") " +
                            cut_chars(q.options[o], KEY_OPTION_CUT) + "  " +
                            (correct ? "[CORRECT]" : ""));
        }
        pdf.set_text_color(BLACK);
        pdf.gap(2);
    }
}

void summary_section(PdfCanvas& pdf, const TestRecord& test, const std::vector<Json>& ordered) {
    pdf.add_page();
    pdf.set_font(true, 12);
    pdf.line(10, "Results Summary");
    summary_header(pdf);
    pdf.set_font(false, 8);
    for (size_t r = 0; r < ordered.size(); ++r) {
        const Json& result = ordered[r];
        // A row that would cross the page-break line starts a new page with
        // the header, as one that starts below 270 mm does.
        if (pdf.y() > SUMMARY_ROW_LIMIT || pdf.y() + SUMMARY_ROW_HEIGHT > PdfCanvas::PAGE_BREAK_Y) {
            pdf.add_page();
            summary_header(pdf);
            pdf.set_font(false, 8);
        }
        const std::string cells[] = {
            std::to_string(r + 1),
            cut_chars(quiz::result_name(result), NAME_CUT),
            cut_chars(quiz::result_usn(result), USN_CUT),
            quiz::result_number_text(result, "score", "0") + "/" +
                quiz::result_number_text(result, "total", "0"),
            time_shown(result),
            percent_text(result),
            answers_text(result, test),
        };
        for (size_t c = 0; c < std::size(SUMMARY_COLUMNS); ++c)
            pdf.framed_cell(SUMMARY_COLUMNS[c].width, SUMMARY_ROW_HEIGHT, cells[c]);
        pdf.end_row(SUMMARY_ROW_HEIGHT);
    }
    pdf.set_font(true, 9);
    pdf.line(10, key_text(test));
    pdf.gap(2);
}

void detail_section(PdfCanvas& pdf, const TestRecord& test, const std::vector<Json>& ordered) {
    pdf.add_page();
    pdf.set_font(true, 14);
    pdf.line(10, "Detailed Answer Report (Per Student)", Align::Center);
    pdf.gap(5);
    const std::string question_count = std::to_string(test.questions.size());

    for (size_t r = 0; r < ordered.size(); ++r) {
        const Json& result = ordered[r];
        if (pdf.y() > STUDENT_LIMIT) pdf.add_page();
        pdf.set_font(true, 11);
        pdf.set_fill_color(STUDENT_BAND);
        pdf.line(8,
                 std::to_string(r + 1) + ". " + quiz::result_name(result) +
                     " | USN: " + quiz::result_usn(result) +
                     " | Score: " + quiz::result_number_text(result, "score", "0") + "/" +
                     quiz::result_number_text(result, "total", question_count),
                 Align::Left, true);
        pdf.set_font(false, 8);
        pdf.set_text_color(GREY);
        pdf.line(5, "   PC: " + bc::field(result, "client_hostname", "N/A") + " (" +
                        bc::field(result, "client_host", "N/A") +
                        ") | Time: " + time_shown(result));
        pdf.set_text_color(BLACK);
        pdf.gap(2);

        for (size_t p = 0; p < test.questions.size(); ++p) {
            const QuestionRecord& q = test.questions[p];
            if (pdf.y() > DETAIL_QUESTION_LIMIT) pdf.add_page();
            pdf.set_font(true, 9);
            pdf.paragraph(5, question_heading(p, q));
            pdf.set_font(false, 8);
            const std::optional<long long> answer = answer_at(result, p);
            for (size_t o = 0; o < q.options.size(); ++o) {
                const long long position = static_cast<long long>(o);
                const bool correct = position == q.correct;
                const bool chosen = answer && *answer == position;
                const char* marker = "";
                Rgb colour = DARK_GREY;
                if (correct && chosen) {
                    marker = "[CORRECT - Selected]";
                    colour = GREEN;
                } else if (correct) {
                    marker = "[CORRECT Answer]";
                    colour = GREEN;
                } else if (chosen) {
                    marker = "[WRONG - Selected]";
                    colour = RED;
                }
                pdf.set_text_color(colour);
                pdf.line(5, "      " + quiz::option_letter(position) + ") " +
                                cut_chars(q.options[o], DETAIL_OPTION_CUT) + "  " + marker);
            }
            pdf.set_text_color(BLACK);
            pdf.gap(1);
        }
        pdf.gap(3);
    }
}

}  // namespace

std::string cut_chars(const std::string& utf8, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (count == n) return utf8.substr(0, i);
            ++count;
        }
    }
    return utf8;
}

std::string percent_text(const Json& result) {
    const double score = quiz::result_number(result, "score", 0);
    const double total = quiz::result_number(result, "total", 1);
    if (total == 0) return "N/A";
    const double percent = score / total * 100;
    if (!std::isfinite(percent)) return "N/A";
    // printf rounds an exact half to the even neighbour in the default mode.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", percent);
    return buffer;
}

std::string answers_text(const Json& result, const TestRecord& test) {
    std::string out;
    for (size_t p = 0; p < test.questions.size(); ++p) {
        if (p > 0) out += "  ";
        const std::optional<long long> a = answer_at(result, p);
        const long long options = static_cast<long long>(test.questions[p].options.size());
        out += a && *a >= 0 && *a < options ? quiz::option_letter(*a) : std::string("-");
    }
    return out;
}

std::string key_text(const TestRecord& test) {
    std::string out = "Key: ";
    for (size_t p = 0; p < test.questions.size(); ++p) {
        if (p > 0) out += "  ";
        const QuestionRecord& q = test.questions[p];
        const bool valid = q.correct >= 0 && q.correct < static_cast<long long>(q.options.size());
        out += valid ? quiz::option_letter(q.correct) : std::string("N/A");
    }
    return out;
}

Result<ReportDocument> build_results_report(const TestRecord& test,
                                            const std::vector<Json>& results,
                                            const QDateTime& generated) {
    const std::vector<Json> ordered = quiz::results_by_score(results);
    PdfCanvas pdf;
    answer_key_section(pdf, test, generated);
    summary_section(pdf, test, ordered);
    detail_section(pdf, test, ordered);
    const int pages = pdf.pages();
    Result<QByteArray> bytes = pdf.finish();
    if (!bytes) return Failure{bytes.error()};
    return ReportDocument{std::move(bytes).value(), pages};
}

Result<void> write_report_file(const QString& path, const QByteArray& pdf) {
    return write_file_atomically(path, pdf);
}

QString proposed_report_file_name(const std::string& test_name) {
    QString name = QString::fromStdString(test_name);
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) ||
            QStringLiteral("/\\:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral("_results.pdf");
}

}  // namespace bc::report
