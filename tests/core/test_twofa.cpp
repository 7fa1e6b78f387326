// The 2FA secret file: layout, pass phrase, reference-format files, and the
// check of codes against a settable clock.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "auth/totp.h"
#include "auth_test_support.h"
#include "fixtures/console_capture.h"
#include "store/two_fa_passphrase.h"
#include "store/two_fa_store.h"
#include "util/settings.h"

using namespace bc;
using bc::test::ConsoleCapture;
using bc::test::TempHome;

namespace {

const QString SECRET = QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
constexpr double T0 = 1'700'000'015.5;

}  // namespace

class TestTwoFa : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void save_writes_the_layout();
    void two_saves_differ_but_load_alike();
    void loads_after_restart();
    void no_file_is_no_secret();
    void reads_reference_format_file();
    void reads_file_checked_by_reference();
    void broken_files_data();
    void broken_files();
    void environment_pass_phrase_wins();
    void save_failure_is_returned();
    void verify_window_data();
    void verify_window();
    void verify_without_a_readable_secret();

  private:
    QString secret_path() const { return home_->config_file(TWO_FA_SECRET_FILE); }
    QString passphrase_path() const { return home_->config_file(TWO_FA_PASSPHRASE_FILE); }
    void use_passphrase(const QByteArray& p) { qputenv(TWO_FA_PASSPHRASE_ENV, p); }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ConsoleCapture> console_;
};

void TestTwoFa::init() {
    qunsetenv(TWO_FA_PASSPHRASE_ENV);
    home_ = std::make_unique<TempHome>();
    console_ = std::make_unique<ConsoleCapture>();
}

void TestTwoFa::cleanup() {
    // No line ever carries the secret.
    for (const QString& line : console_->lines())
        QVERIFY2(!line.contains(SECRET), qPrintable(line));
    console_.reset();
    home_.reset();
    qunsetenv(TWO_FA_PASSPHRASE_ENV);
}

void TestTwoFa::save_writes_the_layout() {
    QVERIFY(!two_fa_secret_exists());
    Result<void> saved = save_2fa_secret(SECRET);
    QVERIFY2(saved.ok(), qPrintable(saved.error()));
    QVERIFY(two_fa_secret_exists());
    QCOMPARE(console_->lines(), QStringList{QStringLiteral("[2FA] Secret saved securely")});

    const QByteArray data = bc::test::read_file(secret_path());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\$2b\\$12\\$[./A-Za-z0-9]{22}::[A-Za-z0-9_=-]+$"))
                 .match(QString::fromLatin1(data))
                 .hasMatch(),
             data.constData());
    QCOMPARE(data.indexOf("::"), 29);
    QVERIFY(bc::test::owner_only(secret_path()));

    // No pass phrase was set: one was made and kept, owner-only.
    const QByteArray passphrase = bc::test::read_file(passphrase_path());
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$"))
                .match(QString::fromLatin1(passphrase))
                .hasMatch());
    QVERIFY(bc::test::owner_only(passphrase_path()));
}

void TestTwoFa::two_saves_differ_but_load_alike() {
    QVERIFY(save_2fa_secret(SECRET).ok());
    const QByteArray first = bc::test::read_file(secret_path());
    const QByteArray passphrase = bc::test::read_file(passphrase_path());
    QVERIFY(save_2fa_secret(SECRET).ok());
    const QByteArray second = bc::test::read_file(secret_path());
    QVERIFY(first.left(29) != second.left(29));                    // salt
    QVERIFY(first.mid(31) != second.mid(31));                      // token
    QCOMPARE(bc::test::read_file(passphrase_path()), passphrase);  // made once
    QCOMPARE(load_2fa_secret(), SECRET);
    bc::test::write_file(secret_path(), first);
    QCOMPARE(load_2fa_secret(), SECRET);
}

void TestTwoFa::loads_after_restart() {
    use_passphrase("installation pass phrase");
    QVERIFY(TwoFactorStore().save_2fa_secret(SECRET).ok());
    QVERIFY(!QFile::exists(passphrase_path()));  // the setting needs no file
    QCOMPARE(TwoFactorStore().load_2fa_secret(), SECRET);
}

void TestTwoFa::no_file_is_no_secret() {
    QCOMPARE(load_2fa_secret(), QString());
    QVERIFY(!verify_2fa_code(QStringLiteral("123456")));
    QVERIFY(console_->lines().isEmpty());
}

void TestTwoFa::reads_reference_format_file() {
    // Written by python3-bcrypt and python3-cryptography (make_vectors.py).
    const Json v = bc::test::read_vectors(QStringLiteral("twofa_reference.json"));
    use_passphrase(bc::test::bytes(v["passphrase"]));
    bc::test::write_file(secret_path(),
                         bc::test::read_vector_file(QStringLiteral("twofa_reference.bin")));
    QCOMPARE(load_2fa_secret(), QString::fromStdString(v["secret"].get<std::string>()));
}

void TestTwoFa::reads_file_checked_by_reference() {
    // Written by this code and read back by the reference (verify_ours.py).
    const Json v = bc::test::read_vectors(QStringLiteral("ours.json"))["twofa"];
    use_passphrase(bc::test::bytes(v["passphrase"]));
    bc::test::write_file(secret_path(),
                         bc::test::read_vector_file(QStringLiteral("twofa_ours.bin")));
    QCOMPARE(load_2fa_secret(), QString::fromStdString(v["secret"].get<std::string>()));
}

