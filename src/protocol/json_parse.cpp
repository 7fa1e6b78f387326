#include "protocol/json_parse.h"

#include <exception>

namespace bc {
namespace {

// Longest parser message kept: its "last read" part quotes the token it
// stopped in, which may be a whole string of many megabytes.
constexpr std::size_t kMaxMessage = 240;

// For every text the parser accepts the bracket count is its nesting
// exactly; for a broken one it may say "too deep" where the parser would
// have said "not JSON", which refuses it too.
bool nested_deeper_than(std::string_view text, int max_depth) {
    JsonNesting nesting(max_depth);
    return !nesting.feed(text);
}

std::string shortened(std::string text) {
    if (text.size() <= kMaxMessage) return text;
    std::size_t cut = kMaxMessage;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
    return text;
}

ParsedJson failure(ParsedJson::Status status, std::string message) {
    ParsedJson p;
    p.status = status;
    p.message = std::move(message);
    return p;
}

}  // namespace

bool JsonNesting::feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && !too_deep_) {
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
                ++i;
                continue;
            }
            const std::size_t next = piece.find_first_of("\"\\", i);
            if (next == std::string_view::npos) break;
            if (piece[next] == '\\')
                escaped_ = true;
            else
                in_string_ = false;
            i = next + 1;
            continue;
        }
        switch (piece[i]) {
            case '"':
                in_string_ = true;
                break;
            case '[':
            case '{':
                if (++depth_ > max_depth_) too_deep_ = true;
                break;
            case ']':
            case '}':
                if (depth_ > 0) --depth_;
                break;
            default:
                break;
        }
        ++i;
    }
    return !too_deep_;
}

std::string ParsedJson::error_for(std::string_view subject) const {
    switch (status) {
        case Status::Ok:
            return {};
        case Status::TooLarge:
        case Status::TooDeep:
            return std::string(subject) + " " + message;
        case Status::Invalid:
            break;
    }
    return message;
}

ParsedJson parse_json(std::string_view text, std::size_t max_bytes, int max_depth) {
    if (text.size() > max_bytes) {
        return failure(ParsedJson::Status::TooLarge,
                       "is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // Before the parser builds anything: a deep value is refused as a whole.
    if (nested_deeper_than(text, max_depth)) {
        return failure(ParsedJson::Status::TooDeep,
                       "is nested too deeply (more than " + std::to_string(max_depth) + " levels)");
    }
    try {
        ParsedJson p;
        p.value = Json::parse(text.begin(), text.end());
        p.status = ParsedJson::Status::Ok;
        return p;
    } catch (const Json::parse_error& e) {
        return failure(ParsedJson::Status::Invalid, shortened(e.what()));
    } catch (const Json::out_of_range&) {
        // The only one the parser raises: a number beyond a double's range.
        return failure(ParsedJson::Status::Invalid, "a number is out of range");
    } catch (const std::bad_alloc&) {
        return failure(ParsedJson::Status::Invalid, "not enough memory to read it");
    } catch (const std::exception& e) {
        return failure(ParsedJson::Status::Invalid, shortened(e.what()));
    }
}

}  // namespace bc
