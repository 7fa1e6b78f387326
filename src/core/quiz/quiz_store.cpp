#include "quiz/quiz_store.h"

#include <QDir>
#include <mutex>
#include <set>

#include "fileio/json_file.h"
#include "fileio/safe_file.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/program_dir.h"
#include "util/settings.h"
#include "util/stack_trace.h"

namespace bc::quiz {
namespace {

Result<Json> read_json_file(const QString& path) {
    Result<QByteArray> bytes = read_regular_file(path, MAX_QUIZ_FILE_BYTES);
    if (!bytes) return Failure{bytes.error()};
    Result<Json> parsed = parse_json_bounded(bytes.value());
    if (!parsed) return Failure{QStringLiteral("%1: %2").arg(path, parsed.error())};
    return std::move(parsed).value();
}

// Names at which an unreadable file could not be set aside: no save may
// write over them until it is.
std::mutex g_aside_mutex;
std::set<QString> g_unreadable_left_in_place;

void set_aside_unreadable(const QString& path) {
    Result<QString> moved = set_file_aside(path);
    std::lock_guard lock(g_aside_mutex);
    if (moved) {
        g_unreadable_left_in_place.erase(path);
        console_line(QStringLiteral("[Warning] Unreadable file %1 set aside as %2")
                         .arg(path, moved.value()));
    } else {
        g_unreadable_left_in_place.insert(path);
        console_line(QStringLiteral("[Warning] Unreadable file %1 could not be set aside: %2")
                         .arg(path, moved.error()));
    }
}

// Before a save: an unreadable file that is still at the name is moved away
// first, or the save does not happen.
Result<void> clear_for_writing(const QString& path) {
    {
        std::lock_guard lock(g_aside_mutex);
        if (!g_unreadable_left_in_place.contains(path)) return {};
    }
    if (!path_entry_exists(path)) {
        std::lock_guard lock(g_aside_mutex);
        g_unreadable_left_in_place.erase(path);
        return {};
    }
    set_aside_unreadable(path);
    std::lock_guard lock(g_aside_mutex);
    if (g_unreadable_left_in_place.contains(path)) {
        return Failure{QStringLiteral("the unreadable file %1 could not be set aside").arg(path)};
    }
    return {};
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

QString tests_file_path() {
    ensure_config_dir();
    return config_path(QString::fromLatin1(TESTS_FILE));
}

QString results_file_path() {
    ensure_config_dir();
    return config_path(QString::fromLatin1(RESULTS_FILE));
}

QString legacy_tests_file_path() {
    return QDir(program_dir()).filePath(QString::fromLatin1(TESTS_FILE));
}

Result<std::vector<Json>> read_tests_file(const QString& path) {
    Result<Json> parsed = read_json_file(path);
    if (!parsed) return Failure{parsed.error()};
    const Json& j = parsed.value();
    if (!j.is_array()) return Failure{QStringLiteral("%1 does not hold a list of tests").arg(path)};
    std::vector<Json> tests;
    tests.reserve(j.size());
    for (const Json& t : j) {
        if (!t.is_object())
            return Failure{QStringLiteral("%1 holds an entry that is not a test").arg(path)};
        tests.push_back(t);
    }
    return tests;
}

Result<ResultsMap> read_results_file(const QString& path) {
    Result<Json> parsed = read_json_file(path);
    if (!parsed) return Failure{parsed.error()};
    ResultsMap map;
    if (!ResultsMap::from_json(parsed.value(), map)) {
        return Failure{QStringLiteral("%1 does not hold lists of results by test id").arg(path)};
    }
    return map;
}

QByteArray tests_file_text(const std::vector<Json>& tests) { return json_file_text(Json(tests)); }

QByteArray results_file_text(const ResultsMap& results) {
    return json_file_text(results.to_json());
}

Result<void> write_tests_file(const QString& path, const std::vector<Json>& tests) {
    if (Result<void> clear = clear_for_writing(path); !clear) return clear;
    return write_file_atomically(path, tests_file_text(tests));
}

Result<void> write_results_file(const QString& path, const ResultsMap& results) {
    if (Result<void> clear = clear_for_writing(path); !clear) return clear;
    return write_file_atomically(path, results_file_text(results));
}

std::vector<Json> load_tests() {
    const QString path = tests_file_path();
    console_line("[DEBUG] Looking for tests at: " + utf8(path));
    if (path_entry_exists(path)) {
        Result<std::vector<Json>> tests = read_tests_file(path);
        if (!tests) {
            console_line_with_trace("[DEBUG] Error loading tests: " + utf8(tests.error()),
                                    current_stack_trace());
            set_aside_unreadable(path);
            return {};
        }
        console_line("[DEBUG] Loaded " + std::to_string(tests.value().size()) + " tests from " +
                     utf8(path));
        return std::move(tests).value();
    }

    const QString legacy = legacy_tests_file_path();
    if (path_entry_exists(legacy)) {
        // The legacy file is only read, never moved or written.
        Result<std::vector<Json>> tests = read_tests_file(legacy);
        if (!tests) {
            console_line_with_trace("[DEBUG] Error loading tests: " + utf8(tests.error()),
                                    current_stack_trace());
            return {};
        }
        console_line("[DEBUG] Migrated " + std::to_string(tests.value().size()) +
                     " tests from legacy path");
        (void)save_tests(tests.value());
        return std::move(tests).value();
    }

    console_line("[DEBUG] No saved tests file found");
    return {};
}

Result<void> save_tests(const std::vector<Json>& tests) {
    const QString path = tests_file_path();
    Result<void> written = write_tests_file(path, tests);
    if (!written) {
        console_line_with_trace("[DEBUG] Error saving tests: " + utf8(written.error()),
                                current_stack_trace());
        return written;
    }
    console_line("[DEBUG] Saved " + std::to_string(tests.size()) + " tests to " + utf8(path));
    return {};
}

ResultsMap load_results() {
    const QString path = results_file_path();
    if (!path_entry_exists(path)) return {};
    Result<ResultsMap> results = read_results_file(path);
    if (!results) {
        console_line("[DEBUG] Error loading test results: " + utf8(results.error()));
        set_aside_unreadable(path);
        return {};
    }
    return std::move(results).value();
}

Result<void> save_results(const ResultsMap& results) {
    Result<void> written = write_results_file(results_file_path(), results);
    if (!written) {
        console_line("[DEBUG] Error saving test results: " + utf8(written.error()));
    }
    return written;
}

}  // namespace bc::quiz
