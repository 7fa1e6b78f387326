#include "quiz/quiz_records.h"

#include <algorithm>

#include "api/request.h"

namespace bc::quiz {

std::string option_letter(long long position) {
    if (position >= 0 && position < 26) return std::string(1, static_cast<char>('A' + position));
    return std::to_string(position + 1);
}

QuestionRecord QuestionRecord::from_json(const Json& j) {
    QuestionRecord q;
    q.id = field<long long>(j, "id", 0);
    q.text = field(j, "text", "");
    if (j.is_object()) {
        const auto it = j.find("options");
        if (it != j.end() && it->is_array()) {
            q.options.reserve(it->size());
            for (const Json& option : *it) {
                q.options.push_back(option.is_string() ? option.get<std::string>() : std::string());
            }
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
    if (j.is_object()) {
        const auto it = j.find("questions");
        if (it != j.end() && it->is_array()) {
            t.questions.reserve(it->size());
            for (const Json& q : *it) t.questions.push_back(QuestionRecord::from_json(q));
        }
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
    auto text = required ? api::required_text(j, key) : api::optional_text(j, key, "");
    if (!text) return Failure{text.error()};
    if (text.value().size() > TestRecord::kMaxText)
        return Failure{QStringLiteral("Field \"%1\" is too long").arg(QLatin1String(key))};
    return text;
}

constexpr long long kMaxWhole = 1000000000;

}  // namespace

Result<TestRecord> TestRecord::from_json_strict(const Json& j) {
    if (auto ok = api::require_object(j); !ok) return Failure{ok.error()};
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
    auto duration = api::optional_integer(j, "duration_seconds", 0, -kMaxWhole, kMaxWhole);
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
        auto qid = api::optional_integer(q, "id", static_cast<long long>(t.questions.size() + 1),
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
        auto correct = api::optional_integer(q, "correct", 0, 0,
                                             static_cast<long long>(question.options.size()) - 1);
        if (!correct) return Failure{correct.error()};
        question.correct = correct.value();
        t.questions.push_back(std::move(question));
    }
    return t;
}

const std::vector<Json>* ResultsMap::find(const std::string& test_id) const {
    for (const Entry& e : entries_)
        if (e.first == test_id) return &e.second;
    return nullptr;
}

std::vector<Json>* ResultsMap::find(const std::string& test_id) {
    for (Entry& e : entries_)
        if (e.first == test_id) return &e.second;
    return nullptr;
}

std::vector<Json>& ResultsMap::entry(const std::string& test_id) {
    if (std::vector<Json>* existing = find(test_id)) return *existing;
    entries_.emplace_back(test_id, std::vector<Json>{});
    return entries_.back().second;
}

bool ResultsMap::erase(const std::string& test_id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.first == test_id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

Json ResultsMap::to_json() const {
    Json j = Json::object();
    for (const Entry& e : entries_) j[e.first] = e.second;
    return j;
}

bool ResultsMap::from_json(const Json& j, ResultsMap& out) {
    if (!j.is_object()) return false;
    ResultsMap map;
    for (const auto& [id, list] : j.items()) {
        if (!list.is_array()) return false;
        std::vector<Json> records;
        records.reserve(list.size());
        for (const Json& r : list) {
            if (!r.is_object()) return false;
            records.push_back(r);
        }
        map.entries_.emplace_back(id, std::move(records));
    }
    out = std::move(map);
    return true;
}

std::string result_name(const Json& result) {
    if (result.is_object()) {
        const auto it = result.find("student_name");
        if (it != result.end() && it->is_string()) return it->get<std::string>();
    }
    return field(result, "client_hostname", "Unknown");
}

std::string result_usn(const Json& result) { return field(result, "student_usn", "N/A"); }

double result_number(const Json& result, const char* key, double fallback) {
    return field<double>(result, key, fallback);
}

std::string json_number_text(const Json& number) {
    return number.is_number() ? number.dump() : std::string();
}

std::string result_number_text(const Json& result, const char* key, const std::string& fallback) {
    if (!result.is_object()) return fallback;
    const auto it = result.find(key);
    if (it == result.end() || !it->is_number()) return fallback;
    return json_number_text(*it);
}

}  // namespace bc::quiz
