// The remembered admin password when no secret store can be reached: every
// operation says so on the console and the login goes on. Run with a
// session bus address that leads nowhere.

#include <QFile>
#include <QtTest>
#include <memory>

#include "auth_test_support.h"
#include "fixtures/console_capture.h"
#include "store/remembered_password.h"
#include "util/settings.h"

using namespace bc;
using bc::test::ConsoleCapture;
using bc::test::TempHome;

class TestPasswordStoreUnavailable : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void load_reports_and_yields_empty();
    void save_reports_and_keeps_the_older_file();
    void clear_is_silent();

  private:
    QString legacy_path() const { return home_->config_file(REMEMBERED_PWD_FILE); }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ConsoleCapture> console_;
};

void TestPasswordStoreUnavailable::init() {
    home_ = std::make_unique<TempHome>();
    console_ = std::make_unique<ConsoleCapture>();
}

void TestPasswordStoreUnavailable::cleanup() {
    console_.reset();
    home_.reset();
}

void TestPasswordStoreUnavailable::load_reports_and_yields_empty() {
    bc::test::write_file(legacy_path(), QByteArray("b2xkLXB3"));
    QCOMPARE(load_remembered_password(), QString());
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("[Auth] Error loading remembered password: ")) &&
                 lines[0].contains(QStringLiteral("credential store")),
             qPrintable(lines[0]));
}

void TestPasswordStoreUnavailable::save_reports_and_keeps_the_older_file() {
    bc::test::write_file(legacy_path(), QByteArray("b2xkLXB3"));
    save_remembered_password(QStringLiteral("typed-password"));
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("[Auth] Error saving remembered password: ")),
             qPrintable(lines[0]));
    QVERIFY(!lines[0].contains(QStringLiteral("typed-password")));
    QVERIFY(QFile::exists(legacy_path()));
}

void TestPasswordStoreUnavailable::clear_is_silent() {
    bc::test::write_file(legacy_path(), QByteArray("b2xkLXB3"));
    clear_remembered_password();
    QVERIFY(console_->lines().isEmpty());
    QVERIFY(!QFile::exists(legacy_path()));
}

QTEST_GUILESS_MAIN(TestPasswordStoreUnavailable)
#include "test_password_store_nostore.moc"
