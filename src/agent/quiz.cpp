#include "quiz.h"

#include <ctime>

#include "api/request.h"

namespace bc::agent {
namespace {

Failure bad(const QString& text) { return Failure{text}; }

Result<std::string> bounded_text(const Json& j, const char* key, bool required) {
    auto t = required ? api::required_text(j, key) : api::optional_text(j, key, "");
    if (!t) return Failure{t.error()};
    if (t.value().size() > QuizTest::kMaxText)
        return bad(QStringLiteral("Field \"%1\" is too long").arg(QLatin1String(key)));
    return t;
}

std::string local_now() {
    const time_t now = std::time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

Result<QuizTest> QuizTest::from_json(const Json& record) {
    if (auto ok = api::require_object(record); !ok) return Failure{ok.error()};
    QuizTest t;
    auto id = bounded_text(record, "id", true);
    if (!id) return Failure{id.error()};
    t.id = id.value();
    auto name = bounded_text(record, "name", false);
    if (!name) return Failure{name.error()};
    t.name = name.value();
    auto created = bounded_text(record, "created", false);
    if (!created) return Failure{created.error()};
    t.created = created.value();
    auto duration = api::optional_integer(record, "duration_seconds", 0, -1000000000, 1000000000);
    if (!duration) return Failure{duration.error()};
    t.duration_seconds = duration.value();
    const Json* qs = find_field(record, "questions");
    if (!qs || !qs->is_array() || qs->empty())
        return bad(QStringLiteral("Field \"questions\" must be an array of at least one question"));
    if (qs->size() > kMaxQuestions)
        return bad(QStringLiteral("A test has at most %1 questions").arg(kMaxQuestions));
    for (const Json& q : *qs) {
        if (!q.is_object()) return bad(QStringLiteral("Every question must be an object"));
        QuizQuestion question;
        auto qid = api::optional_integer(q, "id", static_cast<long long>(t.questions.size() + 1),
                                         -1000000000, 1000000000);
        if (!qid) return Failure{qid.error()};
        question.id = qid.value();
        auto text = bounded_text(q, "text", true);
        if (!text) return Failure{text.error()};
        question.text = text.value();
        const Json* opts = find_field(q, "options");
        if (!opts || !opts->is_array() || opts->size() < 2 || opts->size() > kMaxOptions)
            return bad(QStringLiteral("Every question needs 2 to %1 options").arg(kMaxOptions));
        for (const Json& o : *opts) {
            if (!o.is_string() || o.get_ref<const std::string&>().size() > kMaxText)
                return bad(QStringLiteral("Every option must be a text"));
            question.options.push_back(o.get<std::string>());
        }
        auto correct = api::optional_integer(q, "correct", 0, 0,
                                             static_cast<long long>(question.options.size()) - 1);
        if (!correct) return Failure{correct.error()};
        question.correct = correct.value();
        t.questions.push_back(std::move(question));
    }
    return t;
}

Json QuizTest::for_student() const {
    Json questions_json = Json::array();
    for (const QuizQuestion& q : questions)
        questions_json.push_back(Json{{"id", q.id}, {"text", q.text}, {"options", q.options}});
    return Json{{"id", id},
                {"name", name},
                {"duration_seconds", duration_seconds},
                {"questions", std::move(questions_json)}};
}

void QuizState::start(QuizTest test, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    test_ = std::move(test);
    started_ = now;
    result_ = Json::object();
}

std::optional<QuizTest> QuizState::current() const {
    const std::lock_guard lock(mutex_);
    return test_;
}

Outcome<Json> QuizState::submit(const Json& s, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (!test_) return Error{409, "No test is running"};
    if (field(s, "test_id", "") != test_->id) return Error{409, "The answers are for another test"};
    if (!result_.empty()) return Error{409, "The answers of this test were already handed in"};
    std::string name = field(s, "student_name", "");
    std::string usn = field(s, "student_usn", "");
    if (name.size() > 200) name.resize(200);
    if (usn.size() > 100) usn.resize(100);
    const Json* answers = find_field(s, "answers");
    if (!answers || !answers->is_array() || answers->size() > test_->questions.size())
        return Error{400, "\"answers\" must be an array with one entry per question"};
    Json kept = Json::array();
    long long score = 0;
    for (std::size_t i = 0; i < test_->questions.size(); ++i) {
        const QuizQuestion& q = test_->questions[i];
        if (i < answers->size() && (*answers)[i].is_number_integer()) {
            const long long a = (*answers)[i].get<long long>();
            if (a >= 0 && a < static_cast<long long>(q.options.size())) {
                kept.push_back(a);
                if (a == q.correct) ++score;
                continue;
            }
        }
        kept.push_back(nullptr);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    result_ = Json{{"test_id", test_->id},
                   {"test_name", test_->name},
                   {"student_name", name},
                   {"student_usn", usn},
                   {"score", score},
                   {"total", static_cast<long long>(test_->questions.size())},
                   {"time_taken", seconds},
                   {"answers", std::move(kept)},
                   {"submitted", local_now()}};
    return result_;
}

Json QuizState::result() const {
    const std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace bc::agent
