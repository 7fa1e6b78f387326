#include "auth/totp.h"

#include <liboath/oath.h>
#include <openssl/crypto.h>

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "auth/secure_random.h"

namespace bc {
namespace {

constexpr int SECRET_BYTES = 20;  // 160 bits

void ensure_oath_init() {
    static std::once_flag once;
    std::call_once(once, [] { oath_init(); });
}

// The secret's raw bytes, wiped when released.
struct RawSecret {
    char* data = nullptr;
    size_t size = 0;
    ~RawSecret() {
        if (data) {
            OPENSSL_cleanse(data, size);
            std::free(data);
        }
    }
};

bool decode_secret(const QString& secret_base32, RawSecret& raw) {
    ensure_oath_init();
    const QByteArray text = secret_base32.toUpper().toLatin1();
    if (text.isEmpty()) return false;
    return oath_base32_decode(text.constData(), static_cast<size_t>(text.size()), &raw.data,
                              &raw.size) == OATH_OK &&
           raw.size > 0;
}

bool is_six_digits(const QByteArray& code) {
    if (code.size() != TOTP_DIGITS) return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// liboath's comparison hook: 0 on a match, compared in constant time.
int compare_code(void* handle, const char* candidate) {
    const auto* typed = static_cast<const QByteArray*>(handle);
    if (std::strlen(candidate) != static_cast<size_t>(typed->size())) return 1;
    return CRYPTO_memcmp(candidate, typed->constData(), static_cast<size_t>(typed->size())) == 0
               ? 0
               : 1;
}

}  // namespace

QString generate_base32_secret() {
    ensure_oath_init();
    const QByteArray random = random_bytes(SECRET_BYTES);
    if (random.isEmpty()) return {};
    char* out = nullptr;
    size_t out_len = 0;
    if (oath_base32_encode(random.constData(), static_cast<size_t>(random.size()), &out,
                           &out_len) != OATH_OK) {
        return {};
    }
    QString secret = QString::fromLatin1(out, static_cast<qsizetype>(out_len));
    OPENSSL_cleanse(out, out_len);
    std::free(out);
    return secret;  // 160 bits fill 32 characters exactly: no padding
}

Result<QString> totp_code(const QString& secret_base32, std::int64_t unix_time, int digits) {
    RawSecret raw;
    if (!decode_secret(secret_base32, raw)) return Failure{QStringLiteral("not a Base32 secret")};
    char otp[16] = {};
    const int rc =
        oath_totp_generate(raw.data, raw.size, static_cast<time_t>(unix_time), TOTP_STEP_SECONDS,
                           OATH_TOTP_DEFAULT_START_TIME, static_cast<unsigned>(digits), otp);
    if (rc != OATH_OK) return Failure{QString::fromUtf8(oath_strerror(rc))};
    return QString::fromLatin1(otp);
}

bool totp_verify(const QString& secret_base32, const QString& code, std::int64_t unix_time,
                 int window) {
    const QByteArray typed = code.toLatin1();
    if (!is_six_digits(typed) || window < 0) return false;
    RawSecret raw;
    if (!decode_secret(secret_base32, raw)) return false;
    QByteArray handle = typed;
    const int rc =
        oath_totp_validate_callback(raw.data, raw.size, static_cast<time_t>(unix_time),
                                    TOTP_STEP_SECONDS, OATH_TOTP_DEFAULT_START_TIME, TOTP_DIGITS,
                                    static_cast<size_t>(window), compare_code, &handle);
    return rc >= 0;
}

QString totp_key_uri(const QString& secret_base32) {
    // Concatenated, not arg(): "%20" would read as a placeholder.
    return QStringLiteral("otpauth://totp/Brindlecove:Brindlecove%20Admin?secret=") +
           secret_base32 + QStringLiteral("&issuer=Brindlecove");
}

}  // namespace bc
