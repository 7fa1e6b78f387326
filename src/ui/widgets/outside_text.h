#pragma once
// Text that came from an agent, made fit for one console line or one
// label: every control character (C0, DEL and C1) is shown as a "\x" escape
// with two lowercase hex digits, so a line break or an escape sequence in a
// host name never reaches a terminal or splits a row. Everything else is
// kept as it is.

#include <QString>

namespace bc::ui {

QString outside_text(const QString& text);

}  // namespace bc::ui
