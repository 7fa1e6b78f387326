#pragma once
// The admin password: its bcrypt hash in PASSWORD_HASH_FILE (".password_hash",
// 60 ASCII characters of the "$2b$" form at cost 12, no line end), the rules
// for a new password and the check of a typed one.

#include <QString>

#include "protocol/result.h"

namespace bc {

inline constexpr int MIN_ADMIN_PASSWORD_LENGTH = 4;

QString password_hash_path();
bool password_hash_exists();

// What is wrong with a new password, as the set-up window's status text, or
// empty when it may be set. Takes both entries with surrounding white space
// already removed. Checked in this order: "Password cannot be empty",
// "Password must be at least 4 characters", "Passwords do not match",
// "Password must be at most 72 bytes" (all that bcrypt reads).
QString admin_password_problem(const QString& password, const QString& confirm);

// Hashes the password (fresh salt, cost 12), writes the hash file in place of
// any earlier one and prints "[Auth] Admin password configured successfully".
// The failure text is what the set-up window shows after "Error: ".
Result<void> set_admin_password(const QString& password);

// Whether the password, as typed, matches the stored hash. Prints
// "[Auth] No password hash file found" without a file and
// "[Auth] Error verifying password: {error}" when it cannot be checked.
bool verify_admin_password(const QString& password);

}  // namespace bc
