#pragma once
// The running test on this machine: the record the console pushed, the
// student's answers when they come back from the quiz window, and the
// result the console collects.
//
// The quiz window gets the questions without the correct options, and the
// agent scores the answers itself, so the student's own session never holds
// the key and cannot send a score of its choosing.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"
#include "util/json_field.h"
#include "util/result.h"

namespace bc::agent {

struct QuizQuestion {
    long long id = 0;
    std::string text;
    std::vector<std::string> options;
    long long correct = 0;
};

struct QuizTest {
    std::string id;
    std::string name;
    long long duration_seconds = 0;  // 0 or less: no time limit
    std::vector<QuizQuestion> questions;
    std::string created;

    static constexpr std::size_t kMaxQuestions = 500;
    static constexpr std::size_t kMaxOptions = 10;
    static constexpr std::size_t kMaxText = 10000;

    // Strict: every field of the right kind, within the bounds above.
    static Result<QuizTest> from_json(const Json& record);
    // What the quiz window gets: the record without "correct".
    Json for_student() const;
};

class QuizState {
public:
    using Clock = std::chrono::steady_clock;

    // A new test replaces the running one and its result.
    void start(QuizTest test, Clock::time_point now = Clock::now());
    std::optional<QuizTest> current() const;

    // The quiz window's submission {"test_id", "student_name",
    // "student_usn", "answers"}; scored against the running test. Only the
    // first submission of a test counts.
    Outcome<Json> submit(const Json& submission, Clock::time_point now = Clock::now());

    // The result record, or {} while there is none.
    Json result() const;

private:
    mutable std::mutex mutex_;
    std::optional<QuizTest> test_;
    Clock::time_point started_{};
    Json result_ = Json::object();
};

}  // namespace bc::agent
