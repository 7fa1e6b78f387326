#include "api/quiz.h"

#include <algorithm>

#include "fileio/json_file.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "util/printable.h"

namespace bc::api::quiz {
namespace {

// Enough bytes for kShownReplyChars characters of UTF-8.
constexpr std::size_t kShownReplyBytes = 4 * kShownReplyChars;

net::DirectRequest json_post(const ClientConnection& client, const Endpoint& endpoint,
                             const Json& body, double timeout) {
    net::DirectRequest request = net::DirectRequest::to(client, QLatin1String(endpoint.path));
    request.method = net::DirectRequest::Method::Post;
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json";
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    return request;
}

}  // namespace

QString start_url(const ClientConnection& client) {
    return client.base_url() + QLatin1String(kStart.path);
}

StartOutcome start(const ClientConnection& client, const StartRequest& request, double timeout) {
    net::DirectRequest req = json_post(client, kStart, request.to_json(), timeout);
    // Only the beginning of the reply is shown; the rest is not waited for.
    req.max_reply_bytes = kShownReplyBytes;
    const net::DirectResponse response = net::direct_request(req);

    StartOutcome outcome;
    if (!response.ok() && !(response.too_large && response.status != 0)) {
        outcome.error = QString::fromStdString(response.error);
        return outcome;
    }
    outcome.status = response.status;
    const std::string& body = response.body;
    outcome.shown_body = printable(
        QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).left(kShownReplyChars));
    return outcome;
}

Result<std::optional<Json>> read_result_reply(int http_status, const std::string& body) {
    if (http_status != 200) return std::optional<Json>();
    Result<Json> parsed = parse_json_bounded(QByteArray::fromStdString(body));
    if (!parsed) return Failure{parsed.error()};
    if (!parsed.value().is_object()) return Failure{QStringLiteral("Reply is not a JSON object")};
    return result_record(http_status, parsed.value());
}

Result<std::optional<Json>> fetch_result(const ClientConnection& client, double timeout,
                                         const std::atomic<bool>* cancel) {
    net::DirectRequest req = net::DirectRequest::to(client, QLatin1String(kResult.path));
    req.connect_timeout = timeout;
    req.stall_timeout = timeout;
    req.cancel = cancel;
    req.max_reply_bytes = kMaxResultReplyBytes;
    const net::DirectResponse response = net::direct_request(req);
    if (response.too_large) {
        return Failure{QStringLiteral("Reply is larger than %1 bytes").arg(kMaxResultReplyBytes)};
    }
    if (!response.ok()) return Failure{QString::fromStdString(response.error)};
    return read_result_reply(response.status, response.body);
}

Result<void> push_leaderboard(const ClientConnection& client, const LeaderboardRequest& request,
                              double timeout) {
    net::DirectRequest req = json_post(client, kLeaderboard, request.to_json(), timeout);
    // The reply is not read, so it is not waited for beyond its status line.
    req.on_head = [](const net::DirectResponse&) { return false; };
    const net::DirectResponse response = net::direct_request(req);
    if (response.status == 0) return Failure{QString::fromStdString(response.error)};
    if (response.status != 200) return Failure{QStringLiteral("HTTP %1").arg(response.status)};
    return {};
}

}  // namespace bc::api::quiz
