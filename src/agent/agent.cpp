#include "agent.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <QByteArray>
#include <exception>
#include <string_view>

#include "log.h"
#include "platform/process.h"
#include "protocol/apps.h"
#include "protocol/control.h"
#include "protocol/dns.h"
#include "protocol/files.h"
#include "protocol/history.h"
#include "protocol/json_parse.h"
#include "protocol/ping.h"
#include "protocol/request.h"
#include "protocol/screen.h"
#include "protocol/system.h"
#include "protocol/terminal.h"
#include "protocol/tests.h"
#include "protocol/usb.h"
#include "protocol/vnc.h"

namespace bc::agent {
namespace {

using protocol::Endpoint;

Reply refused(const QString& why) { return Reply::error(400, why.toStdString()); }

bool blank(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// A request body as JSON, read by the one bounded parser: an empty body is
// {}, and the size cap is the server's own limit, which also holds a body
// handed to handle() directly.
Outcome<Json> body_of(const Request& request, const AgentConfig& config) {
    if (blank(request.body)) return Json::object();
    ParsedJson parsed =
        parse_json(request.body, static_cast<std::size_t>(config.max_body_bytes), MAX_JSON_DEPTH);
    switch (parsed.status) {
    case ParsedJson::Status::Ok: return std::move(parsed.value);
    case ParsedJson::Status::TooLarge: return Error{413, too_large_text(config)};
    case ParsedJson::Status::TooDeep:
        return bad_request("The request is nested more than " + std::to_string(MAX_JSON_DEPTH) +
                           " levels deep");
    case ParsedJson::Status::Invalid: break;
    }
    return bad_request("The request body is not valid JSON");
}

// Strict Base64 (RFC 4648, padded, no line breaks), read in place: an
// upload is large, and every copy of it counts.
std::optional<QByteArray> decode_base64(const std::string& text) {
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

// For a Content-Disposition header: no quotes, backslashes or control characters.
std::string header_file_name(const std::string& name) {
    std::string out;
    for (const char c : name)
        out += (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7f) ? '_' : c;
    return out.empty() ? "file" : out;
}

bool printable_ascii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A leaderboard row as the session's window shows it: the student's name,
// else the machine's, else "Unknown"; an empty name counts as none.
Json leaderboard_row(const Json& result) {
    std::string name = field(result, "student_name", "");
    if (name.empty()) name = field(result, "client_hostname", "");
    if (name.empty()) name = "Unknown";
    return Json{{"name", name},
                {"usn", field(result, "student_usn", "N/A")},
                {"score", field(result, "score", 0.0)},
                {"total", field(result, "total", 0.0)},
                {"time_taken", field(result, "time_taken", 0.0)}};
}

}  // namespace

bool constant_time_equal(const std::string& a, const std::string& b) {
    // Digests of both, so neither the length nor the first difference shows.
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

Agent::Agent(AgentConfig config, Services services)
    : config_(std::move(config)), services_(std::move(services)) {
    namespace f = protocol::files;
    const auto add = [this](const Endpoint& e, Method m, bool open = false) {
        route(e.method, e.path, m, open);
    };
    add(protocol::ping::kPing, &Agent::ping, true);
    add(protocol::screen::kThumbnail, &Agent::thumbnail);
    add(protocol::screen::kCapture, &Agent::capture);
    add(protocol::system::kInfo, &Agent::system_info);
    add(protocol::system::kLive, &Agent::system_live);
    add(f::kList, &Agent::files_list);
    add(f::kProperties, &Agent::files_properties);
    add(f::kDownload, &Agent::files_download);
    add(f::kMkdir, &Agent::files_mkdir);
    add(f::kWrite, &Agent::files_write);
    add(f::kRename, &Agent::files_rename);
    add(f::kDelete, &Agent::files_delete);
    add(protocol::terminal::kExecute, &Agent::terminal_execute);
    add(protocol::terminal::kRoot, &Agent::terminal_root);
    add(protocol::history::kCommands, &Agent::history_list);
    add(protocol::history::kClear, &Agent::history_clear);
    add(protocol::dns::kHistory, &Agent::dns_history);
    add(protocol::dns::kSearch, &Agent::dns_search);
    add(protocol::dns::kDownload, &Agent::dns_download);
    add(protocol::dns::kClear, &Agent::dns_clear);
    add(protocol::apps::kList, &Agent::apps_list);
    add(protocol::control::kLock, &Agent::control_lock);
    add(protocol::control::kReboot, &Agent::control_reboot);
    add(protocol::control::kShutdown, &Agent::control_shutdown);
    add(protocol::control::kOpenUrl, &Agent::control_openurl);
    add(protocol::usb::kAlerts, &Agent::usb_alerts);
    add(protocol::usb::kAcknowledge, &Agent::usb_acknowledge);
    add(protocol::vnc::kStart, &Agent::vnc_start);
    add(protocol::vnc::kStop, &Agent::vnc_stop);
    add(protocol::screen::kReceive, &Agent::screen_receive);
    add(protocol::tests::kStart, &Agent::test_start);
    add(protocol::tests::kResult, &Agent::test_result);
    add(protocol::tests::kLeaderboard, &Agent::test_leaderboard);
}

void Agent::route(const char* method, const char* path, Method handler, bool open) {
    routes_[{path, method}] = Route{handler, open};
}

std::string Agent::hostname() const { return machine_name(config_.hostname); }

Reply Agent::handle(const Request& request) const {
    const auto it = routes_.find({request.path, request.method});
    if (it == routes_.end()) {
        for (const auto& [key, route] : routes_)
            if (key.first == request.path)
                return Reply::error(405, "Method " + request.method + " is not allowed here");
        return Reply::error(404, "No such endpoint: " + request.path);
    }
    if (!it->second.open) {
        const std::string token = request.header("x-auth-token");
        std::string why;
        if (config_.password.empty()) why = "No client password is configured on this agent";
        else if (!request.headers.count("x-auth-token")) why = "Missing X-Auth-Token";
        else if (!constant_time_equal(token, config_.password)) why = "Invalid X-Auth-Token";
        if (!why.empty()) {
            log_line("Refused " + request.method + " " + shown(request.path) + " from " +
                     shown(request.remote_addr) + ": " + why);
            return Reply::error(401, why);
        }
    }
    try {
        return (this->*(it->second.method))(request);
    } catch (const std::exception& e) {
        log_line("Error in " + shown(request.path) + ": " + shown(e.what()));
        return Reply::error(500, std::string("Internal error: ") + e.what());
    }
}

// --- ping, screen, system ---

Reply Agent::ping(const Request&) const {
    return Reply::json(protocol::ping::PingReply{hostname()}.to_json());
}

Reply Agent::desktop_call(Json request, int timeout_ms) const {
    if (!services_.session) return Reply::error(503, "No desktop session is connected on this machine");
    auto answer = services_.session->call(std::move(request), std::chrono::milliseconds(timeout_ms));
    if (!answer) return answer.error().reply();
    Json reply = answer.value();
    reply.erase("id");
    reply["success"] = true;
    return Reply::json(reply);
}

Reply Agent::thumbnail(const Request& request) const {
    auto asked = protocol::screen::ThumbnailRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    if (!services_.session) return Reply::error(503, "No desktop session is connected on this machine");
    auto answer = services_.session->call(
        Json{{"op", "thumbnail"}, {"width", asked.value().width}, {"height", asked.value().height}},
        std::chrono::milliseconds(6000));
    if (!answer) return answer.error().reply();
    const Json& a = answer.value();
    protocol::screen::ThumbnailReply reply;
    reply.thumbnail = field(a, "image", "");
    reply.format = field(a, "format", "jpeg");
    reply.width = field(a, "width", 0);
    reply.height = field(a, "height", 0);
    if (reply.thumbnail.empty()) return Reply::error(502, "The desktop session sent no image");
    return Reply::json(reply.to_json());
}

Reply Agent::capture(const Request&) const {
    if (!services_.session) return Reply::error(503, "No desktop session is connected on this machine");
    auto answer = services_.session->call(Json{{"op", "capture"}}, std::chrono::milliseconds(4500));
    if (!answer) return answer.error().reply();
    const auto bytes = decode_base64(field(answer.value(), "image", ""));
    if (!bytes || bytes->isEmpty()) return Reply::error(502, "The desktop session sent no image");
    const std::string format = field(answer.value(), "format", "jpeg");
    return Reply::bytes(bytes->toStdString(), format == "png" ? "image/png" : "image/jpeg");
}

Reply Agent::system_info(const Request&) const { return Reply::json(services_.stats->info().to_json()); }

Reply Agent::system_live(const Request&) const { return Reply::json(services_.stats->live().to_json()); }

// --- files ---

Reply Agent::files_list(const Request& request) const {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    auto listing = services_.files->list(asked.value().path);
    if (!listing) return listing.error().reply();
    return Reply::json(listing.value().to_json());
}

Reply Agent::files_properties(const Request& request) const {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    auto props = services_.files->properties(asked.value().path);
    if (!props) return props.error().reply();
    return Reply::json(protocol::files::properties_reply(props.value()));
}

Reply Agent::files_download(const Request& request) const {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    std::string name;
    auto stream = services_.files->open_file(asked.value().path, &name);
    if (!stream) return stream.error().reply();
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.stream = stream.value();
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + header_file_name(name) + "\"");
    return reply;
}

Reply Agent::files_mkdir(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::files::PathRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = services_.files->make_folder(asked.value().path); !done) return done.error().reply();
    return Reply::json(protocol::message_reply("Folder created"));
}

Reply Agent::files_write(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::files::WriteRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    body.value() = nullptr;  // the parsed copy of a large upload goes before decoding
    const protocol::files::WriteRequest& w = asked.value();
    std::optional<QByteArray> decoded;
    std::string_view bytes = w.content;
    if (w.base64) {
        decoded = decode_base64(w.content);
        if (!decoded) return Reply::error(400, "The content is not valid Base64");
        bytes = std::string_view(decoded->constData(), static_cast<std::size_t>(decoded->size()));
    }
    if (auto done = services_.files->write_file(w.path, bytes); !done) return done.error().reply();
    protocol::files::WriteReply reply;
    reply.size = static_cast<long long>(bytes.size());
    return Reply::json(reply.to_json());
}

Reply Agent::files_rename(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::files::RenameRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = services_.files->rename(asked.value().old_path, asked.value().new_path); !done)
        return done.error().reply();
    return Reply::json(protocol::message_reply("Renamed"));
}

Reply Agent::files_delete(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::files::PathRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = services_.files->remove(asked.value().path); !done) return done.error().reply();
    return Reply::json(protocol::message_reply("Deleted"));
}

