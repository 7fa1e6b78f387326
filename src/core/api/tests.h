#pragma once
// Tests (quizzes) on the students' machines: starting a test, collecting a
// student's result, showing the leaderboard.
//
// All three are direct requests, each on a connection of its own with the
// client's "X-Auth-Token", because the console needs the HTTP status: a
// start counts as reached only with status 200, and a result reply is read
// only with status 200. The request and reply structs are shared with our
// agent, which builds its replies with them.

#include <QString>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/reply.h"
#include "quiz/quiz_records.h"

namespace bc::api::tests {

inline constexpr Endpoint kStart{"POST", "/api/test/start"};
inline constexpr Endpoint kResult{"GET", "/api/test/result"};
inline constexpr Endpoint kLeaderboard{"POST", "/api/test/leaderboard"};

inline constexpr double kStartTimeout = 5.0;        // s, connecting and each wait for data
inline constexpr double kResultTimeout = 3.0;       // s
inline constexpr double kLeaderboardTimeout = 3.0;  // s

// The start reply is not interpreted: only its first characters are printed.
inline constexpr int kShownReplyChars = 100;
// A result reply larger than this is refused: a result record is a few
// fields and one answer per question, and every result goes into the
// results file, which a hostile agent must not be able to swell.
inline constexpr std::size_t kMaxResultReplyBytes = 1024 * 1024;

// --- POST "/api/test/start" ---

// The body: the test record whole, as stored in the tests file (a field the
// console does not know is sent along). Our agent reads it with the strict
// quiz::TestRecord::from_json_strict.
struct StartRequest {
    Json test = Json::object();

    Json to_json() const { return test; }
    static StartRequest from_json(const Json& body);
    // The record's fields as the agent reads them, each with its default.
    quiz::TestRecord record() const { return quiz::TestRecord::from_json(test); }
};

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

// --- GET "/api/test/result" (the test id is not sent) ---

// The reply: "success" and "result", the student's result record.
struct ResultReply {
    bool success = false;
    Json result = Json::object();  // empty: no result yet

    Json to_json() const;
    // Tolerant: "success" false and an empty result for anything missing or
    // of the wrong type.
    static ResultReply from_json(const Json& reply);
};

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

// The body: up to ten result records in ranking order, complete as stored,
// and the name of the test.
struct LeaderboardRequest {
    std::vector<Json> leaderboard;
    std::string test_name;

    // The most records our agent takes (the console sends ten).
    static constexpr std::size_t kMaxEntries = 100;

    Json to_json() const;
    // Tolerant: result records that are not objects are left out.
    static LeaderboardRequest from_json(const Json& body);
    // As our agent reads it: "leaderboard" must be an array of at most
    // kMaxEntries objects; "test_name", when present, a text.
    static Result<LeaderboardRequest> from_json_strict(const Json& body);
};

// The reply is not read: the outcome only says whether the agent answered
// 200, for whoever wants to know.
Result<void> push_leaderboard(const ClientConnection& client, const LeaderboardRequest& request,
                              double timeout = kLeaderboardTimeout);

}  // namespace bc::api::tests
