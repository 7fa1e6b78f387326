#include "base64.h"

#include <array>
#include <cstdint>

namespace bc::agent {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char kNot = -1;  // not Base64 at all
constexpr signed char kPad = -2;  // "="

constexpr std::array<signed char, 256> make_values() {
    std::array<signed char, 256> values{};
    for (auto& v : values) v = kNot;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    values[static_cast<unsigned char>('=')] = kPad;
    return values;
}

constexpr std::array<signed char, 256> kValues = make_values();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::size_t Base64Decoder::feed(std::string_view text, std::string& out) {
    if (failed_) return 0;
    out.reserve(out.size() + text.size() / 4 * 3 + 3);
    std::size_t i = 0;
    while (i < text.size()) {
        if (held_size_ == 0) {
            // Whole groups straight through: the common case of a long upload.
            while (i + 4 <= text.size()) {
                const int a = value_of(text[i]), b = value_of(text[i + 1]),
                          c = value_of(text[i + 2]), d = value_of(text[i + 3]);
                if ((a | b | c | d) < 0) break;
                const std::uint32_t n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
                out.push_back(static_cast<char>(n >> 16));
                out.push_back(static_cast<char>((n >> 8) & 0xff));
                out.push_back(static_cast<char>(n & 0xff));
                i += 4;
            }
            if (i == text.size()) break;
        }
        const char c = text[i];
        const int value = value_of(c);
        // Nothing follows a padded group; "=" only in the last two places
        // of a group, and only "=" after a first "=".
        const bool after_pad = held_size_ > 0 && held_[held_size_ - 1] == '=';
        bool ok = !padded_ && value != kNot;
        if (ok && value == kPad) ok = held_size_ >= 2;
        if (ok && value != kPad) ok = !after_pad;
        if (ok && held_size_ == 3 && value == kPad) {
            // The group ends padded: its unused bits must be zero.
            if (held_[2] == '=')
                ok = (value_of(held_[1]) & 0x0f) == 0;
            else
                ok = (value_of(held_[2]) & 0x03) == 0;
        }
        if (!ok) {
            failed_ = true;
            return i;
        }
        held_[held_size_++] = c;
        ++i;
        if (held_size_ == 4) {
            if (held_[3] == '=') {
                padded_ = true;  // held back: only the end of the text may follow
            } else {
                const std::uint32_t n =
                    static_cast<std::uint32_t>(value_of(held_[0]) << 18 | value_of(held_[1]) << 12 |
                                               value_of(held_[2]) << 6 | value_of(held_[3]));
                out.push_back(static_cast<char>(n >> 16));
                out.push_back(static_cast<char>((n >> 8) & 0xff));
                out.push_back(static_cast<char>(n & 0xff));
                held_size_ = 0;
            }
        }
    }
    return i;
}

bool Base64Decoder::finish(std::string& out) {
    if (failed_) return false;
    if (held_size_ == 0) return true;
    if (!padded_) {
        failed_ = true;  // a group cut short, unpadded
        return false;
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(value_of(held_[0]) << 18 | value_of(held_[1]) << 12 |
                                   (held_[2] == '=' ? 0 : value_of(held_[2]) << 6));
    out.push_back(static_cast<char>(n >> 16));
    if (held_[2] != '=') out.push_back(static_cast<char>((n >> 8) & 0xff));
    held_size_ = 0;
    padded_ = false;
    return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
    Base64Decoder decoder;
    std::string out;
    if (decoder.feed(text, out) != text.size() || !decoder.finish(out)) return std::nullopt;
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace bc::agent
