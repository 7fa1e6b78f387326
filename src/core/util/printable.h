#pragma once
// Text from outside (an agent's reply, a datagram, a file or folder name)
// made fit for one console line or one label: every control character, C0
// (U+0000-U+001F, line breaks and ESC included), DEL (U+007F) and C1
// (U+0080-U+009F), is shown as a "\x" escape with two lowercase hex digits,
// so "a\nb" prints as the four characters a \ x 0 a b, on one line, and a
// terminal never sees an escape sequence it would act on. Everything else is
// kept as it is, other scripts and emoji included.
//
// Used for every outside text that core prints; the UI uses it for the
// same purpose.

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace bc {

QString printable(QStringView text);

// The same for UTF-8 bytes; a byte that is not part of a well-formed UTF-8
// sequence is shown as its "\x" escape too.
std::string printable(std::string_view utf8);

}  // namespace bc