// --- terminal and history ---

Reply Agent::terminal_execute(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::terminal::ExecuteRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    const protocol::terminal::ExecuteRequest& r = asked.value();
    if (r.command.empty()) return Reply::error(400, "The command is empty");
    if (r.command.size() > 65536) return Reply::error(400, "The command is longer than 64 KiB");
    if (r.command.find('\0') != std::string::npos)
        return Reply::error(400, "The command contains a NUL byte");
    if (r.cwd.find('\0') != std::string::npos)
        return Reply::error(400, "The working folder contains a NUL byte");

    ProcessOptions options;
    options.timeout = std::chrono::seconds(config_.command_timeout);
    options.cwd = r.cwd;
    if (r.as_root) {
        switch (services_.root_auth ? services_.root_auth->check(r.password)
                                    : RootAuthenticator::Verdict::Refused) {
        case RootAuthenticator::Verdict::Accepted: break;
        case RootAuthenticator::Verdict::LockedOut:
            return Reply::error(429, "Too many wrong root passwords; try again in a minute");
        case RootAuthenticator::Verdict::Refused:
            return Reply::error(403, "The root password was not accepted");
        }
        if (geteuid() != 0)
            return Reply::error(403, "The agent does not run as root, so it cannot run commands as root");
        RunAs root = current_user();
        options.as = root;
    } else if (geteuid() == 0) {
        auto user = lookup_user(config_.run_as_user);
        if (!user) return user.error().reply();
        options.as = user.value();
    }
    services_.history->add(r.command, r.as_root);
    auto ran = run_process({"/bin/sh", "-c", r.command}, options);
    if (!ran) return ran.error().reply();
    ProcessResult& p = ran.value();
    if (p.truncated) p.out += "\n[output cut at 1 MiB]";
    if (p.timed_out) {
        const protocol::terminal::TimedOutReply reply{
            "The command did not finish within " + std::to_string(config_.command_timeout) +
                " s and was stopped",
            p.out, p.err};
        return Reply::json(reply.to_json(), 504);
    }
    const protocol::terminal::CommandOutput reply{p.out, p.err, p.exit_code, r.cwd};
    return Reply::json(reply.to_json());
}

