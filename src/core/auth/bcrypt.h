#pragma once
// bcrypt password hashing in the "$2b$" form, through libxcrypt.
//
// A hash is the 60-character text "$2b$12$" + 22 salt characters + 31 hash
// characters. bcrypt reads at most 72 bytes of a password; longer passwords
// are refused when a hash is made (bcrypt_password_fits) so that no typed
// character is silently ignored. Checking follows bcrypt itself and so only
// compares the first 72 bytes, as every other bcrypt does.

#include <QByteArray>

#include "protocol/result.h"

namespace bc {

inline constexpr int BCRYPT_COST = 12;
inline constexpr qsizetype BCRYPT_MAX_PASSWORD_BYTES = 72;
// "$2b$12$" and 22 characters of encoded salt.
inline constexpr qsizetype BCRYPT_SALT_LENGTH = 29;
inline constexpr qsizetype BCRYPT_HASH_LENGTH = 60;

// True when bcrypt will use every byte of the password: at most 72 bytes and
// no NUL byte.
bool bcrypt_password_fits(const QByteArray& password);

// A fresh random salt setting, "$2b$" + cost + 22 characters (29 in all).
Result<QByteArray> bcrypt_gensalt(int cost = BCRYPT_COST);

// The hash of the password under a salt setting (or a whole hash, whose salt
// part is used). Refuses passwords that do not fit.
Result<QByteArray> bcrypt_hash(const QByteArray& password, const QByteArray& salt);

// A hash with a fresh salt at the given cost.
Result<QByteArray> bcrypt_hash_new(const QByteArray& password, int cost = BCRYPT_COST);

// Whether the password matches the hash ("$2a$", "$2b$" or "$2y$" forms).
// An error (not a bcrypt hash, a NUL byte in the password) is a failure, so
// callers can tell it from a mismatch.
Result<bool> bcrypt_check(const QByteArray& password, const QByteArray& hash);

}  // namespace bc
