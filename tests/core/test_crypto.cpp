// The crypto building blocks against vectors made by independent
// implementations (tests/fixtures/vectors/README.md says how).

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "auth/base64.h"
#include "auth/bcrypt.h"
#include "auth/bcrypt_pbkdf.h"
#include "auth/fernet.h"
#include "auth/qr_code.h"
#include "auth/secure_random.h"
#include "auth/totp.h"
#include "auth_test_support.h"

using namespace bc;
using bc::test::bytes;
using bc::test::from_hex;
using bc::test::read_vectors;

class TestCrypto : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // bcrypt
    void bcrypt_checks_reference_hashes_data();
    void bcrypt_checks_reference_hashes();
    void bcrypt_hash_is_2b_cost12_and_checks();
    void bcrypt_refuses_what_it_cannot_hash_data();
    void bcrypt_refuses_what_it_cannot_hash();
    void bcrypt_check_rejects_other_hash_forms_data();
    void bcrypt_check_rejects_other_hash_forms();
    void bcrypt_gensalt_is_fresh();
    void bcrypt_ours_checked_by_reference();

    // bcrypt-pbkdf
    void pbkdf_matches_reference_data();
    void pbkdf_matches_reference();
    void pbkdf_refuses_bad_arguments();

    // Fernet
    void fernet_decrypts_reference_tokens_data();
    void fernet_decrypts_reference_tokens();
    void fernet_encrypt_at_reproduces_reference_data();
    void fernet_encrypt_at_reproduces_reference();
    void fernet_rejects_bad_tokens_data();
    void fernet_rejects_bad_tokens();
    void fernet_roundtrip_with_fresh_iv();
    void fernet_rejects_bad_keys_data();
    void fernet_rejects_bad_keys();
    void fernet_ours_decrypts();

    // Base64 and random bytes
    void base64_is_strict_data();
    void base64_is_strict();
    void random_bytes_differ();

    // TOTP
    void totp_rfc6238_data();
    void totp_rfc6238();
    void totp_reference_codes_data();
    void totp_reference_codes();
    void totp_window_data();
    void totp_window();
    void totp_rejects_malformed_codes_data();
    void totp_rejects_malformed_codes();
    void totp_secret_form();
    void totp_key_uri();

    // QR
    void qr_grows_from_version_1_data();
    void qr_grows_from_version_1();
    void qr_png_geometry();
    void qr_same_as_image_read_by_reference();
};

// ------------------------------------------------------------------ bcrypt

void TestCrypto::bcrypt_checks_reference_hashes_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("hash");
    int i = 0;
    const Json vectors = read_vectors(QStringLiteral("bcrypt.json"));
    for (const Json& c : vectors["cases"]) {
        QTest::addRow("case %d %s", i++, c["hash"].get<std::string>().substr(0, 7).c_str())
            << from_hex(c["password_hex"]) << bytes(c["hash"]);
    }
}

void TestCrypto::bcrypt_checks_reference_hashes() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, hash);
    Result<bool> right = bcrypt_check(password, hash);
    QVERIFY2(right.ok(), qPrintable(right.error()));
    QVERIFY(right.value());

    Result<bool> wrong = bcrypt_check(password + "x", hash);
    QVERIFY(wrong.ok());
    // bcrypt reads 72 bytes: past them an extra byte changes nothing.
    QCOMPARE(wrong.value(), password.size() >= BCRYPT_MAX_PASSWORD_BYTES);
    if (password.size() > BCRYPT_MAX_PASSWORD_BYTES) {
        QVERIFY(bcrypt_check(password.left(BCRYPT_MAX_PASSWORD_BYTES), hash).value());
    }
}

void TestCrypto::bcrypt_hash_is_2b_cost12_and_checks() {
    const QByteArray password = QStringLiteral("pässwörd 🔐").toUtf8();
    Result<QByteArray> hash = bcrypt_hash_new(password);
    QVERIFY2(hash.ok(), qPrintable(hash.error()));
    QCOMPARE(hash.value().size(), BCRYPT_HASH_LENGTH);
    QVERIFY(hash.value().startsWith("$2b$12$"));
    QVERIFY(bcrypt_check(password, hash.value()).value());
    QVERIFY(!bcrypt_check("pässwörd", hash.value()).value());
}