Reply Agent::terminal_root(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::terminal::RootRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    const auto verdict = services_.root_auth ? services_.root_auth->check(asked.value().password)
                                             : RootAuthenticator::Verdict::Refused;
    if (verdict == RootAuthenticator::Verdict::LockedOut)
        return Reply::error(429, "Too many wrong root passwords; try again in a minute");
    if (verdict != RootAuthenticator::Verdict::Accepted) {
        log_line("Root password refused for " + shown(request.remote_addr));
        return Reply::error(403, "The root password was not accepted");
    }
    return Reply::json(protocol::message_reply("Root password accepted"));
}

Reply Agent::history_list(const Request&) const {
    return Reply::json(protocol::history::CommandHistory{services_.history->entries()}.to_json());
}

Reply Agent::history_clear(const Request&) const {
    services_.history->clear();
    return Reply::json(protocol::history::ClearReply{}.to_json());
}

// --- DNS and applications ---

Reply Agent::dns_history(const Request&) const {
    if (const std::string why = services_.dns_unavailable ? services_.dns_unavailable() : ""; !why.empty())
        return Reply::error(503, why);
    const protocol::dns::DnsListing log{services_.dns->entries()};
    return Reply::json(log.to_json(protocol::dns::kHistoryKey));
}

Reply Agent::dns_search(const Request& request) const {
    auto asked = protocol::dns::SearchRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    if (const std::string why = services_.dns_unavailable ? services_.dns_unavailable() : ""; !why.empty())
        return Reply::error(503, why);
    const protocol::dns::DnsListing found{services_.dns->search(asked.value().domain)};
    return Reply::json(found.to_json(protocol::dns::kResultsKey));
}

