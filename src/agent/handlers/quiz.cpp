#include "handlers/quiz.h"

#include "handlers/common.h"
#include "handlers/desktop.h"
#include "log.h"
#include "protocol/quiz.h"
#include "protocol/session.h"

namespace bc::agent::handlers::quiz {
namespace {

namespace session = protocol::session;

// A leaderboard row as the session's window shows it: the student's name,
// else the machine's, else "Unknown"; an empty name counts as none.
session::LeaderboardEntry leaderboard_row(const Json& result) {
    std::string name = field(result, "student_name", "");
    if (name.empty()) name = field(result, "client_hostname", "");
    if (name.empty()) name = "Unknown";
    return {name, field(result, "student_usn", "N/A"), field(result, "score", 0.0),
            field(result, "total", 0.0), field(result, "time_taken", 0.0)};
}

}  // namespace

Reply start(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto test = protocol::quiz::TestRecord::from_json_strict(body.value());
    if (!test) return refused(test.error());
    session::TestStartOp op{session::StudentTest::of(test.value())};
    const std::string name = test.value().name;
    context.services.quiz->start(std::move(test).value());
    Reply reply = relay(ask(context, op));
    if (reply.status == 200) log_line("Test started: " + shown(name));
    return reply;
}

Reply result(const Context& context, const Request&) {
    return Reply::json(
        protocol::quiz::ResultReply{true, context.services.quiz->result()}.to_json());
}

Reply leaderboard(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto board = protocol::quiz::LeaderboardRequest::from_json_strict(body.value());
    if (!board) return refused(board.error());
    session::LeaderboardOp op{board.value().test_name, {}};
    for (const Json& result : board.value().leaderboard)
        op.entries.push_back(leaderboard_row(result));
    return relay(ask(context, op));
}

void on_test_result(const Context& context, const Json& event) {
    auto answers = session::TestResultEvent::from_json(event);
    auto result = answers ? context.services.quiz->submit(answers.value())
                          : Outcome<Json>(bad_request(answers.error().toStdString()));
    if (!result) {
        log_line("Test answers refused: " + result.error().message);
        return;
    }
    log_line("Test answers handed in by " + shown(field(result.value(), "student_name", "")) +
             ": " + std::to_string(field(result.value(), "score", 0LL)) + "/" +
             std::to_string(field(result.value(), "total", 0LL)));
}

}  // namespace bc::agent::handlers::quiz
