#include "protocol/session.h"

#include <climits>

#include "protocol/json_parse.h"
#include "protocol/request.h"

namespace bc::protocol::session {
namespace {

constexpr long long kMaxWhole = 1000000000;

// The field's value, or nullptr when missing or null.
const Json* present(const Json& object, const char* key) {
    const Json* value = find_field(object, key);
    return value && !value->is_null() ? value : nullptr;
}

Failure wrong_type(const char* key, const char* expected, const Json& value) {
    return Failure{
        QStringLiteral("Field \"%1\" must be %2, not %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(value.type_name()))};
}

// An array of texts (an argv); empty when missing or null.
Result<std::vector<std::string>> optional_texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    const Json* value = present(object, key);
    if (!value) return out;
    if (!value->is_array()) return wrong_type(key, "an array of texts", *value);
    for (const Json& element : *value) {
        if (!element.is_string()) return wrong_type(key, "an array of texts", *value);
        out.push_back(element.get<std::string>());
    }
    return out;
}

// A number, whole or not; `fallback` when missing or null.
Result<double> optional_number(const Json& object, const char* key, double fallback) {
    const Json* value = present(object, key);
    if (!value) return fallback;
    if (!value->is_number()) return wrong_type(key, "a number", *value);
    return value->get<double>();
}

Result<std::string> bounded_text(const Json& object, const char* key, bool required) {
    auto text = required ? required_text(object, key) : optional_text(object, key, "");
    if (!text) return Failure{text.error()};
    if (text.value().size() > quiz::TestRecord::kMaxText)
        return Failure{QStringLiteral("Field \"%1\" is too long").arg(QLatin1String(key))};
    return text;
}

Json success() { return Json{{"success", true}}; }

std::string line_of(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

// --- answers ---

Json ImageAnswer::to_json() const {
    return Json{{"success", true},
                {"image", image},
                {"format", format},
                {"width", width},
                {"height", height}};
}

Result<ImageAnswer> ImageAnswer::from_json(const Json& answer) {
    if (auto ok = require_object(answer); !ok) return Failure{ok.error()};
    ImageAnswer a;
    auto image = optional_text(answer, "image", "");
    if (!image) return Failure{image.error()};
    a.image = std::move(image).value();
    auto format = optional_text(answer, "format", "jpeg");
    if (!format) return Failure{format.error()};
    if (format.value() != "jpeg" && format.value() != "png")
        return Failure{QStringLiteral("Field \"format\" must be \"jpeg\" or \"png\"")};
    a.format = std::move(format).value();
    auto width = optional_integer(answer, "width", 0, 0, kMaxSide);
    if (!width) return Failure{width.error()};
    auto height = optional_integer(answer, "height", 0, 0, kMaxSide);
    if (!height) return Failure{height.error()};
    a.width = static_cast<int>(width.value());
    a.height = static_cast<int>(height.value());
    return a;
}

Json MessageAnswer::to_json() const {
    Json j = success();
    if (message) j["message"] = *message;
    return j;
}

Result<MessageAnswer> MessageAnswer::from_json(const Json& answer) {
    if (auto ok = require_object(answer); !ok) return Failure{ok.error()};
    MessageAnswer a;
    if (const Json* message = present(answer, "message")) {
        if (!message->is_string()) return wrong_type("message", "text", *message);
        if (message->get_ref<const std::string&>().size() > kMaxMessage)
            return Failure{
                QStringLiteral("Field \"message\" is longer than %1 bytes").arg(kMaxMessage)};
        a.message = message->get<std::string>();
    }
    return a;
}

Json VncStartAnswer::to_json() const {
    Json j = success();
    if (port) j["port"] = *port;
    return j;
}

Result<VncStartAnswer> VncStartAnswer::from_json(const Json& answer) {
    if (auto ok = require_object(answer); !ok) return Failure{ok.error()};
    VncStartAnswer a;
    if (present(answer, "port")) {
        auto port = optional_integer(answer, "port", 0, 1, 65535);
        if (!port) return Failure{port.error()};
        a.port = static_cast<int>(port.value());
    }
    return a;
}

// --- ops ---

Json ThumbnailOp::to_json() const {
    return Json{{"op", kName}, {"width", width}, {"height", height}};
}

Result<ThumbnailOp> ThumbnailOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    using Asked = screen::ThumbnailRequest;
    auto width =
        optional_integer(op, "width", screen::kThumbnailWidth, Asked::kMinSide, Asked::kMaxWidth);
    if (!width) return Failure{width.error()};
    auto height = optional_integer(op, "height", screen::kThumbnailHeight, Asked::kMinSide,
                                   Asked::kMaxHeight);
    if (!height) return Failure{height.error()};
    return ThumbnailOp{static_cast<int>(width.value()), static_cast<int>(height.value())};
}

Json CaptureOp::to_json() const { return Json{{"op", kName}}; }

Result<CaptureOp> CaptureOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    return CaptureOp{};
}

Json OpenUrlOp::to_json() const { return Json{{"op", kName}, {"url", url}, {"opener", opener}}; }

Result<OpenUrlOp> OpenUrlOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    auto url = required_text(op, "url");
    if (!url) return Failure{url.error()};
    auto opener = optional_texts(op, "opener");
    if (!opener) return Failure{opener.error()};
    return OpenUrlOp{std::move(url).value(), std::move(opener).value()};
}

Json VncStartOp::to_json() const {
    Json op{{"op", kName}, {"password", password}, {"program", program}, {"port", port}};
    if (!listen.empty()) op["listen"] = listen;
    return op;
}

Result<VncStartOp> VncStartOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    auto password = required_text(op, "password");
    if (!password) return Failure{password.error()};
    auto program = optional_texts(op, "program");
    if (!program) return Failure{program.error()};
    auto port = optional_integer(op, "port", 5900, 1, 65535);
    if (!port) return Failure{port.error()};
    auto listen = optional_text(op, "listen", "");
    if (!listen) return Failure{listen.error()};
    return VncStartOp{std::move(password).value(), std::move(program).value(),
                      static_cast<int>(port.value()), std::move(listen).value()};
}

