#pragma once
// What the "📝 Create New Test" dialog checks and builds when "💾 Save Test"
// is pressed, without the dialog: the dialog hands over what was typed and
// shows the returned message under the title "Error", staying open, or
// stores the returned record.

#include <QDateTime>
#include <QString>
#include <array>
#include <vector>

#include "protocol/result.h"
#include "quiz/quiz_records.h"

namespace bc::quiz {

inline constexpr long long DEFAULT_DURATION_MINUTES = 10;

// One question block of the dialog as typed, untrimmed.
struct QuestionBlockInput {
    QString text;
    std::array<QString, 4> options;
    int correct = 0;  // the selected radio button, 0 for A
};

struct NewTestInput {
    QString name;
    QString duration;                        // the "Duration (min):" entry
    std::vector<QuestionBlockInput> blocks;  // in the order of adding
};

// The minutes of the duration entry: a whole number, with an optional sign
// and blanks around it (Unicode digits and single underscores between
// digits are whole numbers too); any other text, or a number whose seconds
// do not fit a 64-bit integer, counts as 10. No range is enforced.
long long parse_duration_minutes(const QString& entry);

// The checked test, or the dialog's message: "Please enter a test name",
// "Please fill all options for question {n}", "Please add at least one
// question". Blocks whose question text is blank are skipped, keeping their
// number, so ids can have gaps. The record gets a new id (unlike any in
// `existing_tests`) and `now` as its creation time.
Result<TestRecord> build_new_test(const NewTestInput& input,
                                  const std::vector<Json>& existing_tests,
                                  const QDateTime& now = QDateTime::currentDateTime());

// The first 8 characters of a random version-4 UUID, drawn again in the rare
// case that a test in `existing_tests` already has it (its results would
// otherwise be mixed with the new test's).
std::string new_test_id(const std::vector<Json>& existing_tests = {});

// "%Y-%m-%d %H:%M" of a local time.
std::string created_text(const QDateTime& local_time);

}  // namespace bc::quiz
