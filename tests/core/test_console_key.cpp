// The console's key pair on real files: made once and kept, owner-only,
// links planted at its names refused and left alone, the export holding the
// certificate alone, the fingerprint the same as OpenSSL's own tool prints.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "core/auth_test_support.h"
#include "keys/console_key.h"
#include "protocol/key_fingerprint.h"

namespace {

mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// What `openssl x509 -fingerprint -sha256` prints, written our way.
QString openssl_fingerprint(const QString& cert_file) {
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("x509"), QStringLiteral("-in"), cert_file, QStringLiteral("-noout"),
         QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    if (!openssl.waitForFinished(10000)) return {};
    QString text = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    return QStringLiteral("sha256:") +
           text.mid(text.indexOf(QLatin1Char('=')) + 1).remove(QLatin1Char(':')).toLower();
}

}  // namespace

class TestConsoleKey : public QObject {
    Q_OBJECT

    QString key_file(const QTemporaryDir& dir) const {
        return dir.filePath(QString::fromLatin1(bc::CONSOLE_KEY_FILE));
    }
    QString cert_file(const QTemporaryDir& dir) const {
        return dir.filePath(QString::fromLatin1(bc::CONSOLE_CERTIFICATE_FILE));
    }

  private Q_SLOTS:
    void key_is_made_once_and_kept() {
        QTemporaryDir dir;
        auto first = bc::ConsoleKey::load_or_make(dir.path());
        QVERIFY2(first.ok(), qPrintable(first.error()));
        QVERIFY(first.value().made());
        QCOMPARE(mode_of(key_file(dir)), mode_t(0600));
        QCOMPARE(mode_of(cert_file(dir)), mode_t(0600));
        QVERIFY(first.value().private_key_pem().contains("PRIVATE KEY"));
        QVERIFY(!first.value().certificate_pem().contains("PRIVATE"));
        QVERIFY(bc::protocol::is_key_fingerprint(first.value().fingerprint().toStdString()));
        QCOMPARE(first.value().fingerprint(), openssl_fingerprint(cert_file(dir)));
        // Nothing else is left in the folder (no temporary file).
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);

        const QByteArray key_before = bc::test::read_file(key_file(dir));
        auto again = bc::ConsoleKey::load_or_make(dir.path());
        QVERIFY2(again.ok(), qPrintable(again.error()));
        QVERIFY(!again.value().made());
        QCOMPARE(again.value().fingerprint(), first.value().fingerprint());
        QCOMPARE(again.value().private_key_pem(), key_before);

        // A lost certificate is made again for the same key.
        QVERIFY(QFile::remove(cert_file(dir)));
        auto remade = bc::ConsoleKey::load_or_make(dir.path());
        QVERIFY2(remade.ok(), qPrintable(remade.error()));
        QVERIFY(!remade.value().made());
        QCOMPARE(bc::test::read_file(key_file(dir)), key_before);
        QCOMPARE(remade.value().fingerprint(), openssl_fingerprint(cert_file(dir)));
    }

    // What stands at a name and is not our file stops the load and is left
    // as it is: the console's identity never changes behind the back.
    void planted_files_are_refused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("link");  // else garbage in the file
        QTest::addColumn<QString>("error");
        QTest::newRow("link at the key") << bc::CONSOLE_KEY_FILE << true << " is a symbolic link";
        QTest::newRow("link at the certificate")
            << bc::CONSOLE_CERTIFICATE_FILE << true << " is a symbolic link";
        QTest::newRow("garbage key") << bc::CONSOLE_KEY_FILE << false << " holds no private key";
    }
    void planted_files_are_refused() {
        QFETCH(QString, file);
        QFETCH(bool, link);
        QFETCH(QString, error);
        QTemporaryDir dir, elsewhere;
        QVERIFY(bc::ConsoleKey::load_or_make(dir.path()).ok());
        const QString name = dir.filePath(file);
        const QString outside = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(QFile::remove(name));
        if (link) {
            bc::test::write_file(outside, "the victim's own text");
            QVERIFY(QFile::link(outside, name));
        } else {
            bc::test::write_file(name, "not a key");
        }
        auto key = bc::ConsoleKey::load_or_make(dir.path());
        QVERIFY(!key.ok());
        QCOMPARE(key.error(), name + error);
        if (link) QCOMPARE(bc::test::read_file(outside), QByteArray("the victim's own text"));
        QCOMPARE(bc::test::read_file(name),
                 QByteArray(link ? "the victim's own text" : "not a key"));
    }

    // The export makes the pair when there is none and writes the
    // certificate alone, replacing a link at its name without following it.
    void export_writes_the_certificate_only() {
        QTemporaryDir dir, out;
        const QString target = out.filePath(QStringLiteral("console.pem"));
        const QString outside = out.filePath(QStringLiteral("victim"));
        bc::test::write_file(outside, "the victim's own text");
        QVERIFY(QFile::link(outside, target));

        auto fingerprint = bc::export_console_certificate(dir.path(), target);
        QVERIFY2(fingerprint.ok(), qPrintable(fingerprint.error()));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(bc::test::read_file(outside), QByteArray("the victim's own text"));
        const QByteArray exported = bc::test::read_file(target);
        QVERIFY(exported.startsWith("-----BEGIN CERTIFICATE-----"));
        QCOMPARE(exported.count("-----BEGIN "), 1);
        QVERIFY(!exported.contains("PRIVATE"));
        QCOMPARE(mode_of(target) & 0600, mode_t(0600));
        QCOMPARE(exported, bc::test::read_file(cert_file(dir)));
        QCOMPARE(fingerprint.value(), openssl_fingerprint(target));

        // A second export is the same certificate.
        auto again = bc::export_console_certificate(dir.path(), target);
        QVERIFY(again.ok());
        QCOMPARE(again.value(), fingerprint.value());
    }
};

QTEST_GUILESS_MAIN(TestConsoleKey)
#include "test_console_key.moc"
