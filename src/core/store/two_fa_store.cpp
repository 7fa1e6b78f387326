#include "store/two_fa_store.h"

#include <QFile>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "auth/bcrypt.h"
#include "auth/bcrypt_pbkdf.h"
#include "auth/fernet.h"
#include "auth/totp.h"
#include "store/secret_file.h"
#include "store/two_fa_passphrase.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/settings.h"

namespace bc {
namespace {

constexpr char SEPARATOR[] = "::";
constexpr int KEY_BYTES = 32;

Result<Fernet> file_cipher(const QByteArray& passphrase, const QByteArray& salt) {
    Result<QByteArray> key = bcrypt_pbkdf(passphrase, salt, TWO_FA_KDF_ROUNDS, KEY_BYTES);
    if (!key) return Failure{key.error()};
    return Fernet::from_key(Fernet::key_text(key.value()));
}

Result<QString> read_secret() {
    Result<QByteArray> data = read_secret_file(two_fa_secret_path());
    if (!data) return Failure{data.error()};
    Result<TwoFactorFile> parts = split_2fa_file(data.value());
    if (!parts) return Failure{parts.error()};

    Result<QByteArray> passphrase = two_fa_key_passphrase(PassphraseMode::ReadOnly);
    if (!passphrase) return Failure{passphrase.error()};
    Result<Fernet> cipher = file_cipher(passphrase.value(), parts.value().salt);
    if (!cipher) return Failure{cipher.error()};
    return open_2fa_token(cipher.value(), parts.value().token);
}

}  // namespace

Result<TwoFactorFile> split_2fa_file(const QByteArray& data) {
    const qsizetype split = data.indexOf(SEPARATOR);
    if (split < 0) return Failure{QStringLiteral("no '::' separator in the secret file")};
    return TwoFactorFile{data.left(split), data.mid(split + 2)};
}

Result<QString> open_2fa_token(const Fernet& cipher, const QByteArray& token) {
    Result<QByteArray> plaintext = cipher.decrypt(token);
    if (!plaintext) return Failure{plaintext.error()};
    QString secret = QString::fromUtf8(plaintext.value());
    if (secret.toUtf8() != plaintext.value()) {
        return Failure{QStringLiteral("the secret is not UTF-8 text")};
    }
    return secret;
}

QString two_fa_secret_path() { return config_path(QString::fromLatin1(TWO_FA_SECRET_FILE)); }

bool two_fa_secret_exists() { return QFile::exists(two_fa_secret_path()); }

TwoFactorStore::TwoFactorStore(Clock clock) : clock_(std::move(clock)) {}

Result<void> TwoFactorStore::save_2fa_secret(const QString& secret) const {
    Result<QByteArray> salt = bcrypt_gensalt(BCRYPT_COST);
    if (!salt) return Failure{salt.error()};
    Result<QByteArray> passphrase = two_fa_key_passphrase(PassphraseMode::CreateIfMissing);
    if (!passphrase) return Failure{passphrase.error()};
    Result<Fernet> cipher = file_cipher(passphrase.value(), salt.value());
    if (!cipher) return Failure{cipher.error()};
    Result<QByteArray> token = cipher.value().encrypt(secret.toUtf8());
    if (!token) return Failure{token.error()};

    if (const QString error = ensure_config_dir(); !error.isEmpty()) return Failure{error};
    Result<void> written =
        write_secret_file(two_fa_secret_path(), salt.value() + SEPARATOR + token.value());
    if (!written) return written;
    console_line(std::string_view("[2FA] Secret saved securely"));
    return {};
}

QString TwoFactorStore::load_2fa_secret() const {
    if (!two_fa_secret_exists()) return {};
    Result<QString> secret = read_secret();
    if (!secret) {
        console_line(
            QStringLiteral("[2FA] Error loading secret: %1").arg(printable(secret.error())));
        return {};
    }
    return secret.value();
}

bool TwoFactorStore::verify_2fa_code(const QString& code) const {
    const QString secret = load_2fa_secret();
    if (secret.isEmpty()) return false;
    const auto unix_time = static_cast<std::int64_t>(std::floor(now(clock_)));
    return totp_verify(secret, code, unix_time, TOTP_WINDOW);
}

Result<void> save_2fa_secret(const QString& secret) {
    return TwoFactorStore().save_2fa_secret(secret);
}

QString load_2fa_secret() { return TwoFactorStore().load_2fa_secret(); }

bool verify_2fa_code(const QString& code) { return TwoFactorStore().verify_2fa_code(code); }

}  // namespace bc
