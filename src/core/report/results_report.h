#pragma once
// The results report of one test ("📄 Export PDF"): the answer key, a
// one-table summary of all students and a detailed answer run per student,
// on A4 pages in Helvetica (with embedded fallback fonts for text outside
// Windows-1252).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "protocol/result.h"
#include "quiz/quiz_records.h"

namespace bc::report {

struct ReportDocument {
    QByteArray pdf;
    int pages = 0;
};

// Lays the report out for the test and its results in order of arrival.
// `generated` is the local time printed under the title.
Result<ReportDocument> build_results_report(
    const quiz::TestRecord& test, const std::vector<Json>& results,
    const QDateTime& generated = QDateTime::currentDateTime());

// Writes the document to `path` through a temporary file renamed into place.
Result<void> write_report_file(const QString& path, const QByteArray& pdf);

// "{name}_results.pdf", with the characters that cannot stand in a file
// name (/ \ : * ? " < > | and control characters) replaced by "_".
QString proposed_report_file_name(const std::string& test_name);

// --- The cells of the summary, as pure rules ---

// The score divided by "total" (1 when missing) times 100, with no decimals
// (an exact half to the even neighbour) and "%"; "N/A" for a total of 0.
std::string percent_text(const Json& result);

// For each question position the letter of the student's answer when it is
// a whole number below that question's number of options, else "-"; joined
// by two blanks.
std::string answers_text(const Json& result, const quiz::TestRecord& test);

// "Key: " and the correct letter of every question ("N/A" for a "correct"
// that is not a position of its options), joined by two blanks.
std::string key_text(const quiz::TestRecord& test);

// The first `n` characters (code points) of a UTF-8 text.
std::string cut_chars(const std::string& utf8, size_t n);

}  // namespace bc::report