Reply Agent::dns_download(const Request&) const {
    if (const std::string why = services_.dns_unavailable ? services_.dns_unavailable() : ""; !why.empty())
        return Reply::error(503, why);
    std::string text = "# DNS look-ups of " + hostname() + "\n# timestamp\ttype\tdomain\n";
    for (const DnsEntry& e : services_.dns->entries())
        text += e.timestamp + "\t" + e.query_type + "\t" + e.domain + "\n";
    Reply reply = Reply::bytes(std::move(text), "text/plain; charset=utf-8");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"dns_history.txt\"");
    return reply;
}

Reply Agent::dns_clear(const Request&) const {
    if (const std::string why = services_.dns_unavailable ? services_.dns_unavailable() : ""; !why.empty())
        return Reply::error(503, why);
    services_.dns->clear();
    return Reply::json(protocol::message_reply("DNS history cleared"));
}

Reply Agent::apps_list(const Request&) const {
    protocol::apps::AppList list;
    if (services_.apps) list.apps = services_.apps();
    return Reply::json(list.to_json());
}

// --- control ---

Reply Agent::machine_command(const std::string& command, const char* what) const {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(4);
    options.cwd = "/";
    auto ran = run_process(split_command(command), options);
    if (!ran) return ran.error().reply();
    const ProcessResult& p = ran.value();
    log_line(std::string(what) + ": " + shown(command) + " exited with " + std::to_string(p.exit_code));
    if (p.timed_out) return Reply::error(504, std::string(what) + " did not finish in time");
    if (p.exit_code != 0) {
        const std::string err = trimmed(p.err);
        return Reply::error(500, std::string(what) + " failed" + (err.empty() ? "" : ": " + err));
    }
    return Reply::json(protocol::message_reply(std::string(what) + " started"));
}

Reply Agent::control_lock(const Request&) const { return machine_command(config_.lock_command, "Lock"); }

Reply Agent::control_reboot(const Request&) const {
    return machine_command(config_.reboot_command, "Reboot");
}

Reply Agent::control_shutdown(const Request&) const {
    return machine_command(config_.shutdown_command, "Shutdown");
}

Reply Agent::control_openurl(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::control::OpenUrlRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    std::string url = asked.value().url.toStdString();
    if (url.empty() || url.size() > 2048) return Reply::error(400, "The address must have 1 to 2048 characters");
    if (!printable_ascii(url))
        return Reply::error(400, "The address contains blanks, control characters or non-ASCII text");
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        url = "http://" + url;  // what a person types into a browser
    } else {
        std::string scheme = url.substr(0, scheme_end);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http" && scheme != "https")
            return Reply::error(400, "Only http and https addresses are opened");
    }
    return desktop_call(Json{{"op", "open_url"}, {"url", url},
                             {"opener", split_command(config_.opener_command)}},
                        4500);
}

