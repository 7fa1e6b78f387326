#include "protocol/quiz_records.h"

#include "protocol/request.h"

namespace bc::protocol::quiz {

QuestionRecord QuestionRecord::from_json(const Json& j) {
    QuestionRecord q;
    q.id = field<long long>(j, "id", 0);
    q.text = field(j, "text", "");
    // Over the array's elements themselves: GCC's inliner takes a JSON
    // iterator here for a possible null pointer.
    if (const Json* options = find_field(j, "options"); options && options->is_array()) {
        const Json::array_t& list = options->get_ref<const Json::array_t&>();
        q.options.reserve(list.size());
        for (const Json& option : list) {
            q.options.push_back(option.is_string() ? option.get<std::string>() : std::string());
        }
    }
    q.correct = field<long long>(j, "correct", 0);
    return q;
}

Json QuestionRecord::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["text"] = text;
    j["options"] = options;
    j["correct"] = correct;
    return j;
}

TestRecord TestRecord::from_json(const Json& j) {
    TestRecord t;
    t.id = field(j, "id", "");
    t.name = field(j, "name", "");
    t.duration_seconds = field<long long>(j, "duration_seconds", 0);
    if (const Json* questions = find_field(j, "questions"); questions && questions->is_array()) {
        const Json::array_t& list = questions->get_ref<const Json::array_t&>();
        t.questions.reserve(list.size());
        for (const Json& q : list) t.questions.push_back(QuestionRecord::from_json(q));
    }
    t.created = field(j, "created", "");
    return t;
}

Json TestRecord::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["duration_seconds"] = duration_seconds;
    j["questions"] = Json::array();
    for (const QuestionRecord& q : questions) j["questions"].push_back(q.to_json());
    j["created"] = created;
    return j;
}

namespace {

Result<std::string> bounded_text(const Json& j, const char* key, bool required) {
    auto text = required ? required_text(j, key) : optional_text(j, key, "");
    if (!text) return Failure{text.error()};
    if (text.value().size() > TestRecord::kMaxText)
        return Failure{QStringLiteral("Field \"%1\" is too long").arg(QLatin1String(key))};
    return text;
}

constexpr long long kMaxWhole = 1000000000;

}  // namespace

Result<TestRecord> TestRecord::from_json_strict(const Json& j) {
    if (auto ok = require_object(j); !ok) return Failure{ok.error()};
    TestRecord t;
    auto id = bounded_text(j, "id", true);
    if (!id) return Failure{id.error()};
    t.id = std::move(id).value();
    auto name = bounded_text(j, "name", false);
    if (!name) return Failure{name.error()};
    t.name = std::move(name).value();
    auto created = bounded_text(j, "created", false);
    if (!created) return Failure{created.error()};
    t.created = std::move(created).value();
    auto duration = optional_integer(j, "duration_seconds", 0, -kMaxWhole, kMaxWhole);
    if (!duration) return Failure{duration.error()};
    t.duration_seconds = duration.value();
    const Json* questions = find_field(j, "questions");
    if (!questions || !questions->is_array() || questions->empty()) {
        return Failure{
            QStringLiteral("Field \"questions\" must be an array of at least one question")};
    }
    if (questions->size() > kMaxQuestions)
        return Failure{QStringLiteral("A test has at most %1 questions").arg(kMaxQuestions)};
    t.questions.reserve(questions->size());
    for (const Json& q : *questions) {
        if (!q.is_object()) return Failure{QStringLiteral("Every question must be an object")};
        QuestionRecord question;
        auto qid = optional_integer(q, "id", static_cast<long long>(t.questions.size() + 1),
                                    -kMaxWhole, kMaxWhole);
        if (!qid) return Failure{qid.error()};
        question.id = qid.value();
        auto text = bounded_text(q, "text", true);
        if (!text) return Failure{text.error()};
        question.text = std::move(text).value();
        const Json* options = find_field(q, "options");
        if (!options || !options->is_array() || options->size() < 2 ||
            options->size() > kMaxOptions) {
            return Failure{QStringLiteral("Every question needs 2 to %1 options").arg(kMaxOptions)};
        }
        for (const Json& o : *options) {
            if (!o.is_string() || o.get_ref<const std::string&>().size() > kMaxText)
                return Failure{QStringLiteral("Every option must be a text")};
            question.options.push_back(o.get<std::string>());
        }
        auto correct = optional_integer(q, "correct", 0, 0,
                                        static_cast<long long>(question.options.size()) - 1);
        if (!correct) return Failure{correct.error()};
        question.correct = correct.value();
        t.questions.push_back(std::move(question));
    }
    return t;
}

}  // namespace bc::protocol::quiz