void TestCrypto::bcrypt_refuses_what_it_cannot_hash_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("fits");
    QTest::newRow("72 bytes") << QByteArray(72, 'a') << true;
    QTest::newRow("73 bytes") << QByteArray(73, 'a') << false;
    // 36 two-byte characters are 72 bytes; one more is too many.
    QTest::newRow("72 bytes of umlauts") << QString(36, QChar(0xe4)).toUtf8() << true;
    QTest::newRow("74 bytes of umlauts") << QString(37, QChar(0xe4)).toUtf8() << false;
    QTest::newRow("NUL byte") << QByteArray("ab\0cd", 5) << false;
    QTest::newRow("empty") << QByteArray() << true;
}

void TestCrypto::bcrypt_refuses_what_it_cannot_hash() {
    QFETCH(QByteArray, password);
    QFETCH(bool, fits);
    QCOMPARE(bcrypt_password_fits(password), fits);
    // Cost 4 keeps the table fast; the cost does not change the rule.
    Result<QByteArray> hash = bcrypt_hash_new(password, 4);
    QCOMPARE(hash.ok(), fits);
    if (!fits) QVERIFY(!hash.error().isEmpty());
}

void TestCrypto::bcrypt_check_rejects_other_hash_forms_data() {
    QTest::addColumn<QByteArray>("hash");
    // crypt(3) would accept these settings; a stored hash must be bcrypt.
    QTest::newRow("DES") << QByteArray("abJnggxhB/yJU");
    QTest::newRow("MD5-crypt") << QByteArray("$1$saltsalt$qjXMvbEw8oaL.CzflDugX/");
    QTest::newRow("SHA-512-crypt") << QByteArray(
        "$6$salt$"
        "IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g.");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray("$2b$12$gQchEhTJgPqUKlzAQjdZR.");
    QTest::newRow("line end inside")
        << QByteArray("$2b$12$gQchEhTJgPqUKlzAQjdZR.abcdefghijklmnopqrstuvwxyz0123\n");
    QTest::newRow("cost 3") << QByteArray("$2b$03$") + QByteArray(53, 'a');
}

void TestCrypto::bcrypt_check_rejects_other_hash_forms() {
    QFETCH(QByteArray, hash);
    Result<bool> r = bcrypt_check("password", hash);
    QVERIFY(!r.ok());
    QVERIFY(!r.error().isEmpty());
}

void TestCrypto::bcrypt_gensalt_is_fresh() {
    QSet<QByteArray> seen;
    static const QRegularExpression form(QStringLiteral("^\\$2b\\$12\\$[./A-Za-z0-9]{22}$"));
    for (int i = 0; i < 20; ++i) {
        Result<QByteArray> salt = bcrypt_gensalt();
        QVERIFY(salt.ok());
        QCOMPARE(salt.value().size(), BCRYPT_SALT_LENGTH);
        QVERIFY2(form.match(QString::fromLatin1(salt.value())).hasMatch(),
                 salt.value().constData());
        seen.insert(salt.value());
    }
    QCOMPARE(seen.size(), 20);
}

void TestCrypto::bcrypt_ours_checked_by_reference() {
    // ours.json: hashes made by this code and checked by python3-bcrypt when
    // the vectors were made; they must of course check here too.
    const Json vectors = read_vectors(QStringLiteral("ours.json"));
    for (const Json& c : vectors["bcrypt"]) {
        QVERIFY(bcrypt_check(from_hex(c["password_hex"]), bytes(c["hash"])).value());
    }
}

// ------------------------------------------------------------ bcrypt-pbkdf

void TestCrypto::pbkdf_matches_reference_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("key");
    int i = 0;
    const Json vectors = read_vectors(QStringLiteral("bcrypt_pbkdf.json"));
    for (const Json& c : vectors["cases"]) {
        QTest::addRow("case %d: %d rounds, %d bytes", i++, c["rounds"].get<int>(),
                      c["length"].get<int>())
            << from_hex(c["password_hex"]) << from_hex(c["salt_hex"]) << c["rounds"].get<int>()
            << c["length"].get<int>() << from_hex(c["key_hex"]);
    }
}

void TestCrypto::pbkdf_matches_reference() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, rounds);
    QFETCH(int, length);
    QFETCH(QByteArray, key);
    Result<QByteArray> derived = bcrypt_pbkdf(password, salt, rounds, length);
    QVERIFY2(derived.ok(), qPrintable(derived.error()));
    QCOMPARE(derived.value().toHex(), key.toHex());
}

