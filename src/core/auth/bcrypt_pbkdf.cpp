#include "auth/bcrypt_pbkdf.h"

#include <botan/pwdhash.h>

#include <exception>

namespace bc {

Result<QByteArray> bcrypt_pbkdf(const QByteArray& passphrase, const QByteArray& salt, int rounds,
                                qsizetype length) {
    if (passphrase.isEmpty()) return Failure{QStringLiteral("empty pass phrase")};
    if (salt.isEmpty()) return Failure{QStringLiteral("empty salt")};
    if (rounds < 1) return Failure{QStringLiteral("rounds must be at least 1")};
    if (length < 1 || length > 512) return Failure{QStringLiteral("bad key length")};
    try {
        const auto family = Botan::PasswordHashFamily::create("Bcrypt-PBKDF");
        if (!family) return Failure{QStringLiteral("Bcrypt-PBKDF is not available")};
        const auto kdf = family->from_iterations(static_cast<size_t>(rounds));
        QByteArray key(length, Qt::Uninitialized);
        kdf->derive_key(reinterpret_cast<uint8_t*>(key.data()), static_cast<size_t>(key.size()),
                        passphrase.constData(), static_cast<size_t>(passphrase.size()),
                        reinterpret_cast<const uint8_t*>(salt.constData()),
                        static_cast<size_t>(salt.size()));
        return key;
    } catch (const std::exception& e) {
        return Failure{QStringLiteral("bcrypt-pbkdf failed: %1").arg(QString::fromUtf8(e.what()))};
    }
}

}  // namespace bc