// --- USB ---

Reply Agent::usb_alerts(const Request&) const {
    protocol::usb::AlertsReply reply;
    reply.ok = true;
    reply.alerts = services_.usb->alerts();
    return Reply::json(reply.to_json());
}

Reply Agent::usb_acknowledge(const Request&) const {
    const auto n = static_cast<long long>(services_.usb->acknowledge());
    return Reply::json(protocol::usb::AcknowledgeReply{n}.to_json());
}

// --- VNC and the broadcast viewer ---

Reply Agent::vnc_start(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::vnc::StartRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    const std::string password = asked.value().password.toStdString();
    if (password.empty()) return Reply::error(400, "The VNC password is empty");
    if (password.size() > 256 || password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return Reply::error(400, "The VNC password must be one line of at most 256 bytes");
    if (!services_.session) return Reply::error(503, "No desktop session is connected on this machine");
    auto answer = services_.session->call(Json{{"op", "vnc_start"},
                                               {"password", password},
                                               {"program", split_command(config_.vnc_command)},
                                               {"port", config_.vnc_port}},
                                          std::chrono::milliseconds(12000));
    if (!answer) return answer.error().reply();
    const int port = field(answer.value(), "port", config_.vnc_port);
    const std::string host = request.local_addr.empty() ? hostname() : request.local_addr;
    log_line("VNC server started on port " + std::to_string(port) + " for " + shown(request.remote_addr));
    protocol::vnc::StartReply reply;
    reply.success = true;
    reply.host = QString::fromStdString(host);
    reply.vnc_port = port;
    return Reply::json(reply.to_json());
}

Reply Agent::vnc_stop(const Request&) const { return desktop_call(Json{{"op", "vnc_stop"}}, 5000); }

Reply Agent::screen_receive(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto asked = protocol::screen::ReceiveRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    if (asked.value().action != QLatin1String("start"))
        return desktop_call(Json{{"op", "receive_stop"}}, 4500);
    const std::string url = asked.value().broadcast_url.toStdString();
    if (url.rfind("http://", 0) != 0 || url.size() > 2048 || !printable_ascii(url))
        return Reply::error(400, "\"broadcast_url\" must be an http:// address");
    return desktop_call(Json{{"op", "receive_start"}, {"url", url}}, 4500);
}

// --- tests ---

Reply Agent::test_start(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto test = protocol::quiz::TestRecord::from_json_strict(body.value());
    if (!test) return refused(test.error());
    const Json for_student = student_view(test.value());
    const std::string name = test.value().name;
    services_.quiz->start(std::move(test).value());
    Reply reply = desktop_call(Json{{"op", "test_start"}, {"test", for_student}}, 4500);
    if (reply.status == 200) log_line("Test started: " + shown(name));
    return reply;
}

Reply Agent::test_result(const Request&) const {
    return Reply::json(protocol::tests::ResultReply{true, services_.quiz->result()}.to_json());
}

Reply Agent::test_leaderboard(const Request& request) const {
    auto body = body_of(request, config_);
    if (!body) return body.error().reply();
    auto board = protocol::tests::LeaderboardRequest::from_json_strict(body.value());
    if (!board) return refused(board.error());
    Json entries = Json::array();
    for (const Json& result : board.value().leaderboard) entries.push_back(leaderboard_row(result));
    return desktop_call(Json{{"op", "leaderboard"}, {"test_name", board.value().test_name},
                             {"entries", std::move(entries)}},
                        4500);
}

void Agent::on_session_event(const Json& event) const {
    if (field(event, "event", "") != "test_result") return;
    auto result = services_.quiz->submit(event);
    if (!result) {
        log_line("Test answers refused: " + result.error().message);
        return;
    }
    log_line("Test answers handed in by " + shown(field(result.value(), "student_name", "")) + ": " +
             std::to_string(field(result.value(), "score", 0LL)) + "/" +
             std::to_string(field(result.value(), "total", 0LL)));
}

}  // namespace bc::agent
