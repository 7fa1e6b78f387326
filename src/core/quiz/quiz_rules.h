#pragma once
// The quiz rules that need neither a window nor the network: deleting a
// test, filing a polled result, the orderings of the results views and of
// the leaderboard, the leaderboard's payload, and the texts the Tests tab
// shows.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "quiz/quiz_records.h"

namespace bc::quiz {

// --- Deleting a test ---

// Removes the first test record equal to `test` (the first of two identical
// ones only); false when there is none.
bool remove_first_equal_test(std::vector<Json>& tests, const Json& test);

// After `deleted` left `remaining_tests`: removes the results of its id,
// unless a remaining test has the same id (an identical twin keeps them).
// False when nothing was removed. The caller holds the results lock.
bool remove_results_of_deleted_test(ResultsMap& results, const std::vector<Json>& remaining_tests,
                                    const Json& deleted);

// --- Collecting results ---

// The result record of a "/api/test/result" reply: only for status 200, a
// JSON object body with "success" true and a non-empty object "result".
std::optional<Json> result_from_poll_reply(int http_status, const QByteArray& body);
// The same for a reply body already parsed.
std::optional<Json> result_from_poll_json(int http_status, const Json& reply);

// Files a polled result of the client `host` / `hostname` under the test:
// sets "client_host" and "client_hostname" ("Unknown" for an empty host
// name), creates the test's entry when missing, and appends the result
// unless the entry already holds one with the same "client_host" (the first
// result wins). True when it was appended: the caller then saves the file,
// all under the results lock. `result` is left with the two fields set.
bool merge_polled_result(ResultsMap& results, const std::string& test_id, Json& result,
                         const std::string& host, const std::string& hostname);

// --- Orderings ---

// By "score" from high to low (missing or not a number: 0); equal scores
// keep their order of arrival. The results window and the report.
std::vector<Json> results_by_score(const std::vector<Json>& results);

// By "score" from high to low, then "time_taken" from low to high (missing:
// 999); results equal in both keep their order of arrival.
std::vector<Json> leaderboard_ranking(const std::vector<Json>& results);

inline constexpr size_t LEADERBOARD_SIZE = 10;
inline constexpr double MISSING_TIME_FOR_RANKING = 999;

// The first ten of the ranking: shown in the window and sent to the agents.
std::vector<Json> leaderboard_top(const std::vector<Json>& results);

// The body of "/api/test/leaderboard": "leaderboard" (the records of `top`,
// complete as stored) and "test_name".
Json leaderboard_payload(const std::vector<Json>& top, const std::string& test_name);

// "🥇", "🥈", "🥉" for ranks 1 to 3, "{rank}." after them.
QString leaderboard_rank_marker(int rank);

// --- Texts of the Tests tab ---

// "{score}/{total}", each as received, 0 when missing.
QString score_text(const Json& result);
// "{time_taken}s", 0 when missing.
QString time_text(const Json& result);

// "📝 {name} ({n} Q)", a saved test's button in the list.
QString test_list_label(const Json& test);
// "Duration: {m} minutes | Questions: {n}", m rounded down.
QString preview_duration_line(const Json& test);
// "Q{id}: {text}".
QString preview_question_title(const QuestionRecord& question);
// "✓ A) text" for the correct option, "   B) text" for the others.
QString preview_option_line(const QuestionRecord& question, size_t position);
// The question of "Confirm Delete".
QString delete_confirm_text(const Json& test);
// "Test '{name}' created with {n} questions!"
QString test_created_message(const TestRecord& test);
// The "Error" shown instead when the new test could not be written: it
// stays in the list and goes into the file with the next save.
QString test_save_failed_message(const TestRecord& test, const QString& error);

// "Active: {name} | Pushed to {k} clients", with " (errors: {e})" when e > 0.
QString push_status_text(const std::string& test_name, int reached, int errors);

// Whole minutes of a duration in seconds, rounded down (-90 s is -2).
long long whole_minutes(long long seconds);

}  // namespace bc::quiz
