#include "auth/admin_password.h"

#include <QFile>
#include <string_view>

#include "auth/bcrypt.h"
#include "store/secret_file.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/settings.h"

namespace bc {

QString password_hash_path() { return config_path(QString::fromLatin1(PASSWORD_HASH_FILE)); }

bool password_hash_exists() { return QFile::exists(password_hash_path()); }

QString admin_password_problem(const QString& password, const QString& confirm) {
    if (password.isEmpty()) return QStringLiteral("Password cannot be empty");
    // Characters as a person counts them: code points, not UTF-16 units.
    if (password.toUcs4().size() < MIN_ADMIN_PASSWORD_LENGTH) {
        return QStringLiteral("Password must be at least %1 characters")
            .arg(MIN_ADMIN_PASSWORD_LENGTH);
    }
    if (password != confirm) return QStringLiteral("Passwords do not match");
    if (!bcrypt_password_fits(password.toUtf8())) {
        return QStringLiteral("Password must be at most %1 bytes").arg(BCRYPT_MAX_PASSWORD_BYTES);
    }
    return {};
}

Result<void> set_admin_password(const QString& password) {
    Result<QByteArray> hash = bcrypt_hash_new(password.toUtf8(), BCRYPT_COST);
    if (!hash) return Failure{hash.error()};
    if (const QString error = ensure_config_dir(); !error.isEmpty()) return Failure{error};
    if (Result<void> written = write_secret_file(password_hash_path(), hash.value()); !written) {
        return written;
    }
    console_line(std::string_view("[Auth] Admin password configured successfully"));
    return {};
}

bool verify_admin_password(const QString& password) {
    if (!password_hash_exists()) {
        console_line(std::string_view("[Auth] No password hash file found"));
        return false;
    }
    const auto report = [](const QString& error) {
        console_line(QStringLiteral("[Auth] Error verifying password: %1").arg(printable(error)));
        return false;
    };
    Result<QByteArray> stored = read_secret_file(password_hash_path());
    if (!stored) return report(stored.error());
    Result<bool> match = bcrypt_check(password.toUtf8(), stored.value().trimmed());
    if (!match) return report(match.error());
    return match.value();
}

}  // namespace bc
