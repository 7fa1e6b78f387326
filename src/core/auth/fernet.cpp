#include "auth/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <memory>

#include "auth/base64.h"
#include "auth/secure_random.h"

namespace bc {
namespace {

constexpr unsigned char VERSION = 0x80;
constexpr qsizetype HEADER_BYTES = 1 + 8 + Fernet::IV_BYTES;
constexpr qsizetype MAC_BYTES = 32;
constexpr qsizetype BLOCK_BYTES = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}
unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

bool hmac_sha256(const std::array<unsigned char, 16>& key, const unsigned char* data, size_t size,
                 unsigned char out[MAC_BYTES]) {
    unsigned int out_len = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, out,
                &out_len) != nullptr &&
           out_len == MAC_BYTES;
}

// AES-128-CBC with PKCS #7 padding, either way.
Result<QByteArray> aes_cbc(bool encrypt, const std::array<unsigned char, 16>& key,
                           const unsigned char* iv, const unsigned char* in, qsizetype size) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return Failure{QStringLiteral("cannot create a cipher context")};
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) !=
        1) {
        return Failure{QStringLiteral("cannot set up AES-128-CBC")};
    }
    QByteArray out(size + BLOCK_BYTES, Qt::Uninitialized);
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &written, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), bytes(out) + written, &final_written) != 1) {
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
        return Failure{encrypt ? QStringLiteral("AES encryption failed")
                               : QStringLiteral("bad padding in the decrypted token")};
    }
    out.truncate(written + final_written);
    return out;
}

}  // namespace

Result<Fernet> Fernet::from_key(const QByteArray& key_text) {
    const std::optional<QByteArray> raw = base64url_decode(key_text.trimmed());
    if (!raw || raw->size() != KEY_BYTES) {
        return Failure{QStringLiteral("Fernet key must be 32 url-safe base64-encoded bytes")};
    }
    return from_raw_key(*raw);
}

Result<Fernet> Fernet::from_raw_key(const QByteArray& raw_key) {
    if (raw_key.size() != KEY_BYTES) return Failure{QStringLiteral("Fernet key must be 32 bytes")};
    Fernet f;
    for (qsizetype i = 0; i < 16; ++i) {
        f.signing_key_[static_cast<size_t>(i)] = static_cast<unsigned char>(raw_key.at(i));
        f.encryption_key_[static_cast<size_t>(i)] = static_cast<unsigned char>(raw_key.at(i + 16));
    }
    return f;
}

QByteArray Fernet::key_text(const QByteArray& raw_key) { return base64url_encode(raw_key); }

Fernet::~Fernet() {
    OPENSSL_cleanse(signing_key_.data(), signing_key_.size());
    OPENSSL_cleanse(encryption_key_.data(), encryption_key_.size());
}

Result<QByteArray> Fernet::encrypt(const QByteArray& plaintext) const {
    const QByteArray iv = random_bytes(IV_BYTES);
    if (iv.isEmpty()) return Failure{QStringLiteral("the random source failed")};
    const std::time_t now = std::time(nullptr);
    return encrypt_at(plaintext, now > 0 ? static_cast<std::uint64_t>(now) : 0, iv);
}

Result<QByteArray> Fernet::encrypt_at(const QByteArray& plaintext, std::uint64_t timestamp,
                                      const QByteArray& iv) const {
    if (iv.size() != IV_BYTES) return Failure{QStringLiteral("the IV must be 16 bytes")};
    Result<QByteArray> ciphertext =
        aes_cbc(true, encryption_key_, bytes(iv), bytes(plaintext), plaintext.size());
    if (!ciphertext) return ciphertext;

    QByteArray token;
    token.reserve(HEADER_BYTES + ciphertext.value().size() + MAC_BYTES);
    token.append(static_cast<char>(VERSION));
    for (int shift = 56; shift >= 0; shift -= 8) {
        token.append(static_cast<char>((timestamp >> shift) & 0xff));
    }
    token.append(iv);
    token.append(ciphertext.value());
    unsigned char mac[MAC_BYTES];
    if (!hmac_sha256(signing_key_, bytes(token), static_cast<size_t>(token.size()), mac)) {
        return Failure{QStringLiteral("HMAC-SHA256 failed")};
    }
    token.append(reinterpret_cast<const char*>(mac), MAC_BYTES);
    return base64url_encode(token);
}

Result<QByteArray> Fernet::decrypt(const QByteArray& token) const {
    const std::optional<QByteArray> raw = base64url_decode(token.trimmed());
    if (!raw) return Failure{QStringLiteral("invalid token: not url-safe Base64")};
    const QByteArray& data = *raw;
    const qsizetype ciphertext_size = data.size() - HEADER_BYTES - MAC_BYTES;
    if (ciphertext_size < BLOCK_BYTES || ciphertext_size % BLOCK_BYTES != 0) {
        return Failure{QStringLiteral("invalid token: wrong length")};
    }
    if (static_cast<unsigned char>(data[0]) != VERSION) {
        return Failure{QStringLiteral("invalid token: unknown version")};
    }
    const qsizetype signed_size = data.size() - MAC_BYTES;
    unsigned char mac[MAC_BYTES];
    if (!hmac_sha256(signing_key_, bytes(data), static_cast<size_t>(signed_size), mac)) {
        return Failure{QStringLiteral("HMAC-SHA256 failed")};
    }
    if (CRYPTO_memcmp(mac, bytes(data) + signed_size, MAC_BYTES) != 0) {
        return Failure{QStringLiteral("invalid token: it does not authenticate under this key")};
    }
    return aes_cbc(false, encryption_key_, bytes(data) + 9, bytes(data) + HEADER_BYTES,
                   ciphertext_size);
}

}  // namespace bc
