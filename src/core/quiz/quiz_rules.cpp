#include "quiz/quiz_rules.h"

#include <algorithm>

#include "fileio/json_file.h"
#include "protocol/quiz.h"

namespace bc::quiz {

bool remove_first_equal_test(std::vector<Json>& tests, const Json& test) {
    const auto it = std::find(tests.begin(), tests.end(), test);
    if (it == tests.end()) return false;
    tests.erase(it);
    return true;
}

bool remove_results_of_deleted_test(ResultsMap& results, const std::vector<Json>& remaining_tests,
                                    const Json& deleted) {
    if (!deleted.is_object() || !deleted.contains("id") || !deleted["id"].is_string()) return false;
    const std::string id = deleted["id"].get<std::string>();
    for (const Json& t : remaining_tests)
        if (field(t, "id", "") == id && t.contains("id")) return false;
    return results.erase(id);
}

std::optional<Json> result_from_poll_reply(int http_status, const QByteArray& body) {
    if (http_status != 200) return std::nullopt;
    Result<Json> reply = parse_json_bounded(body);
    if (!reply) return std::nullopt;
    return result_from_poll_json(http_status, reply.value());
}

std::optional<Json> result_from_poll_json(int http_status, const Json& reply) {
    return protocol::quiz::result_record(http_status, reply);
}

bool merge_polled_result(ResultsMap& results, const std::string& test_id, Json& result,
                         const std::string& host, const std::string& hostname) {
    if (!result.is_object()) return false;
    result["client_host"] = host;
    result["client_hostname"] = hostname.empty() ? std::string("Unknown") : hostname;
    std::vector<Json>& entry = results.entry(test_id);
    for (const Json& existing : entry) {
        const auto it = existing.find("client_host");
        if (it != existing.end() && it->is_string() && it->get<std::string>() == host) return false;
    }
    entry.push_back(result);
    return true;
}

std::vector<Json> results_by_score(const std::vector<Json>& results) {
    std::vector<Json> sorted = results;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
        return result_number(a, "score", 0) > result_number(b, "score", 0);
    });
    return sorted;
}

std::vector<Json> leaderboard_ranking(const std::vector<Json>& results) {
    std::vector<Json> ranked = results;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Json& a, const Json& b) {
        const double sa = result_number(a, "score", 0);
        const double sb = result_number(b, "score", 0);
        if (sa != sb) return sa > sb;
        return result_number(a, "time_taken", MISSING_TIME_FOR_RANKING) <
               result_number(b, "time_taken", MISSING_TIME_FOR_RANKING);
    });
    return ranked;
}

std::vector<Json> leaderboard_top(const std::vector<Json>& results) {
    std::vector<Json> ranked = leaderboard_ranking(results);
    if (ranked.size() > LEADERBOARD_SIZE) ranked.resize(LEADERBOARD_SIZE);
    return ranked;
}

Json leaderboard_payload(const std::vector<Json>& top, const std::string& test_name) {
    return protocol::quiz::LeaderboardRequest{top, test_name}.to_json();
}

QString leaderboard_rank_marker(int rank) {
    switch (rank) {
        case 1:
            return QStringLiteral("🥇");
        case 2:
            return QStringLiteral("🥈");
        case 3:
            return QStringLiteral("🥉");
        default:
            return QStringLiteral("%1.").arg(rank);
    }
}

QString score_text(const Json& result) {
    return QString::fromStdString(result_number_text(result, "score", "0") + "/" +
                                  result_number_text(result, "total", "0"));
}

QString time_text(const Json& result) {
    return QString::fromStdString(result_number_text(result, "time_taken", "0") + "s");
}

QString test_list_label(const Json& test) {
    const TestRecord t = TestRecord::from_json(test);
    return QStringLiteral("📝 %1 (%2 Q)")
        .arg(QString::fromStdString(t.name), QString::number(t.questions.size()));
}

long long whole_minutes(long long seconds) {
    long long m = seconds / 60;
    if (seconds % 60 != 0 && seconds < 0) --m;
    return m;
}

QString preview_duration_line(const Json& test) {
    const TestRecord t = TestRecord::from_json(test);
    return QStringLiteral("Duration: %1 minutes | Questions: %2")
        .arg(whole_minutes(t.duration_seconds))
        .arg(t.questions.size());
}

QString preview_question_title(const QuestionRecord& question) {
    return QStringLiteral("Q%1: %2").arg(QString::number(question.id),
                                         QString::fromStdString(question.text));
}

QString preview_option_line(const QuestionRecord& question, size_t position) {
    const bool correct = static_cast<long long>(position) == question.correct;
    const std::string text = position < question.options.size() ? question.options[position] : "";
    return (correct ? QStringLiteral("✓ ") : QStringLiteral("   ")) +
           QString::fromStdString(option_letter(static_cast<long long>(position))) +
           QStringLiteral(") ") + QString::fromStdString(text);
}

QString delete_confirm_text(const Json& test) {
    return QStringLiteral(
               "Delete test '%1'?\n\nThis will also delete all results and "
               "leaderboard data for this test.")
        .arg(QString::fromStdString(field(test, "name", "Unknown")));
}

QString test_created_message(const TestRecord& test) {
    return QStringLiteral("Test '%1' created with %2 questions!")
        .arg(QString::fromStdString(test.name), QString::number(test.questions.size()));
}

QString test_save_failed_message(const TestRecord& test, const QString& error) {
    return QStringLiteral(
               "Test '%1' could not be saved: %2\nIt stays in the list and is written "
               "with the next save.")
        .arg(QString::fromStdString(test.name), error);
}

QString push_status_text(const std::string& test_name, int reached, int errors) {
    QString text = QStringLiteral("Active: %1 | Pushed to %2 clients")
                       .arg(QString::fromStdString(test_name), QString::number(reached));
    if (errors > 0) text += QStringLiteral(" (errors: %1)").arg(errors);
    return text;
}

}  // namespace bc::quiz
