#pragma once
// JSON text from files and peers: parsed with a nesting bound, written in
// the console's file format (UTF-8, indented by 2, non-ASCII as itself).

#include <QByteArray>

#include "util/result.h"
#include "util/json_field.h"

namespace bc {

// Deeper nesting than this is refused: a hostile file cannot make the
// parser, the copies or the destructors recurse without bound.
inline constexpr int MAX_JSON_DEPTH = 64;

// The parsed value, or the parser's complaint (syntax, invalid UTF-8, too
// deep). A leading UTF-8 byte order mark is skipped.
Result<Json> parse_json_bounded(const QByteArray& text, int max_depth = MAX_JSON_DEPTH);

// The text of a file: indented by 2 spaces, non-ASCII characters written as
// themselves; text that is not valid UTF-8 is written with U+FFFD in its place.
QByteArray json_file_text(const Json& value);

}  // namespace bc
