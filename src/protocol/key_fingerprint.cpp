#include "protocol/key_fingerprint.h"

namespace bc::protocol {

std::string key_fingerprint(std::string_view sha256_digest) {
    if (sha256_digest.size() != kSha256Bytes) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(kFingerprintPrefix);
    for (const char c : sha256_digest) {
        const auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

bool is_key_fingerprint(std::string_view text) {
    if (text.size() != kFingerprintPrefix.size() + 2 * kSha256Bytes) return false;
    if (text.substr(0, kFingerprintPrefix.size()) != kFingerprintPrefix) return false;
    for (const char c : text.substr(kFingerprintPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace bc::protocol
