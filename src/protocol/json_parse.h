#pragma once
// The one way JSON that comes from outside is read: by the console, agent
// replies, announce datagrams and the files in the configuration folder; by
// our agent, the bodies of the console's requests.
//
// parse_json() refuses a text longer than its byte cap before looking at it,
// and one nested deeper than MAX_JSON_DEPTH arrays and objects after one
// pass over its brackets, before anything is built; so every value it
// returns can be copied, compared and dumped (all recursive) safely. It
// never throws.
//
//   ParsedJson p = parse_json(body, MAX_REPLY_BYTES);
//   if (!p) return failed(p.error_for("Reply"));  // "Reply is nested too deeply ..."
//   use(p.value);

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/json_field.h"

namespace bc {

// Arrays and objects inside one another: a top-level object is level 1.
inline constexpr int MAX_JSON_DEPTH = 64;

struct ParsedJson {
    enum class Status { Ok, TooLarge, TooDeep, Invalid };

    Status status = Status::Invalid;
    Json value;           // only for Ok
    std::string message;  // empty for Ok; see error_for()

    bool ok() const { return status == Status::Ok; }
    explicit operator bool() const { return ok(); }

    // The failure as a sentence about `subject` ("Reply", "the session"):
    //   TooLarge  "{subject} is larger than {max_bytes} bytes"
    //   TooDeep   "{subject} is nested too deeply (more than 64 levels)"
    //   Invalid   the parser's own message, unchanged (it names the line and
    //             column), at most a few hundred characters.
    std::string error_for(std::string_view subject) const;
};

// The bracket count parse_json() does before parsing, fed a text in
// pieces (a body read as it arrives): whether any array or object lies
// inside more than `max_depth` others, counting brackets outside strings.
class JsonNesting {
  public:
    explicit JsonNesting(int max_depth = MAX_JSON_DEPTH) : max_depth_(max_depth) {}
    // False once the text so far is nested too deeply (the rest is skipped).
    bool feed(std::string_view piece);
    bool too_deep() const { return too_deep_; }

  private:
    int max_depth_;
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    bool too_deep_ = false;
};

// Parses `text` as exactly one JSON value (white space around it allowed).
// Numbers too large for a double ("1e400") are Invalid, like any other text
// that is not JSON; so are strings that are not UTF-8.
ParsedJson parse_json(std::string_view text, std::size_t max_bytes, int max_depth = MAX_JSON_DEPTH);

}  // namespace bc
