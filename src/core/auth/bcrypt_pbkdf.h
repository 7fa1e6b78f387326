#pragma once
// bcrypt-pbkdf, the key derivation of OpenBSD (as used for OpenSSH keys),
// through Botan's "Bcrypt-PBKDF".

#include <QByteArray>

#include "protocol/result.h"

namespace bc {

// `length` bytes (1 to 512) derived from the pass phrase and salt (both
// non-empty) with `rounds` (at least 1) rounds.
Result<QByteArray> bcrypt_pbkdf(const QByteArray& passphrase, const QByteArray& salt, int rounds,
                                qsizetype length);

}  // namespace bc
