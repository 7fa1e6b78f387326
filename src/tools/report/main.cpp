// brindlecove-report TESTS_FILE RESULTS_FILE TEST OUTPUT.pdf
//
// Writes the results report of one test, named by its id or its name, from
// a tests file and a results file in the console's formats, with the same
// layout as the console's "📄 Export PDF". Neither input file is changed.
//
// Exit codes: 0 written; 2 wrong arguments; 3 an input file cannot be read
// or is not in its format; 4 no such test; 5 no results for the test;
// 6 the report cannot be built or written.

#include <QFile>
#include <QString>
#include <cstdio>
#include <string>

#include "quiz/quiz_store.h"
#include "report/results_report.h"
#include "util/printable.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_UNREADABLE = 3;
constexpr int EXIT_NO_TEST = 4;
constexpr int EXIT_NO_RESULTS = 5;
constexpr int EXIT_NOT_WRITTEN = 6;

// Text from the files, on one line with its control characters made visible.
std::string printable(const QString& text) { return bc::printable(text).toStdString(); }

int fail(int code, const QString& message) {
    std::fprintf(stderr, "brindlecove-report: %s\n", printable(message).c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: brindlecove-report TESTS_FILE RESULTS_FILE TEST OUTPUT.pdf\n"
                     "  TEST is the test's id or its name.\n");
        return EXIT_USAGE;
    }
    const QString tests_path = QFile::decodeName(argv[1]);
    const QString results_path = QFile::decodeName(argv[2]);
    const std::string wanted = argv[3];
    const QString output_path = QFile::decodeName(argv[4]);

    bc::Result<std::vector<bc::Json>> tests = bc::quiz::read_tests_file(tests_path);
    if (!tests)
        return fail(EXIT_UNREADABLE,
                    QStringLiteral("cannot read the tests file: %1").arg(tests.error()));
    bc::Result<bc::quiz::ResultsMap> results = bc::quiz::read_results_file(results_path);
    if (!results) {
        return fail(EXIT_UNREADABLE,
                    QStringLiteral("cannot read the results file: %1").arg(results.error()));
    }

    // The id first, then the name; the first match wins.
    const bc::Json* found = nullptr;
    for (const bc::Json& t : tests.value())
        if (!found && bc::field(t, "id", "") == wanted && t.contains("id")) found = &t;
    for (const bc::Json& t : tests.value())
        if (!found && bc::field(t, "name", "") == wanted && t.contains("name")) found = &t;
    if (!found) {
        return fail(EXIT_NO_TEST, QStringLiteral("no test with the id or name \"%1\" in %2")
                                      .arg(QString::fromStdString(wanted), tests_path));
    }
    const bc::quiz::TestRecord test = bc::quiz::TestRecord::from_json(*found);

    const std::vector<bc::Json>* entry = results.value().find(test.id);
    if (!entry || entry->empty()) {
        return fail(EXIT_NO_RESULTS,
                    QStringLiteral("No results to export for \"%1\" (id %2)")
                        .arg(QString::fromStdString(test.name), QString::fromStdString(test.id)));
    }

    bc::Result<bc::report::ReportDocument> document =
        bc::report::build_results_report(test, *entry);
    if (!document) {
        return fail(EXIT_NOT_WRITTEN,
                    QStringLiteral("cannot build the report: %1").arg(document.error()));
    }
    if (bc::Result<void> written = bc::report::write_report_file(output_path, document.value().pdf);
        !written) {
        return fail(EXIT_NOT_WRITTEN,
                    QStringLiteral("cannot write the report: %1").arg(written.error()));
    }
    std::printf("Results saved to %s (%d pages, %lld results)\n", printable(output_path).c_str(),
                document.value().pages, static_cast<long long>(entry->size()));
    return 0;
}
