// The 2FA secret file as the login reads it, after the key derivation (which
// takes a good part of a second by design, so it is done once here, for a
// fixed pass phrase and salt). The first input byte picks the layer: the
// file's bytes as they are (split at "::", then the Fernet token), or the
// rest sealed with the file key first, so the secret inside (UTF-8, Base32,
// TOTP) is what gets fuzzed. Nothing throws; what opens is what was sealed.

#include <cstdlib>

#include "auth/bcrypt_pbkdf.h"
#include "auth/fernet.h"
#include "auth/totp.h"
#include "fuzz_support.h"
#include "store/two_fa_store.h"

namespace {

constexpr char kPassphrase[] = "fuzz-passphrase";
constexpr char kSalt[] = "$2b$12$abcdefghijklmnopqrstuu";

const bc::Fernet& file_cipher() {
    static const bc::Fernet cipher = [] {
        bc::Result<QByteArray> key =
            bc::bcrypt_pbkdf(QByteArray(kPassphrase), QByteArray(kSalt), bc::TWO_FA_KDF_ROUNDS, 32);
        if (!key) std::abort();
        return bc::Fernet::from_key(bc::Fernet::key_text(key.value())).value();
    }();
    return cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray rest = bc::fuzz::bytes(data + 1, size - 1);
    const bool sealed = data[0] & 1;
    QByteArray file = rest;
    if (sealed) {
        bc::Result<QByteArray> token = file_cipher().encrypt(rest);
        if (!token) std::abort();
        file = QByteArray(kSalt) + "::" + token.value();
    }
    bc::Result<bc::TwoFactorFile> parts = bc::split_2fa_file(file);
    if (!parts) {
        if (sealed) std::abort();
        return 0;
    }
    bc::Result<QString> secret = bc::open_2fa_token(file_cipher(), parts.value().token);
    if (sealed) {
        if (parts.value().salt != kSalt) std::abort();
        const bool utf8 = QString::fromUtf8(rest).toUtf8() == rest;
        if (secret.ok() != utf8) std::abort();
        if (secret && secret.value().toUtf8() != rest) std::abort();
    }
    // The check that follows a load at login, on whatever secret came out.
    if (secret) (void)bc::totp_verify(secret.value(), QStringLiteral("123456"), 1'800'000'000, 1);
    return 0;
}
