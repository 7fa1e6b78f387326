// The remembered admin password against a real secret store: run under
// tests/fixtures/with-keyring.sh (a private session bus with gnome-keyring).

#include <QFile>
#include <QtTest>
#include <memory>

#include "auth_test_support.h"
#include "fixtures/console_capture.h"
#include "store/credential_store.h"
#include "store/remembered_password.h"
#include "util/settings.h"

using namespace bc;
using bc::test::ConsoleCapture;
using bc::test::TempHome;

class TestPasswordStore : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void nothing_remembered();
    void save_then_load_data();
    void save_then_load();
    void older_file_data();
    void older_file();
    void older_file_moves_into_the_store();
    void clear_removes_both();
    void store_entry_wins_over_older_file();

  private:
    QString legacy_path() const { return home_->config_file(REMEMBERED_PWD_FILE); }
    static CredentialStore store() {
        return CredentialStore(QString::fromLatin1(REMEMBERED_PASSWORD_SERVICE),
                               QString::fromLatin1(REMEMBERED_PASSWORD_KEY));
    }
    std::optional<QString> stored() const {
        Result<std::optional<QString>> r = store().read();
        if (!r) qFatal("the secret store failed: %s", qPrintable(r.error()));
        return r.value();
    }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ConsoleCapture> console_;
};

void TestPasswordStore::initTestCase() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QSKIP("needs a session bus with a secret store: run through with-keyring.sh");
    }
}

void TestPasswordStore::init() {
    home_ = std::make_unique<TempHome>();
    clear_remembered_password();  // the store outlives each test's home folder
    console_ = std::make_unique<ConsoleCapture>();
}

void TestPasswordStore::cleanup() {
    console_.reset();
    clear_remembered_password();
    home_.reset();
}

void TestPasswordStore::nothing_remembered() {
    QCOMPARE(load_remembered_password(), QString());
    clear_remembered_password();  // nothing to clear is fine
    QVERIFY(console_->lines().isEmpty());
}

void TestPasswordStore::save_then_load_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QStringLiteral("admin-pass");
    QTest::newRow("spaces and symbols") << QStringLiteral("  p@ss: word;\"' ");
    QTest::newRow("non-Latin") << QStringLiteral("пароль 🔐 パス");
}

void TestPasswordStore::save_then_load() {
    QFETCH(QString, password);
    save_remembered_password(QStringLiteral("an earlier one"));
    save_remembered_password(password);  // replaces it
    QCOMPARE(stored(), std::optional<QString>(password));
    QCOMPARE(load_remembered_password(), password);
    QVERIFY(!QFile::exists(legacy_path()));  // never written
    QVERIFY(console_->lines().isEmpty());
}

void TestPasswordStore::older_file_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("reports");
    QTest::newRow("Base64") << QByteArray("c2VjcmV0LXB3") << "secret-pw" << false;
    QTest::newRow("white space around")
        << QByteArray("\n c2VjcmV0LXB3 \r\n") << "secret-pw" << false;
    QTest::newRow("UTF-8 inside") << QStringLiteral("pässwörd").toUtf8().toBase64() << "pässwörd"
                                  << false;
    QTest::newRow("empty") << QByteArray() << "" << false;
    QTest::newRow("only white space") << QByteArray(" \n") << "" << false;
    QTest::newRow("not Base64") << QByteArray("not base64!") << "" << true;
    QTest::newRow("bad padding") << QByteArray("c2VjcmV0LXB") << "" << true;
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xfd").toBase64() << "" << true;
}

void TestPasswordStore::older_file() {
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(bool, reports);
    bc::test::write_file(legacy_path(), content);
    QCOMPARE(load_remembered_password(), password);
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), reports ? 1 : 0);
    if (reports) {
        QVERIFY2(lines[0].startsWith(QStringLiteral("[Auth] Error loading remembered password: ")),
                 qPrintable(lines[0]));
    }
    QVERIFY(QFile::exists(legacy_path()));  // loading never removes it
}

void TestPasswordStore::older_file_moves_into_the_store() {
    bc::test::write_file(legacy_path(), QByteArray("old-secret").toBase64());
    const QString found = load_remembered_password();
    QCOMPARE(found, QStringLiteral("old-secret"));
    QCOMPARE(stored(), std::nullopt);

    save_remembered_password(found);  // a login with the box checked
    QVERIFY(!QFile::exists(legacy_path()));
    QCOMPARE(stored(), std::optional<QString>(QStringLiteral("old-secret")));
    QCOMPARE(load_remembered_password(), QStringLiteral("old-secret"));
    QVERIFY(console_->lines().isEmpty());
}

void TestPasswordStore::clear_removes_both() {
    save_remembered_password(QStringLiteral("in the store"));
    bc::test::write_file(legacy_path(), QByteArray("b2xk"));
    clear_remembered_password();  // a login with the box unchecked
    QCOMPARE(stored(), std::nullopt);
    QVERIFY(!QFile::exists(legacy_path()));
    QCOMPARE(load_remembered_password(), QString());
    QVERIFY(console_->lines().isEmpty());
}

void TestPasswordStore::store_entry_wins_over_older_file() {
    save_remembered_password(QStringLiteral("from the store"));
    bc::test::write_file(legacy_path(), QByteArray("from the file").toBase64());
    QCOMPARE(load_remembered_password(), QStringLiteral("from the store"));
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "test_password_store.moc"
