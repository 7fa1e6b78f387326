#include "store/remembered_password.h"

#include <QFile>
#include <QStringDecoder>

#include "auth/base64.h"
#include "protocol/result.h"
#include "store/credential_store.h"
#include "store/secret_file.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/settings.h"

namespace bc {
namespace {

CredentialStore store() {
    return CredentialStore(QString::fromLatin1(REMEMBERED_PASSWORD_SERVICE),
                           QString::fromLatin1(REMEMBERED_PASSWORD_KEY));
}

QString legacy_path() { return config_path(QString::fromLatin1(REMEMBERED_PWD_FILE)); }

Result<QString> read_legacy_file() {
    Result<QByteArray> data = read_secret_file(legacy_path());
    if (!data) return Failure{data.error()};
    const QByteArray text = data.value().trimmed();
    if (text.isEmpty()) return QString();
    const std::optional<QByteArray> bytes = base64_decode(text);
    if (!bytes) return Failure{QStringLiteral("%1 is not valid Base64").arg(legacy_path())};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString password = utf8(*bytes);
    if (utf8.hasError()) return Failure{QStringLiteral("%1 is not UTF-8 text").arg(legacy_path())};
    return password;
}

Result<QString> load() {
    Result<std::optional<QString>> stored = store().read();
    if (!stored) return Failure{stored.error()};
    if (stored.value() && !stored.value()->isEmpty()) return *stored.value();
    if (!QFile::exists(legacy_path())) return QString();
    return read_legacy_file();
}

}  // namespace

QString load_remembered_password() {
    Result<QString> password = load();
    if (!password) {
        console_line(QStringLiteral("[Auth] Error loading remembered password: %1")
                         .arg(printable(password.error())));
        return {};
    }
    return password.value();
}

void save_remembered_password(const QString& password) {
    if (Result<void> written = store().write(password); !written) {
        console_line(
            QStringLiteral("[Auth] Error saving remembered password: %1").arg(written.error()));
        return;
    }
    QFile legacy(legacy_path());
    if (legacy.exists() && !legacy.remove()) {
        console_line(QStringLiteral("[Auth] Error saving remembered password: cannot remove %1: %2")
                         .arg(legacy_path(), legacy.errorString()));
    }
}

void clear_remembered_password() {
    (void)store().remove();
    QFile::remove(legacy_path());
}

}  // namespace bc
