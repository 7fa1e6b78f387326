#include "quiz.h"

#include <ctime>

namespace bc::agent {
namespace {

std::string local_now() {
    const time_t now = std::time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

void QuizState::start(protocol::quiz::TestRecord test, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    test_ = std::move(test);
    started_ = now;
    result_ = Json::object();
}

std::optional<protocol::quiz::TestRecord> QuizState::current() const {
    const std::lock_guard lock(mutex_);
    return test_;
}

Outcome<Json> QuizState::submit(const protocol::session::TestResultEvent& s,
                                Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (!test_) return Error{409, "No test is running"};
    if (s.test_id != test_->id) return Error{409, "The answers are for another test"};
    if (!result_.empty()) return Error{409, "The answers of this test were already handed in"};
    std::string name = s.student_name;
    std::string usn = s.student_usn;
    if (name.size() > 200) name.resize(200);
    if (usn.size() > 100) usn.resize(100);
    const auto& answers = s.answers;
    if (answers.size() > test_->questions.size())
        return Error{400, "\"answers\" must be an array with one entry per question"};
    Json kept = Json::array();
    long long score = 0;
    for (std::size_t i = 0; i < test_->questions.size(); ++i) {
        const protocol::quiz::QuestionRecord& q = test_->questions[i];
        if (i < answers.size() && answers[i]) {
            const long long a = *answers[i];
            if (a >= 0 && a < static_cast<long long>(q.options.size())) {
                kept.push_back(a);
                if (a == q.correct) ++score;
                continue;
            }
        }
        kept.push_back(nullptr);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    result_ =
        Json{{"test_id", test_->id},    {"test_name", test_->name},
             {"student_name", name},    {"student_usn", usn},
             {"score", score},          {"total", static_cast<long long>(test_->questions.size())},
             {"time_taken", seconds},   {"answers", std::move(kept)},
             {"submitted", local_now()}};
    return result_;
}

Json QuizState::result() const {
    const std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace bc::agent
