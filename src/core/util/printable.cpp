#include "util/printable.h"

#include <cstdint>

namespace bc {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_escape(std::string& out, unsigned value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point, or 0 when the byte there does not begin one.
std::size_t decode(std::string_view text, std::size_t i, char32_t& code) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

QString printable(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (is_control(c)) {
            out += QLatin1String("\\x");
            out += QLatin1Char(kHex[(c >> 4) & 0xF]);
            out += QLatin1Char(kHex[c & 0xF]);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t code = 0;
        const std::size_t length = decode(utf8, i, code);
        if (length == 0) {
            append_escape(out, static_cast<unsigned char>(utf8[i]));
            ++i;
        } else if (is_control(code)) {
            append_escape(out, static_cast<unsigned>(code));
            i += length;
        } else {
            out.append(utf8.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace bc