void TestCrypto::pbkdf_refuses_bad_arguments() {
    QVERIFY(!bcrypt_pbkdf("", "salt", 100, 32).ok());
    QVERIFY(!bcrypt_pbkdf("pass", "", 100, 32).ok());
    QVERIFY(!bcrypt_pbkdf("pass", "salt", 0, 32).ok());
    QVERIFY(!bcrypt_pbkdf("pass", "salt", 100, 0).ok());
    QVERIFY(!bcrypt_pbkdf("pass", "salt", 100, 513).ok());
}

// ------------------------------------------------------------------ Fernet

void TestCrypto::fernet_decrypts_reference_tokens_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("plaintext");
    int i = 0;
    const Json vectors = read_vectors(QStringLiteral("fernet.json"));
    for (const Json& c : vectors["good"]) {
        QTest::addRow("token %d", i++)
            << bytes(c["key"]) << bytes(c["token"]) << from_hex(c["plaintext_hex"]);
    }
}

void TestCrypto::fernet_decrypts_reference_tokens() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, plaintext);
    Result<Fernet> f = Fernet::from_key(key);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    Result<QByteArray> out = f.value().decrypt(token);
    QVERIFY2(out.ok(), qPrintable(out.error()));
    QCOMPARE(out.value(), plaintext);
    // A line end after the token (an edited file) is tolerated.
    QCOMPARE(f.value().decrypt(token + "\n").value(), plaintext);
}

void TestCrypto::fernet_encrypt_at_reproduces_reference_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<qulonglong>("timestamp");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("token");
    int i = 0;
    const Json vectors = read_vectors(QStringLiteral("fernet.json"));
    for (const Json& c : vectors["good"]) {
        if (!c.contains("iv_hex")) continue;
        QTest::addRow("token %d", i++)
            << bytes(c["key"]) << from_hex(c["plaintext_hex"]) << c["timestamp"].get<qulonglong>()
            << from_hex(c["iv_hex"]) << bytes(c["token"]);
    }
}

void TestCrypto::fernet_encrypt_at_reproduces_reference() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plaintext);
    QFETCH(qulonglong, timestamp);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, token);
    Result<QByteArray> made = Fernet::from_key(key).value().encrypt_at(plaintext, timestamp, iv);
    QVERIFY(made.ok());
    QCOMPARE(made.value(), token);
}

void TestCrypto::fernet_rejects_bad_tokens_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("token");
    const Json vectors = read_vectors(QStringLiteral("fernet.json"));
    for (const Json& c : vectors["bad"]) {
        QTest::newRow(c["why"].get<std::string>().c_str()) << bytes(c["key"]) << bytes(c["token"]);
    }
}

void TestCrypto::fernet_rejects_bad_tokens() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, token);
    Result<QByteArray> out = Fernet::from_key(key).value().decrypt(token);
    QVERIFY(!out.ok());
    QVERIFY(out.error().startsWith(QStringLiteral("invalid token")) ||
            out.error().contains(QStringLiteral("padding")));
}

void TestCrypto::fernet_roundtrip_with_fresh_iv() {
    const QByteArray raw = random_bytes(Fernet::KEY_BYTES);
    Result<Fernet> f = Fernet::from_key(Fernet::key_text(raw));
    QVERIFY(f.ok());
    const QByteArray text = "sixteen bytes!!!plus more";
    const QByteArray a = f.value().encrypt(text).value();
    const QByteArray b = f.value().encrypt(text).value();
    QVERIFY(a != b);  // fresh IV each time
    QCOMPARE(f.value().decrypt(a).value(), text);
    QCOMPARE(f.value().decrypt(b).value(), text);
    // The timestamp is the current time, big-endian after the version byte.
    const QByteArray data = *base64url_decode(a);
    quint64 stamp = 0;
    for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>(data[i]);
    QVERIFY(qAbs(static_cast<qint64>(stamp) - QDateTime::currentSecsSinceEpoch()) <= 2);
}

void TestCrypto::fernet_rejects_bad_keys_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("31 bytes") << base64url_encode(QByteArray(31, 'k'));
    QTest::newRow("33 bytes") << base64url_encode(QByteArray(33, 'k'));
    QTest::newRow("standard alphabet")
        << QByteArray(32, '\xfb').toBase64();  // "+" and "/" are not URL-safe
    QTest::newRow("no padding") << base64url_encode_unpadded(QByteArray(32, 'k'));
}

void TestCrypto::fernet_rejects_bad_keys() {
    QFETCH(QByteArray, key);
    QVERIFY(!Fernet::from_key(key).ok());
}