Json VncStopOp::to_json() const { return Json{{"op", kName}}; }

Result<VncStopOp> VncStopOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    return VncStopOp{};
}

Json ReceiveStartOp::to_json() const {
    Json j{{"op", kName}, {"url", url}};
    if (relayed) j["relayed"] = true;
    return j;
}

Result<ReceiveStartOp> ReceiveStartOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    auto url = required_text(op, "url");
    if (!url) return Failure{url.error()};
    ReceiveStartOp start{std::move(url).value()};
    if (const Json* relayed = present(op, "relayed")) {
        if (!relayed->is_boolean()) return wrong_type("relayed", "true or false", *relayed);
        start.relayed = relayed->get<bool>();
    }
    return start;
}

Json BroadcastFrameOp::to_json() const {
    Json j{{"op", kName}, {"image", image}};
    if (!error.empty()) j["error"] = error;
    return j;
}

Result<BroadcastFrameOp> BroadcastFrameOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    auto image = optional_text(op, "image", "");
    if (!image) return Failure{image.error()};
    if (image.value().size() > (kMaxFrameBytes + 2) / 3 * 4)
        return Failure{QStringLiteral("Field \"image\" is larger than %1 bytes of picture")
                           .arg(kMaxFrameBytes)};
    auto error = optional_text(op, "error", "");
    if (!error) return Failure{error.error()};
    if (error.value().size() > kMaxError)
        return Failure{QStringLiteral("Field \"error\" is longer than %1 bytes").arg(kMaxError)};
    return BroadcastFrameOp{std::move(image).value(), std::move(error).value()};
}

Json ReceiveStopOp::to_json() const { return Json{{"op", kName}}; }

Result<ReceiveStopOp> ReceiveStopOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    return ReceiveStopOp{};
}

StudentTest StudentTest::of(const quiz::TestRecord& record) {
    StudentTest test{record.id, record.name, record.duration_seconds, {}};
    test.questions.reserve(record.questions.size());
    for (const quiz::QuestionRecord& q : record.questions)
        test.questions.push_back(StudentQuestion{q.id, q.text, q.options});
    return test;
}

Json StudentTest::to_json() const {
    Json list = Json::array();
    for (const StudentQuestion& q : questions)
        list.push_back(Json{{"id", q.id}, {"text", q.text}, {"options", q.options}});
    return Json{{"id", id},
                {"name", name},
                {"duration_seconds", duration_seconds},
                {"questions", std::move(list)}};
}

