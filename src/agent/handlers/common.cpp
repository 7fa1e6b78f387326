#include "handlers/common.h"

#include <string_view>

#include "protocol/json_parse.h"

namespace bc::agent::handlers {
namespace {

bool blank(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

Reply refused(const QString& why) { return Reply::error(400, why.toStdString()); }

Outcome<Json> body_of(const Request& request, const AgentConfig& config) {
    if (blank(request.body)) return Json::object();
    ParsedJson parsed =
        parse_json(request.body, static_cast<std::size_t>(config.max_body_bytes), MAX_JSON_DEPTH);
    switch (parsed.status) {
        case ParsedJson::Status::Ok:
            return std::move(parsed.value);
        case ParsedJson::Status::TooLarge:
            return Error{413, too_large_text(config)};
        case ParsedJson::Status::TooDeep:
            return bad_request("The request is nested more than " + std::to_string(MAX_JSON_DEPTH) +
                               " levels deep");
        case ParsedJson::Status::Invalid:
            break;
    }
    return bad_request("The request body is not valid JSON");
}

bool printable_ascii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

}  // namespace bc::agent::handlers