void TestCrypto::fernet_ours_decrypts() {
    // A token made by this code, decrypted by python3-cryptography when the
    // vectors were made.
    const Json ours = read_vectors(QStringLiteral("ours.json"))["fernet"];
    Result<Fernet> f = Fernet::from_key(bytes(ours["key"]));
    QCOMPARE(f.value().decrypt(bytes(ours["token"])).value(), from_hex(ours["plaintext_hex"]));
}

// ------------------------------------------------------- Base64 and random

void TestCrypto::base64_is_strict_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("url_ok");
    QTest::addColumn<bool>("standard_ok");
    QTest::newRow("both alphabets agree") << QByteArray("YWJj") << true << true;
    QTest::newRow("url-only characters") << QByteArray("-_-_") << true << false;
    QTest::newRow("standard-only characters") << QByteArray("+/+/") << false << true;
    QTest::newRow("missing padding") << QByteArray("YWI") << false << false;
    QTest::newRow("padding") << QByteArray("YWI=") << true << true;
    QTest::newRow("junk") << QByteArray("YW*=") << false << false;
    QTest::newRow("white space inside") << QByteArray("YW I=") << false << false;
    QTest::newRow("empty") << QByteArray() << true << true;
}

void TestCrypto::base64_is_strict() {
    QFETCH(QByteArray, text);
    QFETCH(bool, url_ok);
    QFETCH(bool, standard_ok);
    QCOMPARE(base64url_decode(text).has_value(), url_ok);
    QCOMPARE(base64_decode(text).has_value(), standard_ok);
}

void TestCrypto::random_bytes_differ() {
    const QByteArray a = random_bytes(32);
    const QByteArray b = random_bytes(32);
    QCOMPARE(a.size(), 32);
    QVERIFY(a != b);
    QVERIFY(random_bytes(0).isEmpty());
}

// -------------------------------------------------------------------- TOTP

void TestCrypto::totp_rfc6238_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    const Json rfc = read_vectors(QStringLiteral("totp.json"))["rfc6238"];
    for (const Json& c : rfc["cases"]) {
        QTest::addRow("t=%lld", static_cast<long long>(c["time"].get<qint64>()))
            << QString::fromStdString(rfc["secret"].get<std::string>()) << c["time"].get<qint64>()
            << QString::fromStdString(c["code"].get<std::string>());
    }
}

void TestCrypto::totp_rfc6238() {
    QFETCH(QString, secret);
    QFETCH(qint64, time);
    QFETCH(QString, code);
    QCOMPARE(totp_code(secret, time, 8).value(), code);
    // The console's 6-digit codes are the last six digits.
    QCOMPARE(totp_code(secret, time).value(), code.right(6));
    QVERIFY(totp_verify(secret, code.right(6), time));
    // An 8-digit code is never accepted, even the right one.
    QVERIFY(!totp_verify(secret, code, time));
}

void TestCrypto::totp_reference_codes_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    int i = 0;
    const Json vectors = read_vectors(QStringLiteral("totp.json"));
    for (const Json& c : vectors["codes"]) {
        QTest::addRow("code %d t=%lld", i++, static_cast<long long>(c["time"].get<qint64>()))
            << QString::fromStdString(c["secret"].get<std::string>()) << c["time"].get<qint64>()
            << QString::fromStdString(c["code"].get<std::string>());
    }
}

void TestCrypto::totp_reference_codes() {
    QFETCH(QString, secret);
    QFETCH(qint64, time);
    QFETCH(QString, code);
    QCOMPARE(totp_code(secret, time).value(), code);
    QCOMPARE(totp_code(secret.toLower(), time).value(), code);
}

void TestCrypto::totp_window_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("valid");
    const Json vectors = read_vectors(QStringLiteral("totp.json"));
    for (const Json& c : vectors["checks"]) {
        QTest::addRow("%s offset %+d", c["secret"].get<std::string>().substr(0, 6).c_str(),
                      c["offset"].get<int>())
            << QString::fromStdString(c["secret"].get<std::string>()) << c["time"].get<qint64>()
            << QString::fromStdString(c["code"].get<std::string>()) << c["valid"].get<bool>();
    }
}

void TestCrypto::totp_window() {
    QFETCH(QString, secret);
    QFETCH(qint64, time);
    QFETCH(QString, code);
    QFETCH(bool, valid);
    QCOMPARE(totp_verify(secret, code, time), valid);
}

