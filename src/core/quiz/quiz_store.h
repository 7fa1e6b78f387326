#pragma once
// The tests file and the results file in the configuration folder.
//
// Tests file (TESTS_FILE): a JSON array of test records in creation order.
// Results file (RESULTS_FILE): a JSON object from test id to the array of
// that test's result records in order of arrival. Both are written whole on
// every change, UTF-8, indented by 2, non-ASCII as itself, through a
// temporary file renamed over the name.
//
// A file at either name that cannot be read or parsed (not a regular file,
// a link, too large, not JSON, nested too deep, not of the file's shape) is
// set aside under a new name beside it when a load finds it, and the console
// says so; the next save then writes a new file and nothing stored is lost.
// Should the rename fail, saves to that name fail until it succeeds.
//
// The results map and its file are shared with the results pollers: the
// caller holds the main window's results lock around load_results() and
// save_results().

#include <QString>
#include <vector>

#include "protocol/result.h"
#include "quiz/quiz_records.h"

namespace bc::quiz {

// Larger files are refused as unreadable.
inline constexpr qint64 MAX_QUIZ_FILE_BYTES = 64 * 1024 * 1024;

// Create the configuration folder (with its parents) when needed and return
// the full path of the tests file or of the results file.
QString tests_file_path();
QString results_file_path();
// "saved_tests.json" in the folder of the program's own files, where earlier
// versions kept the tests.
QString legacy_tests_file_path();

// --- Reading and writing a given file, without console output ---

// The test records of a tests file (an array of objects).
Result<std::vector<Json>> read_tests_file(const QString& path);
// The results map of a results file (an object of arrays of objects).
Result<ResultsMap> read_results_file(const QString& path);

QByteArray tests_file_text(const std::vector<Json>& tests);
QByteArray results_file_text(const ResultsMap& results);

Result<void> write_tests_file(const QString& path, const std::vector<Json>& tests);
Result<void> write_results_file(const QString& path, const ResultsMap& results);

// --- The console's loads and saves, with their console lines ---

// The saved tests: from the tests file; else, once, migrated from the legacy
// location (the legacy file is left in place and the tests are saved into
// the configuration folder at once); else none. Prints the "[DEBUG] ..."
// lines of each case; an unreadable file gives none and is set aside.
std::vector<Json> load_tests();
// Writes the tests file and prints "[DEBUG] Saved {n} tests to {path}", or
// prints "[DEBUG] Error saving tests: {error}" with the trace and returns the
// failure.
Result<void> save_tests(const std::vector<Json>& tests);

// The results map from the results file; empty when there is none, or when
// it is unreadable ("[DEBUG] Error loading test results: {error}", set aside).
ResultsMap load_results();
// Writes the results file; on failure prints "[DEBUG] Error saving test
// results: {error}" and returns the failure.
Result<void> save_results(const ResultsMap& results);

}  // namespace bc::quiz
