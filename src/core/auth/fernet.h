#pragma once
// Fernet tokens (the published format) on OpenSSL.
//
// Token = URL-safe Base64 (with padding) of
//   0x80 | timestamp (64-bit big-endian, seconds) | IV (16) | ciphertext | HMAC (32)
// The ciphertext is AES-128-CBC with PKCS #7 padding; the HMAC-SHA256 covers
// everything before it and is checked in constant time before anything is
// decrypted. The key is the URL-safe Base64 text of 32 bytes: the first 16
// sign, the last 16 encrypt. Tokens are accepted whatever their age.

#include <QByteArray>
#include <array>
#include <cstdint>

#include "protocol/result.h"

namespace bc {

class Fernet {
  public:
    static constexpr qsizetype KEY_BYTES = 32;
    static constexpr qsizetype IV_BYTES = 16;

    // From the key text (44 characters of URL-safe Base64 for 32 bytes).
    static Result<Fernet> from_key(const QByteArray& key_text);
    // From the 32 raw key bytes.
    static Result<Fernet> from_raw_key(const QByteArray& raw_key);
    // The key text of 32 raw bytes.
    static QByteArray key_text(const QByteArray& raw_key);

    Fernet(const Fernet& other) = default;
    Fernet& operator=(const Fernet& other) = default;
    ~Fernet();

    // A token for the plaintext, stamped with the current time, random IV.
    Result<QByteArray> encrypt(const QByteArray& plaintext) const;
    // The same with a given time and IV (16 bytes): for reproducible tokens.
    Result<QByteArray> encrypt_at(const QByteArray& plaintext, std::uint64_t timestamp,
                                  const QByteArray& iv) const;

    // The plaintext of a token made with this key. The token text may carry
    // surrounding white space (a line end added by an editor).
    Result<QByteArray> decrypt(const QByteArray& token) const;

  private:
    Fernet() = default;

    std::array<unsigned char, 16> signing_key_{};
    std::array<unsigned char, 16> encryption_key_{};
};

}  // namespace bc
