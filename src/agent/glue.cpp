#include "glue.h"

namespace bc::agent::glue {
namespace {

#define BC_TAKE(var, expr)                              \
    auto var##_r = (expr);                              \
    if (!var##_r) return Failure{var##_r.error()};      \
    auto var = std::move(var##_r).value()

}  // namespace

Result<ExecuteRequest> ExecuteRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    ExecuteRequest r;
    BC_TAKE(command, api::required_text(body, "command"));
    BC_TAKE(as_root, api::optional_bool(body, "as_root", false));
    BC_TAKE(password, api::optional_text(body, "password", ""));
    BC_TAKE(cwd, api::optional_text(body, "cwd", ""));
    r.command = std::move(command);
    r.as_root = as_root;
    r.password = std::move(password);
    r.cwd = std::move(cwd);
    return r;
}

Json ExecuteReply::to_json() const {
    return Json{{"success", true}, {"stdout", out}, {"stderr", err}, {"returncode", returncode},
                {"cwd", cwd}};
}

Result<RootRequest> RootRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    BC_TAKE(password, api::required_text(body, "password"));
    return RootRequest{std::move(password)};
}

Result<DnsSearchRequest> DnsSearchRequest::from_json(const Json& query) {
    if (auto ok = api::require_object(query); !ok) return Failure{ok.error()};
    BC_TAKE(domain, api::optional_text(query, "domain", ""));
    return DnsSearchRequest{std::move(domain)};
}

Result<OpenUrlRequest> OpenUrlRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    BC_TAKE(url, api::required_text(body, "url"));
    return OpenUrlRequest{std::move(url)};
}

Result<VncStartRequest> VncStartRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    BC_TAKE(password, api::required_text(body, "password"));
    return VncStartRequest{std::move(password)};
}

Result<ReceiveRequest> ReceiveRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    BC_TAKE(action, api::required_text(body, "action"));
    ReceiveRequest r;
    if (action == "stop") return r;
    if (action != "start")
        return Failure{QStringLiteral("\"action\" must be \"start\" or \"stop\"")};
    BC_TAKE(url, api::required_text(body, "broadcast_url"));
    r.start = true;
    r.broadcast_url = std::move(url);
    return r;
}

Result<LeaderboardRequest> LeaderboardRequest::from_json(const Json& body) {
    if (auto ok = api::require_object(body); !ok) return Failure{ok.error()};
    BC_TAKE(name, api::optional_text(body, "test_name", ""));
    const Json* it = find_field(body, "leaderboard");
    if (!it || !it->is_array())
        return Failure{QStringLiteral("Field \"leaderboard\" must be an array")};
    if (it->size() > kMaxEntries)
        return Failure{QStringLiteral("The leaderboard has more than %1 entries").arg(kMaxEntries)};
    LeaderboardRequest r;
    r.test_name = std::move(name);
    for (const Json& e : *it) {
        if (!e.is_object()) return Failure{QStringLiteral("Every leaderboard entry must be an object")};
        Entry entry;
        entry.name = field(e, "student_name", "");
        if (entry.name.empty()) entry.name = field(e, "client_hostname", "");
        if (entry.name.empty()) entry.name = "Unknown";
        entry.usn = field(e, "student_usn", "N/A");
        entry.score = field(e, "score", 0.0);
        entry.total = field(e, "total", 0.0);
        entry.time_taken = field(e, "time_taken", 0.0);
        r.entries.push_back(std::move(entry));
    }
    return r;
}

}  // namespace bc::agent::glue
