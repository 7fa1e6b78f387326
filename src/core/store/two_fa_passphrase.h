#pragma once
// The key pass phrase of the 2FA secret file (TWO_FA_KEY_PASSPHRASE), a
// setting of the installation:
//   - the environment variable BRINDLECOVE_2FA_PASSPHRASE when it is set and
//     not empty (an installation that keeps secret files written with some
//     other pass phrase sets that one here);
//   - otherwise the content of ".2fa_passphrase" in the configuration folder,
//     a random pass phrase made on the first save and kept owner-only.
// The program carries no built-in pass phrase.

#include <QByteArray>

#include "protocol/result.h"

namespace bc {

inline constexpr const char* TWO_FA_PASSPHRASE_ENV = "BRINDLECOVE_2FA_PASSPHRASE";
inline constexpr const char* TWO_FA_PASSPHRASE_FILE = ".2fa_passphrase";

enum class PassphraseMode { ReadOnly, CreateIfMissing };

// The pass phrase's bytes. ReadOnly fails when neither source has one;
// CreateIfMissing writes a new random one (43 URL-safe Base64 characters of
// 256 random bits) to the file first.
Result<QByteArray> two_fa_key_passphrase(PassphraseMode mode);

}  // namespace bc
