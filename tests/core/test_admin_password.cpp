// The admin password: the rules for a new one, the hash file and the check.

#include <QFile>
#include <QtTest>
#include <memory>

#include "auth/admin_password.h"
#include "auth_test_support.h"
#include "fixtures/console_capture.h"
#include "util/settings.h"

using namespace bc;
using bc::test::ConsoleCapture;
using bc::test::TempHome;

class TestAdminPassword : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void new_password_rules_data();
    void new_password_rules();
    void set_writes_the_hash_file();
    void set_replaces_and_refuses_overlong();
    void verify_data();
    void verify();

  private:
    QString hash_path() const { return home_->config_file(PASSWORD_HASH_FILE); }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ConsoleCapture> console_;
};

void TestAdminPassword::init() {
    home_ = std::make_unique<TempHome>();
    console_ = std::make_unique<ConsoleCapture>();
}

void TestAdminPassword::cleanup() {
    console_.reset();
    home_.reset();
}

void TestAdminPassword::new_password_rules_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << ""
                           << ""
                           << "Password cannot be empty";
    QTest::newRow("three letters") << "abc"
                                   << "abc"
                                   << "Password must be at least 4 characters";
    QTest::newRow("short beats mismatch") << "ab"
                                          << "cd"
                                          << "Password must be at least 4 characters";
    QTest::newRow("mismatch") << "abcd"
                              << "abce"
                              << "Passwords do not match";
    QTest::newRow("two emoji are two characters") << "🔐🔐"
                                                  << "🔐🔐"
                                                  << "Password must be at least 4 characters";
    QTest::newRow("four emoji") << "🔐🔐🔐🔐"
                                << "🔐🔐🔐🔐"
                                << "";
    QTest::newRow("72 bytes") << QString(72, u'x') << QString(72, u'x') << "";
    QTest::newRow("73 bytes") << QString(73, u'x') << QString(73, u'x')
                              << "Password must be at most 72 bytes";
    QTest::newRow("37 umlauts are 74 bytes") << QString(37, QChar(0xe4)) << QString(37, QChar(0xe4))
                                             << "Password must be at most 72 bytes";
    QTest::newRow("fine") << "abcd"
                          << "abcd"
                          << "";
}

void TestAdminPassword::new_password_rules() {
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, problem);
    QCOMPARE(admin_password_problem(password, confirm), problem);
}

void TestAdminPassword::set_writes_the_hash_file() {
    QVERIFY(!password_hash_exists());
    Result<void> set = set_admin_password(QStringLiteral("abcd"));
    QVERIFY2(set.ok(), qPrintable(set.error()));
    QVERIFY(password_hash_exists());
    const QByteArray hash = bc::test::read_file(hash_path());
    QCOMPARE(hash.size(), 60);
    QVERIFY(hash.startsWith("$2b$12$"));
    QVERIFY(bc::test::owner_only(hash_path()));
    QCOMPARE(console_->lines(),
             QStringList{QStringLiteral("[Auth] Admin password configured successfully")});

    QVERIFY(verify_admin_password(QStringLiteral("abcd")));
    // The login takes the text as typed: spaces are part of it.
    QVERIFY(!verify_admin_password(QStringLiteral(" abcd ")));
    QVERIFY(!verify_admin_password(QStringLiteral("abce")));
    QCOMPARE(console_->lines().size(), 1);
}

void TestAdminPassword::set_replaces_and_refuses_overlong() {
    QVERIFY(set_admin_password(QStringLiteral("first")).ok());
    QVERIFY(set_admin_password(QStringLiteral("second")).ok());
    QVERIFY(!verify_admin_password(QStringLiteral("first")));
    QVERIFY(verify_admin_password(QStringLiteral("second")));

    const QByteArray before = bc::test::read_file(hash_path());
    Result<void> refused = set_admin_password(QString(73, u'x'));
    QVERIFY(!refused.ok());
    QVERIFY(refused.error().contains(QStringLiteral("72")));
    QCOMPARE(bc::test::read_file(hash_path()), before);
}

void TestAdminPassword::verify_data() {
    QTest::addColumn<bool>("has_file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");  // the console line, or empty for none

    // bcrypt.json's first case: "password" hashed by python3-bcrypt at cost 12.
    const Json reference = bc::test::read_vectors(QStringLiteral("bcrypt.json"))["cases"][0];
    QCOMPARE(bc::test::from_hex(reference["password_hex"]), QByteArray("password"));
    const QByteArray hash = bc::test::bytes(reference["hash"]);

    QTest::newRow("no file") << false << QByteArray() << "typed-secret" << false
                             << "[Auth] No password hash file found";
    QTest::newRow("reference hash") << true << hash << "password" << true << "";
    QTest::newRow("reference hash, wrong password") << true << hash << "Password" << false << "";
    QTest::newRow("white space around the hash") << true << "\n  " + hash + "\r\n"
                                                 << "password" << true << "";
    QTest::newRow("empty file") << true << QByteArray() << "typed-secret" << false
                                << "[Auth] Error verifying password: ";
    QTest::newRow("not a hash") << true << QByteArray("hunter2") << "hunter2" << false
                                << "[Auth] Error verifying password: ";
    QTest::newRow("SHA-512-crypt hash")
        << true
        << QByteArray(
               "$6$salt$"
               "IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy"
               ".g.")
        << "typed-secret" << false << "[Auth] Error verifying password: ";
    QTest::newRow("empty password") << true << hash << "" << false << "";
}

void TestAdminPassword::verify() {
    QFETCH(bool, has_file);
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QString, line);
    if (has_file) bc::test::write_file(hash_path(), content);
    QCOMPARE(verify_admin_password(password), accepted);
    const QStringList lines = console_->lines();
    if (line.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        if (line.endsWith(u' ')) QVERIFY(lines[0].size() > line.size());
        if (!password.isEmpty()) QVERIFY(!lines[0].contains(password));
    }
}

QTEST_GUILESS_MAIN(TestAdminPassword)
#include "test_admin_password.moc"
