// Writes vectors made by this code, for tests/fixtures/vectors/verify_ours.py
// to check with the reference implementations:
//   make_our_vectors <vector folder>
// writes ours.json, twofa_ours.bin and qr_ours.png there.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "auth/bcrypt.h"
#include "auth/fernet.h"
#include "auth/qr_code.h"
#include "auth/secure_random.h"
#include "auth/totp.h"
#include "protocol/json_field.h"
#include "store/two_fa_passphrase.h"
#include "store/two_fa_store.h"
#include "util/config_dir.h"
#include "util/settings.h"

namespace {

int fail(const QString& what) {
    std::fprintf(stderr, "make_our_vectors: %s\n", qPrintable(what));
    return 1;
}

std::string hex(const QByteArray& data) { return data.toHex().toStdString(); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return fail(QStringLiteral("usage: make_our_vectors <vector folder>"));
    const QDir out(QString::fromLocal8Bit(argv[1]));

    bc::Json ours;
    ours["made_by"] = "tests/core/make_our_vectors.cpp";

    for (const QByteArray& password :
         {QByteArray("password"), QStringLiteral("pässwörd 🔐").toUtf8(), QByteArray(72, 'z')}) {
        bc::Result<QByteArray> hash = bc::bcrypt_hash_new(password);
        if (!hash) return fail(hash.error());
        ours["bcrypt"].push_back(
            {{"password_hex", hex(password)}, {"hash", hash.value().toStdString()}});
    }

    const QByteArray key = bc::Fernet::key_text(bc::random_bytes(bc::Fernet::KEY_BYTES));
    const QByteArray plaintext = QStringLiteral("Fernet token made by the console: ü").toUtf8();
    bc::Result<QByteArray> token = bc::Fernet::from_key(key).value().encrypt(plaintext);
    if (!token) return fail(token.error());
    ours["fernet"] = {{"key", key.toStdString()},
                      {"plaintext_hex", hex(plaintext)},
                      {"token", token.value().toStdString()}};

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QByteArray passphrase = "our pass phrase for the vectors";
    qputenv(bc::TWO_FA_PASSPHRASE_ENV, passphrase);
    const QString secret = bc::generate_base32_secret();
    if (bc::Result<void> saved = bc::save_2fa_secret(secret); !saved) return fail(saved.error());
    QFile::remove(out.filePath(QStringLiteral("twofa_ours.bin")));
    if (!QFile::copy(bc::two_fa_secret_path(), out.filePath(QStringLiteral("twofa_ours.bin")))) {
        return fail(QStringLiteral("cannot copy the 2FA file"));
    }
    QFile::setPermissions(out.filePath(QStringLiteral("twofa_ours.bin")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ours["twofa"] = {{"passphrase", passphrase.toStdString()},
                     {"secret", secret.toStdString()},
                     {"file", "twofa_ours.bin"}};

    const QString uri = bc::totp_key_uri(secret);
    bc::Result<QByteArray> png = bc::qr_png(uri);
    if (!png) return fail(png.error());
    QFile qr(out.filePath(QStringLiteral("qr_ours.png")));
    if (!qr.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(qr.errorString());
    qr.write(png.value());
    qr.close();
    ours["qr"] = {{"text", uri.toStdString()}, {"file", "qr_ours.png"}};

    QFile json(out.filePath(QStringLiteral("ours.json")));
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(json.errorString());
    json.write(QByteArray::fromStdString(ours.dump(2) + "\n"));
    return 0;
}
