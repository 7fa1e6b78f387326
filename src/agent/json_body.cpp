#include "json_body.h"

namespace bc::agent {
namespace {

// The deepest nesting of arrays and objects, strings skipped.
int nesting(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

bool blank(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

Result<Json> parse_body(std::string_view body) {
    if (blank(body)) return Json::object();
    if (nesting(body) > kMaxBodyDepth) {
        return Failure{QStringLiteral("The request is nested more than %1 levels deep")
                           .arg(kMaxBodyDepth)};
    }
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) return Failure{QStringLiteral("The request body is not valid JSON")};
    return value;
}

}  // namespace bc::agent
