#pragma once
// Tests (quizzes): starting one on this machine (the session shows it
// without the key), the student's result as the agent scored it, the
// leaderboard, and the session's hand-in of the answers.

#include "handlers/context.h"

namespace bc::agent::handlers::quiz {

Reply start(const Context& context, const Request& request);
Reply result(const Context& context, const Request& request);
Reply leaderboard(const Context& context, const Request& request);

// The session's "test_result" event: the student's answers, scored here.
void on_test_result(const Context& context, const Json& event);

}  // namespace bc::agent::handlers::quiz