Result<StudentTest> StudentTest::from_json(const Json& j) {
    using quiz::TestRecord;
    if (auto ok = require_object(j); !ok) return Failure{ok.error()};
    StudentTest t;
    auto id = bounded_text(j, "id", true);
    if (!id) return Failure{id.error()};
    t.id = std::move(id).value();
    auto name = bounded_text(j, "name", false);
    if (!name) return Failure{name.error()};
    t.name = std::move(name).value();
    auto duration = optional_integer(j, "duration_seconds", 0, -kMaxWhole, kMaxWhole);
    if (!duration) return Failure{duration.error()};
    t.duration_seconds = duration.value();
    const Json* questions = find_field(j, "questions");
    if (!questions || !questions->is_array() || questions->empty() ||
        questions->size() > TestRecord::kMaxQuestions) {
        return Failure{QStringLiteral("Field \"questions\" must be an array of 1 to %1 questions")
                           .arg(TestRecord::kMaxQuestions)};
    }
    t.questions.reserve(questions->size());
    for (const Json& q : *questions) {
        if (!q.is_object()) return Failure{QStringLiteral("Every question must be an object")};
        StudentQuestion question;
        auto qid = optional_integer(q, "id", static_cast<long long>(t.questions.size() + 1),
                                    -kMaxWhole, kMaxWhole);
        if (!qid) return Failure{qid.error()};
        question.id = qid.value();
        auto text = bounded_text(q, "text", true);
        if (!text) return Failure{text.error()};
        question.text = std::move(text).value();
        auto options = optional_texts(q, "options");
        if (!options) return Failure{options.error()};
        if (options.value().size() < 2 || options.value().size() > TestRecord::kMaxOptions)
            return Failure{QStringLiteral("Every question needs 2 to %1 options")
                               .arg(TestRecord::kMaxOptions)};
        for (const std::string& o : options.value())
            if (o.size() > TestRecord::kMaxText)
                return Failure{QStringLiteral("Field \"options\" is too long")};
        question.options = std::move(options).value();
        t.questions.push_back(std::move(question));
    }
    return t;
}

Json TestStartOp::to_json() const { return Json{{"op", kName}, {"test", test.to_json()}}; }

Result<TestStartOp> TestStartOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    const Json* test = present(op, "test");
    if (!test) return Failure{QStringLiteral("Missing field \"test\"")};
    auto read = StudentTest::from_json(*test);
    if (!read) return Failure{read.error()};
    return TestStartOp{std::move(read).value()};
}

Json LeaderboardEntry::to_json() const {
    return Json{{"name", name},
                {"usn", usn},
                {"score", score},
                {"total", total},
                {"time_taken", time_taken}};
}

Result<LeaderboardEntry> LeaderboardEntry::from_json(const Json& entry) {
    if (!entry.is_object())
        return Failure{QStringLiteral("Every leaderboard entry must be an object")};
    LeaderboardEntry e;
    auto name = optional_text(entry, "name", e.name);
    if (!name) return Failure{name.error()};
    auto usn = optional_text(entry, "usn", e.usn);
    if (!usn) return Failure{usn.error()};
    auto score = optional_number(entry, "score", 0.0);
    if (!score) return Failure{score.error()};
    auto total = optional_number(entry, "total", 0.0);
    if (!total) return Failure{total.error()};
    auto time_taken = optional_number(entry, "time_taken", 0.0);
    if (!time_taken) return Failure{time_taken.error()};
    return LeaderboardEntry{std::move(name).value(), std::move(usn).value(), score.value(),
                            total.value(), time_taken.value()};
}

Json LeaderboardOp::to_json() const {
    Json list = Json::array();
    for (const LeaderboardEntry& e : entries) list.push_back(e.to_json());
    return Json{{"op", kName}, {"test_name", test_name}, {"entries", std::move(list)}};
}

Result<LeaderboardOp> LeaderboardOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    auto name = optional_text(op, "test_name", "");
    if (!name) return Failure{name.error()};
    LeaderboardOp board{std::move(name).value(), {}};
    if (const Json* entries = present(op, "entries")) {
        if (!entries->is_array()) return wrong_type("entries", "an array", *entries);
        if (entries->size() > kMaxEntries)
            return Failure{
                QStringLiteral("The leaderboard has more than %1 entries").arg(kMaxEntries)};
        for (const Json& entry : *entries) {
            auto e = LeaderboardEntry::from_json(entry);
            if (!e) return Failure{e.error()};
            board.entries.push_back(std::move(e).value());
        }
    }
    return board;
}

Json PingOp::to_json() const { return Json{{"op", kName}}; }

Result<PingOp> PingOp::from_json(const Json& op) {
    if (auto ok = require_object(op); !ok) return Failure{ok.error()};
    return PingOp{};
}

std::span<const char* const> all_ops() {
    static constexpr const char* kOps[] = {
        ThumbnailOp::kName, CaptureOp::kName,      OpenUrlOp::kName,        VncStartOp::kName,
        VncStopOp::kName,   ReceiveStartOp::kName, BroadcastFrameOp::kName, ReceiveStopOp::kName,
        TestStartOp::kName, LeaderboardOp::kName,  PingOp::kName,
    };
    return kOps;
}

// --- events ---

Json HelloEvent::to_json() const { return Json{{"event", kName}, {"version", version}}; }

Result<HelloEvent> HelloEvent::from_json(const Json& event) {
    if (auto ok = require_object(event); !ok) return Failure{ok.error()};
    auto version = optional_integer(event, "version", kVersion, 0, INT_MAX);
    if (!version) return Failure{version.error()};
    return HelloEvent{static_cast<int>(version.value())};
}

