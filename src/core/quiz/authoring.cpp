#include "quiz/authoring.h"

#include <QUuid>
#include <limits>

namespace bc::quiz {

long long parse_duration_minutes(const QString& entry) {
    const QString text = entry.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= text.size()) return DEFAULT_DURATION_MINUTES;

    // Seconds must fit: |minutes| * 60 <= INT64_MAX.
    constexpr long long limit = std::numeric_limits<long long>::max() / 60;
    long long minutes = 0;
    bool last_was_digit = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('_')) {
            if (!last_was_digit) return DEFAULT_DURATION_MINUTES;
            last_was_digit = false;
            continue;
        }
        const int digit = c.digitValue();
        if (digit < 0 || c.category() != QChar::Number_DecimalDigit)
            return DEFAULT_DURATION_MINUTES;
        if (minutes > (limit - digit) / 10) return DEFAULT_DURATION_MINUTES;
        minutes = minutes * 10 + digit;
        last_was_digit = true;
    }
    if (!last_was_digit) return DEFAULT_DURATION_MINUTES;
    return negative ? -minutes : minutes;
}

std::string created_text(const QDateTime& local_time) {
    return local_time.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

std::string new_test_id(const std::vector<Json>& existing_tests) {
    for (;;) {
        const std::string id =
            QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
        bool taken = false;
        for (const Json& t : existing_tests) taken = taken || field(t, "id", "") == id;
        if (!taken) return id;
    }
}

Result<TestRecord> build_new_test(const NewTestInput& input,
                                  const std::vector<Json>& existing_tests, const QDateTime& now) {
    const QString name = input.name.trimmed();
    if (name.isEmpty()) return Failure{QStringLiteral("Please enter a test name")};
    const long long minutes = parse_duration_minutes(input.duration);

    std::vector<QuestionRecord> questions;
    for (size_t i = 0; i < input.blocks.size(); ++i) {
        const QuestionBlockInput& block = input.blocks[i];
        const long long n = static_cast<long long>(i) + 1;
        const QString text = block.text.trimmed();
        if (text.isEmpty()) continue;
        QuestionRecord q;
        q.id = n;
        q.text = text.toStdString();
        for (const QString& option : block.options) {
            const QString trimmed = option.trimmed();
            if (trimmed.isEmpty()) {
                return Failure{QStringLiteral("Please fill all options for question %1").arg(n)};
            }
            q.options.push_back(trimmed.toStdString());
        }
        q.correct = block.correct >= 0 && block.correct < 4 ? block.correct : 0;
        questions.push_back(std::move(q));
    }
    if (questions.empty()) return Failure{QStringLiteral("Please add at least one question")};

    TestRecord test;
    test.id = new_test_id(existing_tests);
    test.name = name.toStdString();
    test.duration_seconds = minutes * 60;
    test.questions = std::move(questions);
    test.created = created_text(now);
    return test;
}

}  // namespace bc::quiz
