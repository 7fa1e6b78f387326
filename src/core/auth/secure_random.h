#pragma once
// Bytes from the operating system's cryptographically secure random source
// (OpenSSL's RAND_bytes), for salts, IVs, secrets, tokens and pass phrases.

#include <QByteArray>

namespace bc {

// n random bytes; an empty array if the source fails (callers treat that as
// an error, never as a usable value).
QByteArray random_bytes(qsizetype n);

}  // namespace bc