enum class Damage { OtherPassphrase, Replace, FlipSalt, FlipToken, CutToken };
Q_DECLARE_METATYPE(Damage)

void TestTwoFa::broken_files_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QByteArray>("replacement");
    QTest::newRow("another pass phrase") << Damage::OtherPassphrase << QByteArray();
    QTest::newRow("no separator") << Damage::Replace
                                  << QByteArray("$2b$12$abcdefghijklmnopqrstuvgAAAAAB");
    QTest::newRow("empty file") << Damage::Replace << QByteArray("");
    QTest::newRow("separator only") << Damage::Replace << QByteArray("::");
    QTest::newRow("salt edited") << Damage::FlipSalt << QByteArray();
    QTest::newRow("token edited") << Damage::FlipToken << QByteArray();
    QTest::newRow("token cut short") << Damage::CutToken << QByteArray();
}

void TestTwoFa::broken_files() {
    QFETCH(Damage, damage);
    QFETCH(QByteArray, replacement);
    use_passphrase("the right pass phrase");
    QVERIFY(save_2fa_secret(SECRET).ok());
    QByteArray data = bc::test::read_file(secret_path());
    const auto flip = [&data](qsizetype i) { data[i] = data[i] == 'A' ? 'B' : 'A'; };
    switch (damage) {
        case Damage::OtherPassphrase:
            use_passphrase("some other pass phrase");
            break;
        case Damage::Replace:
            data = replacement;
            break;
        case Damage::FlipSalt:
            flip(10);
            break;
        case Damage::FlipToken:
            flip(data.size() - 5);
            break;
        case Damage::CutToken:
            data.chop(8);
            break;
    }
    bc::test::write_file(secret_path(), data);

    console_->clear();
    QCOMPARE(load_2fa_secret(), QString());
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("[2FA] Error loading secret: ")),
             qPrintable(lines[0]));
    QVERIFY(lines[0].size() > QStringLiteral("[2FA] Error loading secret: ").size());
}

void TestTwoFa::environment_pass_phrase_wins() {
    QVERIFY(save_2fa_secret(SECRET).ok());  // makes the pass phrase file
    const QByteArray kept = bc::test::read_file(passphrase_path());
    QCOMPARE(two_fa_key_passphrase(PassphraseMode::ReadOnly).value(), kept);
    use_passphrase("set by the installation");
    QCOMPARE(two_fa_key_passphrase(PassphraseMode::ReadOnly).value(),
             QByteArray("set by the installation"));
    QCOMPARE(load_2fa_secret(), QString());  // written under the file's pass phrase
    qunsetenv(TWO_FA_PASSPHRASE_ENV);
    QCOMPARE(load_2fa_secret(), SECRET);

    bc::test::write_file(passphrase_path(), "  \n");
    QVERIFY(!two_fa_key_passphrase(PassphraseMode::CreateIfMissing).ok());  // never replaced
    QFile::remove(passphrase_path());
    QVERIFY(!two_fa_key_passphrase(PassphraseMode::ReadOnly).ok());
}

void TestTwoFa::save_failure_is_returned() {
    use_passphrase("pass phrase");
    // A folder where the file should be: the write must fail, visibly.
    QVERIFY(QDir().mkpath(secret_path()));
    Result<void> saved = save_2fa_secret(SECRET);
    QVERIFY(!saved.ok());
    QVERIFY(!saved.error().isEmpty());
    QVERIFY(!console_->contains(QStringLiteral("[2FA] Secret saved securely")));
}

void TestTwoFa::verify_window_data() {
    QTest::addColumn<int>("offset");  // seconds between the code's time and the check
    QTest::addColumn<bool>("valid");
    QTest::newRow("two steps before") << -60 << false;
    QTest::newRow("previous step") << -30 << true;
    QTest::newRow("current step") << 0 << true;
    QTest::newRow("next step") << 30 << true;
    QTest::newRow("two steps after") << 60 << false;
}

void TestTwoFa::verify_window() {
    QFETCH(int, offset);
    QFETCH(bool, valid);
    use_passphrase("pass phrase");
    QVERIFY(save_2fa_secret(SECRET).ok());
    const QString code = totp_code(SECRET, static_cast<std::int64_t>(T0) + offset).value();
    const TwoFactorStore store([] { return T0; });
    QCOMPARE(store.verify_2fa_code(code), valid);
    // The check takes the code as given: the window removes white space.
    QVERIFY(!store.verify_2fa_code(u' ' + code));
}

void TestTwoFa::verify_without_a_readable_secret() {
    use_passphrase("pass phrase");
    QVERIFY(save_2fa_secret(SECRET).ok());
    const QString code = totp_code(SECRET, static_cast<std::int64_t>(T0)).value();
    use_passphrase("not the pass phrase");
    console_->clear();
    QVERIFY(!TwoFactorStore([] { return T0; }).verify_2fa_code(code));
    QVERIFY(console_->contains(QStringLiteral("[2FA] Error loading secret: ")));
}

QTEST_GUILESS_MAIN(TestTwoFa)
#include "test_twofa.moc"
