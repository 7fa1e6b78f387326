#include "protocol/quiz.h"

#include "protocol/request.h"

namespace bc::protocol::quiz {

StartRequest StartRequest::from_json(const Json& body) {
    StartRequest request;
    if (body.is_object()) request.test = body;
    return request;
}

Json ResultReply::to_json() const {
    Json reply = Json::object();
    reply["success"] = success;
    reply["result"] = result;
    return reply;
}

ResultReply ResultReply::from_json(const Json& reply) {
    ResultReply out;
    out.success = field(reply, "success", false);
    if (reply.is_object()) {
        const auto it = reply.find("result");
        if (it != reply.end() && it->is_object()) out.result = *it;
    }
    return out;
}

std::optional<Json> result_record(int http_status, const Json& reply) {
    if (http_status != 200 || !reply.is_object()) return std::nullopt;
    if (!field(reply, "success", false)) return std::nullopt;
    const auto it = reply.find("result");
    if (it == reply.end() || !it->is_object() || it->empty()) return std::nullopt;
    return *it;
}

Json LeaderboardRequest::to_json() const {
    Json body = Json::object();
    body["leaderboard"] = Json(leaderboard);
    body["test_name"] = test_name;
    return body;
}

LeaderboardRequest LeaderboardRequest::from_json(const Json& body) {
    LeaderboardRequest request;
    request.test_name = field(body, "test_name", "");
    if (body.is_object()) {
        const auto it = body.find("leaderboard");
        if (it != body.end() && it->is_array()) {
            for (const Json& entry : *it)
                if (entry.is_object()) request.leaderboard.push_back(entry);
        }
    }
    return request;
}

Result<LeaderboardRequest> LeaderboardRequest::from_json_strict(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto name = optional_text(body, "test_name", "");
    if (!name) return Failure{name.error()};
    const Json* list = find_field(body, "leaderboard");
    if (!list || !list->is_array())
        return Failure{QStringLiteral("Field \"leaderboard\" must be an array")};
    if (list->size() > kMaxEntries)
        return Failure{QStringLiteral("The leaderboard has more than %1 entries").arg(kMaxEntries)};
    LeaderboardRequest request;
    request.test_name = std::move(name).value();
    request.leaderboard.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_object())
            return Failure{QStringLiteral("Every leaderboard entry must be an object")};
        request.leaderboard.push_back(entry);
    }
    return request;
}

}  // namespace bc::protocol::quiz
