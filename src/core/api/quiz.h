#pragma once
// Tests (quizzes) on the students' machines, as the Tests tab and the
// results poller reach them: starting a test, collecting a student's
// result, showing the leaderboard. The endpoints and bodies, shared with
// our agent: protocol/quiz.h.
//
// All three are direct requests, each on a connection of its own with the
// client's "X-Auth-Token", because the console needs the HTTP status: a
// start counts as reached only with status 200, and a result reply is read
// only with status 200.

#include <QString>
#include <atomic>
#include <optional>
#include <string>

#include "api/reply.h"
#include "protocol/quiz.h"

namespace bc::api::quiz {

using namespace bc::protocol::quiz;

// The start reply is not interpreted: only its first characters are printed.
inline constexpr int kShownReplyChars = 100;

// --- POST "/api/test/start" ---

// What a start came to.
struct StartOutcome {
    int status = 0;      // the HTTP status; 0 when the request did not get through
    QString shown_body;  // the first kShownReplyChars characters of the reply, printable
    QString error;       // the transport failure; empty when a reply came

    bool failed() const { return !error.isEmpty(); }
    // Reached: the agent answered 200 (the reply's body is not read).
    bool reached() const { return !failed() && status == 200; }
};

// The URL a start goes to, for the console line before it.
QString start_url(const ClientConnection& client);

StartOutcome start(const ClientConnection& client, const StartRequest& request,
                   double timeout = kStartTimeout);

// --- GET "/api/test/result" ---

// The result record of a reply with its HTTP status: none unless the status
// is 200, "success" is true and "result" is a non-empty object. A reply
// with status 200 whose body is not a JSON object is a failure (the
// parser's complaint); a body of another status is not read.
Result<std::optional<Json>> read_result_reply(int http_status, const std::string& body);

// Asks the agent for its student's result. A transport failure, a body over
// kMaxResultReplyBytes or a broken body comes back as a failure. `cancel`
// (optional) ends a request in flight early, as a failure.
Result<std::optional<Json>> fetch_result(const ClientConnection& client,
                                         double timeout = kResultTimeout,
                                         const std::atomic<bool>* cancel = nullptr);

// --- POST "/api/test/leaderboard" ---

// The reply is not read: the outcome only says whether the agent answered
// 200, for whoever wants to know.
Result<void> push_leaderboard(const ClientConnection& client, const LeaderboardRequest& request,
                              double timeout = kLeaderboardTimeout);

}  // namespace bc::api::quiz