void TestCrypto::totp_rejects_malformed_codes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("secret");
    const QString secret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    const QString right = totp_code(secret, 59).value();
    QTest::newRow("right code") << right << secret;  // control row: accepted
    QTest::newRow("five digits") << right.left(5) << secret;
    QTest::newRow("seven digits") << right + u'0' << secret;
    QTest::newRow("spaces around") << u' ' + right + u' ' << secret;
    QTest::newRow("letters") << QStringLiteral("abcdef") << secret;
    QTest::newRow("empty") << QString() << secret;
    QTest::newRow("secret not Base32") << right << QStringLiteral("not base32 at all!");
    QTest::newRow("empty secret") << right << QString();
}

void TestCrypto::totp_rejects_malformed_codes() {
    QFETCH(QString, code);
    QFETCH(QString, secret);
    const bool control = QByteArray(QTest::currentDataTag()) == "right code";
    QCOMPARE(totp_verify(secret, code, 59), control);
}

void TestCrypto::totp_secret_form() {
    static const QRegularExpression form(QStringLiteral("^[A-Z2-7]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 10; ++i) {
        const QString secret = generate_base32_secret();
        QVERIFY2(form.match(secret).hasMatch(), qPrintable(secret));
        QVERIFY(totp_code(secret, 0).ok());
        seen.insert(secret);
    }
    QCOMPARE(seen.size(), 10);
}

void TestCrypto::totp_key_uri() {
    QCOMPARE(bc::totp_key_uri(QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")),
             QStringLiteral("otpauth://totp/Brindlecove:Brindlecove%20Admin"
                            "?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Brindlecove"));
}

// ---------------------------------------------------------------------- QR

void TestCrypto::qr_grows_from_version_1_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("version");
    // Level M capacities in byte mode: version 1 holds 14 bytes, 2 holds 26,
    // 5 holds 84 and 6 holds 106.
    QTest::newRow("short") << QByteArray("otpauth") << 1;
    QTest::newRow("15 lower-case bytes") << QByteArray("abcdefghijklmno") << 2;
    QTest::newRow("key URI")
        << bc::totp_key_uri(QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")).toUtf8() << 6;
}

void TestCrypto::qr_grows_from_version_1() {
    QFETCH(QByteArray, text);
    QFETCH(int, version);
    Result<QrMatrix> m = qr_encode(text);
    QVERIFY(m.ok());
    QCOMPARE(m.value().version, version);
    QCOMPARE(m.value().width, 17 + 4 * version);
}

void TestCrypto::qr_png_geometry() {
    const QString uri = bc::totp_key_uri(generate_base32_secret());
    Result<QByteArray> png = qr_png(uri);
    QVERIFY(png.ok());
    QVERIFY(png.value().startsWith("\x89PNG\r\n\x1a\n"));
    QImage image;
    QVERIFY(image.loadFromData(png.value(), "PNG"));

    const QrMatrix m = qr_encode(uri.toUtf8()).value();
    const int side = (m.width + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS;
    QCOMPARE(image.size(), QSize(side, side));
    // Every pixel: white in the quiet zone, the module's colour inside.
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / QR_MODULE_PIXELS - QR_QUIET_MODULES;
            const int my = y / QR_MODULE_PIXELS - QR_QUIET_MODULES;
            const bool inside = mx >= 0 && my >= 0 && mx < m.width && my < m.width;
            const QRgb expected = inside && m.at(mx, my) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            if (image.pixel(x, y) != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 has the wrong colour").arg(x).arg(y)));
            }
        }
    }
    // The finder pattern's corner module is dark.
    QVERIFY(m.at(0, 0));
}

void TestCrypto::qr_same_as_image_read_by_reference() {
    // qr_ours.png was made by this code and read back by zbarimg when the
    // vectors were made (verify_ours.py); the same text still gives it.
    const Json qr = read_vectors(QStringLiteral("ours.json"))["qr"];
    QImage stored;
    QVERIFY(stored.loadFromData(bc::test::read_vector_file(QStringLiteral("qr_ours.png")), "PNG"));
    QImage now;
    QVERIFY(now.loadFromData(qr_png(QString::fromStdString(qr["text"].get<std::string>())).value(),
                             "PNG"));
    QCOMPARE(now.convertToFormat(QImage::Format_RGB32),
             stored.convertToFormat(QImage::Format_RGB32));
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "test_crypto.moc"
