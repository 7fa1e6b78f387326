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
#include "protocol/json_field.h"
#include "protocol/quiz_records.h"
#include "protocol/session.h"

namespace bc::agent {

class QuizState {
  public:
    using Clock = std::chrono::steady_clock;

    // A new test replaces the running one and its result.
    void start(protocol::quiz::TestRecord test, Clock::time_point now = Clock::now());
    std::optional<protocol::quiz::TestRecord> current() const;

    // The quiz window's hand-in, scored against the running test (the quiz
    // window gets the test as protocol::session::StudentTest, without the
    // key). Only the first submission of a test counts.
    Outcome<Json> submit(const protocol::session::TestResultEvent& submission,
                         Clock::time_point now = Clock::now());

    // The result record, or {} while there is none.
    Json result() const;

  private:
    mutable std::mutex mutex_;
    std::optional<protocol::quiz::TestRecord> test_;
    Clock::time_point started_{};
    Json result_ = Json::object();
};

}  // namespace bc::agent
