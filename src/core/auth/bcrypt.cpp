#include "auth/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <memory>

#include "auth/secure_random.h"

namespace bc {
namespace {

// bcrypt's own salt is 16 bytes, encoded as 22 characters.
constexpr int SALT_RANDOM_BYTES = 16;

bool is_bcrypt_hash(const QByteArray& hash) {
    // Only bcrypt: libxcrypt also knows DES, MD5 and SHA-crypt settings, which
    // a stored hash must never select.
    static const QRegularExpression form(
        QStringLiteral("^\\$2[aby]\\$(0[4-9]|[12][0-9]|3[01])\\$[./A-Za-z0-9]{53}$"));
    return form.match(QString::fromLatin1(hash)).hasMatch();
}

bool is_bcrypt_salt(const QByteArray& salt) {
    static const QRegularExpression form(
        QStringLiteral("^\\$2[aby]\\$(0[4-9]|[12][0-9]|3[01])\\$[./A-Za-z0-9]{22}"));
    return form.match(QString::fromLatin1(salt)).hasMatch();
}

// crypt_rn with its own zeroed work area: safe from any thread.
Result<QByteArray> run_crypt(const QByteArray& password, const QByteArray& setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    errno = 0;
    const char* out = crypt_rn(password.constData(), setting.constData(), data.get(),
                               static_cast<int>(sizeof(crypt_data)));
    QByteArray result = out ? QByteArray(out) : QByteArray();
    const int err = errno;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    if (result.size() != BCRYPT_HASH_LENGTH) {
        return Failure{QStringLiteral("bcrypt failed: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(err ? err : EINVAL)))};
    }
    return result;
}

}  // namespace

bool bcrypt_password_fits(const QByteArray& password) {
    return password.size() <= BCRYPT_MAX_PASSWORD_BYTES && !password.contains('\0');
}

Result<QByteArray> bcrypt_gensalt(int cost) {
    const QByteArray random = random_bytes(SALT_RANDOM_BYTES);
    if (random.isEmpty()) return Failure{QStringLiteral("the random source failed")};
    char out[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), random.constData(),
                          SALT_RANDOM_BYTES, out, sizeof out)) {
        return Failure{QStringLiteral("cannot make a bcrypt salt with cost %1").arg(cost)};
    }
    QByteArray salt(out);
    if (salt.size() != BCRYPT_SALT_LENGTH) {
        return Failure{QStringLiteral("unexpected bcrypt salt length %1").arg(salt.size())};
    }
    return salt;
}

Result<QByteArray> bcrypt_hash(const QByteArray& password, const QByteArray& salt) {
    if (password.contains('\0')) return Failure{QStringLiteral("password contains a NUL byte")};
    if (password.size() > BCRYPT_MAX_PASSWORD_BYTES) {
        return Failure{
            QStringLiteral("password is longer than %1 bytes").arg(BCRYPT_MAX_PASSWORD_BYTES)};
    }
    if (!is_bcrypt_salt(salt)) return Failure{QStringLiteral("not a bcrypt salt")};
    return run_crypt(password, salt.left(BCRYPT_SALT_LENGTH));
}

Result<QByteArray> bcrypt_hash_new(const QByteArray& password, int cost) {
    Result<QByteArray> salt = bcrypt_gensalt(cost);
    if (!salt) return salt;
    return bcrypt_hash(password, salt.value());
}

Result<bool> bcrypt_check(const QByteArray& password, const QByteArray& hash) {
    if (!is_bcrypt_hash(hash)) return Failure{QStringLiteral("invalid bcrypt hash")};
    if (password.contains('\0')) return Failure{QStringLiteral("password contains a NUL byte")};
    Result<QByteArray> computed = run_crypt(password, hash);
    if (!computed) return Failure{computed.error()};
    const QByteArray& mine = computed.value();
    return mine.size() == hash.size() &&
           CRYPTO_memcmp(mine.constData(), hash.constData(), static_cast<size_t>(hash.size())) == 0;
}

}  // namespace bc
