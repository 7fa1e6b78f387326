#pragma once
// Time-based one-time passwords after RFC 6238 (HMAC-SHA1, 30-second steps
// from the Unix epoch), through liboath, and the pieces an authenticator app
// needs: a Base32 secret and the otpauth key URI.

#include <QString>
#include <cstdint>

#include "protocol/result.h"

namespace bc {

inline constexpr int TOTP_DIGITS = 6;
inline constexpr int TOTP_STEP_SECONDS = 30;
// Steps accepted on either side of the current one.
inline constexpr int TOTP_WINDOW = 1;

// A new secret: 160 random bits as 32 characters of A-Z and 2-7. Empty if
// the random source fails.
QString generate_base32_secret();

// The code of the time step holding unix_time (seconds since the epoch).
// digits: 6 to 8. Fails for a secret that is not Base32.
Result<QString> totp_code(const QString& secret_base32, std::int64_t unix_time,
                          int digits = TOTP_DIGITS);

// Whether code is the 6-digit code of the step holding unix_time or of one of
// the `window` steps before or after it. False for a malformed secret or a
// code that is not exactly 6 digits.
bool totp_verify(const QString& secret_base32, const QString& code, std::int64_t unix_time,
                 int window = TOTP_WINDOW);

// "otpauth://totp/Brindlecove:Brindlecove%20Admin?secret={secret}&issuer=Brindlecove"
QString totp_key_uri(const QString& secret_base32);

}  // namespace bc
