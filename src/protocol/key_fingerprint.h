#pragma once
// How a certificate's fingerprint is written wherever a person compares the
// console's and the agents' keys (the agent's log and --fingerprint, the
// console's export and its key dialog): "sha256:" and the SHA-256 digest of
// the certificate's DER form in lower-case hex, no separators. Each side
// takes the digest with its own OpenSSL; this text is all they share.

#include <string>
#include <string_view>

namespace bc::protocol {

inline constexpr std::string_view kFingerprintPrefix = "sha256:";
inline constexpr std::size_t kSha256Bytes = 32;

// The text of a 32-byte digest; empty for a digest of any other length.
std::string key_fingerprint(std::string_view sha256_digest);

// Whether `text` is written as key_fingerprint() writes one.
bool is_key_fingerprint(std::string_view text);

}  // namespace bc::protocol
