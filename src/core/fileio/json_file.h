#pragma once
// JSON text from files and peers: parsed with a nesting bound, written in
// the console's file format (UTF-8, indented by 2, non-ASCII as itself).

#include <QByteArray>

#include "protocol/json_field.h"
#include "protocol/json_parse.h"
#include "protocol/result.h"

namespace bc {

// parse_json() of protocol/json_parse.h for a whole file already read (its size
// capped by the reader): the value, or the complaint (syntax, invalid UTF-8,
// "JSON is nested too deeply ..."). A leading UTF-8 byte order mark is
// skipped.
Result<Json> parse_json_bounded(const QByteArray& text, int max_depth = MAX_JSON_DEPTH);

// The text of a file: indented by 2 spaces, non-ASCII characters written as
// themselves; text that is not valid UTF-8 is written with U+FFFD in its place.
QByteArray json_file_text(const Json& value);

}  // namespace bc
