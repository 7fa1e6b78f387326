#pragma once
// Tests (quizzes) on the students' machines: starting a test, collecting a
// student's result, showing the leaderboard. The console sends all three as
// direct requests, because it needs the HTTP status; its calls are in core
// (api/quiz.h).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/quiz_records.h"
#include "protocol/reply.h"

namespace bc::protocol::quiz {

inline constexpr Endpoint kStart{"POST", "/api/test/start"};
inline constexpr Endpoint kResult{"GET", "/api/test/result"};
inline constexpr Endpoint kLeaderboard{"POST", "/api/test/leaderboard"};

inline constexpr double kStartTimeout = 5.0;        // s, connecting and each wait for data
inline constexpr double kResultTimeout = 3.0;       // s
inline constexpr double kLeaderboardTimeout = 3.0;  // s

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

// The result record of a reply with its HTTP status: only for status 200, a
// JSON object with "success" true and a non-empty object "result".
std::optional<Json> result_record(int http_status, const Json& reply);

// --- POST "/api/test/leaderboard" ---

// The body: up to ten result records in ranking order, complete as stored,
// and the name of the test.
struct LeaderboardRequest {
    std::vector<Json> leaderboard;
    std::string test_name;

    // The most records our agent takes (the console sends ten).
    static constexpr std::size_t kMaxEntries = 100;

    // {"leaderboard", "test_name"}, in this order.
    Json to_json() const;
    // Tolerant: result records that are not objects are left out.
    static LeaderboardRequest from_json(const Json& body);
    // As our agent reads it: "leaderboard" must be an array of at most
    // kMaxEntries objects; "test_name", when present, a text.
    static Result<LeaderboardRequest> from_json_strict(const Json& body);
};

}  // namespace bc::protocol::quiz
