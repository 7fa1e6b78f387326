#pragma once
// The 2FA secret file (TWO_FA_SECRET_FILE, ".2fa_secret"): the TOTP secret,
// encrypted. Bytes, no line end:
//   salt (29, a fresh bcrypt salt text "$2b$12$...") "::" Fernet token
// The Fernet key is the URL-safe Base64 of 32 bytes of bcrypt-pbkdf (100
// rounds) of the key pass phrase (store/two_fa_passphrase.h) and the 29 salt
// bytes as stored. Nothing is cached: every load and every check reads the
// file and derives the key again.
//
// Console lines: "[2FA] Secret saved securely" after a save,
// "[2FA] Error loading secret: {error}" when a file exists but cannot be
// read. The secret and the codes are never printed.

#include <QString>

#include "auth/clock.h"
#include "protocol/result.h"

namespace bc {

inline constexpr int TWO_FA_KDF_ROUNDS = 100;

// Path of TWO_FA_SECRET_FILE in the configuration folder; its existence
// means 2FA is enrolled.
QString two_fa_secret_path();
bool two_fa_secret_exists();

// The two parts of a secret file's bytes, split at the first "::". The steps
// of a load, apart so that each can be exercised without the key derivation
// (which takes a good part of a second on purpose).
struct TwoFactorFile {
    QByteArray salt;
    QByteArray token;
};
Result<TwoFactorFile> split_2fa_file(const QByteArray& data);
class Fernet;
// The secret inside a token, which must decrypt under `cipher` to UTF-8.
Result<QString> open_2fa_token(const Fernet& cipher, const QByteArray& token);

class TwoFactorStore {
  public:
    // clock: the time codes are checked against (empty: the system clock).
    explicit TwoFactorStore(Clock clock = {});

    // Writes the secret file, replacing any earlier one. A failure to write
    // (or to make the salt, key or pass phrase) is returned to the caller.
    Result<void> save_2fa_secret(const QString& secret) const;

    // The stored secret; empty when there is no file or it cannot be read.
    QString load_2fa_secret() const;

    // Whether the code is valid now for the stored secret (the current step
    // or one step either side). False without a readable secret.
    bool verify_2fa_code(const QString& code) const;

  private:
    Clock clock_;
};

// The same with the system clock, for the enrolment and login windows.
Result<void> save_2fa_secret(const QString& secret);
QString load_2fa_secret();
bool verify_2fa_code(const QString& code);

}  // namespace bc