Json TestResultEvent::to_json() const {
    Json list = Json::array();
    for (const std::optional<long long>& a : answers) list.push_back(a ? Json(*a) : Json());
    return Json{{"event", kName},
                {"test_id", test_id},
                {"student_name", student_name},
                {"student_usn", student_usn},
                {"answers", std::move(list)}};
}

Result<TestResultEvent> TestResultEvent::from_json(const Json& event) {
    if (auto ok = require_object(event); !ok) return Failure{ok.error()};
    TestResultEvent e;
    auto test_id = optional_text(event, "test_id", "");
    if (!test_id) return Failure{test_id.error()};
    auto name = optional_text(event, "student_name", "");
    if (!name) return Failure{name.error()};
    auto usn = optional_text(event, "student_usn", "");
    if (!usn) return Failure{usn.error()};
    const Json* answers = find_field(event, "answers");
    if (!answers || !answers->is_array() || answers->size() > quiz::TestRecord::kMaxQuestions)
        return Failure{QStringLiteral("\"answers\" must be an array with one entry per question")};
    e.test_id = std::move(test_id).value();
    e.student_name = std::move(name).value();
    e.student_usn = std::move(usn).value();
    e.answers.reserve(answers->size());
    for (const Json& a : *answers) {
        const bool whole = a.is_number_integer() &&
                           !(a.is_number_unsigned() && a.get<unsigned long long>() > LLONG_MAX);
        e.answers.push_back(whole ? std::optional<long long>(a.get<long long>()) : std::nullopt);
    }
    return e;
}

// --- lines ---

std::string op_line(Json op, long long id) {
    op["id"] = id;
    return line_of(op);
}

std::string answer_line(Json answer, long long id) {
    answer["id"] = id;
    return line_of(answer);
}

std::string event_line(const Json& event) { return line_of(event); }

Result<SessionMessage> read_session_line(std::string_view line) {
    ParsedJson parsed = parse_json(line, kMaxSessionLine);
    if (!parsed) return Failure{QString::fromStdString(parsed.error_for("The session's line"))};
    if (!parsed.value.is_object())
        return Failure{QStringLiteral("The session's line is not a JSON object")};
    SessionMessage m;
    if (const Json* event = find_field(parsed.value, "event")) {
        if (!event->is_string()) return wrong_type("event", "text", *event);
        m.kind = SessionMessage::Kind::Event;
        m.event = event->get<std::string>();
    } else {
        const Json* id = find_field(parsed.value, "id");
        if (!id || !id->is_number_integer() ||
            (id->is_number_unsigned() && id->get<unsigned long long>() > LLONG_MAX) ||
            id->get<long long>() < 1)
            return Failure{QStringLiteral("An answer needs a whole number \"id\" of 1 or more")};
        m.kind = SessionMessage::Kind::Answer;
        m.id = id->get<long long>();
    }
    m.body = std::move(parsed.value);
    return m;
}

Result<OpMessage> read_op_line(std::string_view line) {
    ParsedJson parsed = parse_json(line, kMaxOpLine);
    if (!parsed) return Failure{QString::fromStdString(parsed.error_for("The agent's line"))};
    if (!parsed.value.is_object())
        return Failure{QStringLiteral("The agent's line is not a JSON object")};
    OpMessage m;
    m.op = field(parsed.value, "op", "");
    m.id = field(parsed.value, "id", 0LL);
    m.body = std::move(parsed.value);
    return m;
}

// --- LineReader ---

void LineReader::append(std::string_view bytes) {
    if (skipping_) {
        const std::size_t eol = bytes.find('\n');
        if (eol == std::string_view::npos) return;
        skipping_ = false;
        bytes.remove_prefix(eol + 1);
    }
    // The lines handed out go before more bytes come.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::string_view> LineReader::next() {
    for (;;) {
        const std::size_t eol = buffer_.find('\n', scanned_);
        if (eol == std::string::npos) {
            scanned_ = buffer_.size();
            if (start_ == buffer_.size()) {
                // All read: a large line's room is not kept for the next small ones.
                if (buffer_.capacity() > (1u << 20))
                    std::string().swap(buffer_);
                else
                    buffer_.clear();
                start_ = scanned_ = 0;
            } else if (buffer_.size() - start_ > max_) {
                // Too long already, its end still to come.
                ++dropped_;
                skipping_ = true;
                std::string().swap(buffer_);
                start_ = scanned_ = 0;
            }
            return std::nullopt;
        }
        const std::string_view line(buffer_.data() + start_, eol - start_);
        start_ = scanned_ = eol + 1;
        if (line.size() > max_) {
            ++dropped_;
            continue;
        }
        return line;
    }
}

void LineReader::clear() {
    std::string().swap(buffer_);
    start_ = scanned_ = 0;
    skipping_ = false;
}

}  // namespace bc::protocol::session
