// The secret files against a hostile configuration folder: links planted at
// their names, FIFOs, folders and oversized files where a file belongs, and
// permissions left open to others. Real files in a temporary HOME; run with
// a private secret store (the remembered password looks there first).

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "auth/admin_password.h"
#include "auth/totp.h"
#include "core/auth_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "store/remembered_password.h"
#include "store/secret_file.h"
#include "store/session_manager.h"
#include "store/two_fa_passphrase.h"
#include "store/two_fa_store.h"
#include "util/config_dir.h"
#include "util/settings.h"

using bc::test::ConsoleCapture;
using bc::test::TempHome;

namespace {

constexpr char kPassphrase[] = "secret-file-tests";

mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

void chmod_to(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// What stands at a secret file's name.
enum class Planted { LinkToDevZero, LinkToFile, Fifo, Folder, Oversized };

void plant(Planted what, const QString& path, const QString& outside) {
    switch (what) {
        case Planted::LinkToDevZero:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Planted::LinkToFile:
            bc::test::write_file(outside, "$2b$12$abcdefghijklmnopqrstuv::x");
            QVERIFY(QFile::link(outside, path));
            break;
        case Planted::Fifo:
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            break;
        case Planted::Folder:
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
            break;
        case Planted::Oversized:
            bc::test::write_file(path, QByteArray(bc::MAX_SECRET_FILE_BYTES + 1, 'A'));
            break;
    }
}

QString reason(Planted what) {
    switch (what) {
        case Planted::LinkToDevZero:
        case Planted::LinkToFile:
            return QStringLiteral(" is a symbolic link");
        case Planted::Fifo:
        case Planted::Folder:
            return QStringLiteral(" is not a regular file");
        case Planted::Oversized:
            return QStringLiteral(" is larger than 65536 bytes");
    }
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(Planted)

class TestSecretFiles : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        home_ = std::make_unique<TempHome>();
        qputenv(bc::TWO_FA_PASSPHRASE_ENV, kPassphrase);
        QVERIFY(bc::ensure_config_dir().isEmpty());
    }
    void cleanup() {
        home_.reset();
        qunsetenv(bc::TWO_FA_PASSPHRASE_ENV);
    }

    // Every writer replaces a link planted at its name: the link's target
    // keeps its content and its mode, and a target that did not exist is
    // not made.
    void writers_replace_planted_links_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("dangling");
        for (const char* file : {bc::PASSWORD_HASH_FILE, bc::TWO_FA_SECRET_FILE,
                                 bc::TWO_FA_PASSPHRASE_FILE, bc::SESSION_FILE}) {
            QTest::addRow("%s, link to a file", file) << QString::fromLatin1(file) << false;
            QTest::addRow("%s, link to nothing", file) << QString::fromLatin1(file) << true;
        }
    }
    void writers_replace_planted_links() {
        QFETCH(QString, file);
        QFETCH(bool, dangling);
        const QString outside = QDir(home_->path()).filePath(QStringLiteral("victim.txt"));
        if (!dangling) {
            bc::test::write_file(outside, "the victim's own text");
            chmod_to(outside, 0644);
        }
        const QString name = bc::config_path(file);
        QVERIFY(QFile::link(outside, name));

        ConsoleCapture console;
        bc::Result<void> written;
        if (file == QLatin1String(bc::PASSWORD_HASH_FILE)) {
            written = bc::set_admin_password(QStringLiteral("abcd"));
        } else if (file == QLatin1String(bc::SESSION_FILE)) {
            bc::Result<QString> token = bc::SessionManager().create_session();
            if (!token) written = bc::Failure{token.error()};
        } else {
            // Without the setting, the first save makes the pass phrase file.
            if (file == QLatin1String(bc::TWO_FA_PASSPHRASE_FILE))
                qunsetenv(bc::TWO_FA_PASSPHRASE_ENV);
            written = bc::save_2fa_secret(QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"));
        }

        if (dangling) {
            QVERIFY(!QFileInfo::exists(outside));
        } else {
            QCOMPARE(bc::test::read_file(outside), QByteArray("the victim's own text"));
            QCOMPARE(mode_of(outside) & 07777, mode_t(0644));
        }
        if (file == QLatin1String(bc::TWO_FA_PASSPHRASE_FILE) && !dangling) {
            // A pass phrase that is there but cannot be read is not replaced
            // by a new one: the save fails and says why.
            QCOMPARE(written.error(), name + QStringLiteral(" is a symbolic link"));
            return;
        }
        QVERIFY2(written.ok(), qPrintable(written.error()));
        QVERIFY(S_ISREG(mode_of(name)));
        QCOMPARE(mode_of(name) & 07777, mode_t(0600));
        QVERIFY(!bc::test::read_file(name).isEmpty());
        // No temporary file is left beside it.
        const QStringList left =
            QDir(bc::config_dir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& entry : left)
            QVERIFY2(bc::secret_file_names().contains(entry), qPrintable(entry));
    }

    // Every reader refuses at once what is not a small regular file, and
    // reports it in its own words.
    void readers_refuse_unusual_files_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QString>("line");  // the reader's line, before the path

        const struct {
            const char* file;
            const char* line;
        } readers[] = {
            {bc::SESSION_FILE, "[Session] Error loading session: "},
            {bc::TWO_FA_SECRET_FILE, "[2FA] Error loading secret: "},
            {bc::TWO_FA_PASSPHRASE_FILE, "[2FA] Error loading secret: "},
            {bc::PASSWORD_HASH_FILE, "[Auth] Error verifying password: "},
            {bc::REMEMBERED_PWD_FILE, "[Auth] Error loading remembered password: "},
        };
        const struct {
            const char* name;
            Planted what;
        } kinds[] = {{"link to /dev/zero", Planted::LinkToDevZero},
                     {"link to a file", Planted::LinkToFile},
                     {"FIFO", Planted::Fifo},
                     {"folder", Planted::Folder},
                     {"oversized", Planted::Oversized}};
        for (const auto& r : readers)
            for (const auto& k : kinds)
                QTest::addRow("%s, %s", r.file, k.name)
                    << QString::fromLatin1(r.file) << k.what << QString::fromLatin1(r.line);
    }
    void readers_refuse_unusual_files() {
        QFETCH(QString, file);
        QFETCH(Planted, planted);
        QFETCH(QString, line);
        const QString name = bc::config_path(file);
        plant(planted, name, QDir(home_->path()).filePath(QStringLiteral("outside")));

        ConsoleCapture console;
        if (file == QLatin1String(bc::SESSION_FILE)) {
            QCOMPARE(bc::SessionManager().load_session(), QString());
        } else if (file == QLatin1String(bc::PASSWORD_HASH_FILE)) {
            QVERIFY(!bc::verify_admin_password(QStringLiteral("abcd")));
        } else if (file == QLatin1String(bc::REMEMBERED_PWD_FILE)) {
            QCOMPARE(bc::load_remembered_password(), QString());
        } else {
            if (file == QLatin1String(bc::TWO_FA_PASSPHRASE_FILE)) {
                // The secret file is fine; its pass phrase is read from the file.
                qunsetenv(bc::TWO_FA_PASSPHRASE_ENV);
                bc::test::write_file(bc::config_path(QString::fromLatin1(bc::TWO_FA_SECRET_FILE)),
                                     "$2b$12$abcdefghijklmnopqrstuv::token");
            }
            QCOMPARE(bc::load_2fa_secret(), QString());
        }
        const QStringList lines = console.lines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), line + name + reason(planted));
    }

    // Left open to others by an earlier version or by hand: closed at start,
    // each with a line; links and what they point at are left alone.
    void loose_permissions_are_tightened() {
        const QString dir = bc::config_dir();
        const QString hash = bc::config_path(QString::fromLatin1(bc::PASSWORD_HASH_FILE));
        const QString session = bc::config_path(QString::fromLatin1(bc::SESSION_FILE));
        const QString secret = bc::config_path(QString::fromLatin1(bc::TWO_FA_SECRET_FILE));
        const QString outside = QDir(home_->path()).filePath(QStringLiteral("shared.txt"));
        for (const QString& f : {hash, session, secret, outside}) bc::test::write_file(f, "x");
        chmod_to(dir, 0755);
        chmod_to(hash, 0644);
        chmod_to(session, 0660);
        chmod_to(secret, 0600);
        chmod_to(outside, 0644);
        QVERIFY(
            QFile::link(outside, bc::config_path(QString::fromLatin1(bc::REMEMBERED_PWD_FILE))));

        ConsoleCapture console;
        const QStringList expected{
            QStringLiteral("[Warning] Permissions of %1 tightened from 0755 to 0700").arg(dir),
            QStringLiteral("[Warning] Permissions of %1 tightened from 0644 to 0600").arg(hash),
            QStringLiteral("[Warning] Permissions of %1 tightened from 0660 to 0600").arg(session)};
        QCOMPARE(bc::tighten_config_permissions(), expected);
        QCOMPARE(console.lines(), expected);
        QCOMPARE(mode_of(dir) & 07777, mode_t(0700));
        QCOMPARE(mode_of(hash) & 07777, mode_t(0600));
        QCOMPARE(mode_of(session) & 07777, mode_t(0600));
        QCOMPARE(mode_of(outside) & 07777, mode_t(0644));

        console.clear();
        QCOMPARE(bc::tighten_config_permissions(), QStringList());
        QCOMPARE(console.lines(), QStringList());
    }

    // A link in the configuration folder's place is never taken for the
    // folder, wherever it leads: the folder cannot be made, the writers of
    // its secrets refuse, and what the link leads to keeps its mode, and its
    // files theirs, and gains no file.
    void linked_config_folder_is_refused_data() {
        QTest::addColumn<int>("target_mode");  // 0: the link leads nowhere
        QTest::newRow("link to a folder open to others") << 0755;
        QTest::newRow("link to an owner-only folder") << 0700;
        QTest::newRow("link to nothing") << 0;
    }
    void linked_config_folder_is_refused() {
        QFETCH(int, target_mode);
        const QString dir = bc::config_dir();
        QVERIFY(QDir(dir).removeRecursively());
        const QString target = QDir(home_->path()).filePath(QStringLiteral("shared-folder"));
        const QString hash = QDir(target).filePath(QString::fromLatin1(bc::PASSWORD_HASH_FILE));
        if (target_mode != 0) {
            QVERIFY(QDir().mkpath(target));
            chmod_to(target, mode_t(target_mode));
            bc::test::write_file(hash, "$2b$12$abcdefghijklmnopqrstuv::x");
            chmod_to(hash, 0644);
        }
        QVERIFY(QFile::link(target, dir));

        const QString refused = dir + QStringLiteral(" is a symbolic link, not a folder");
        QCOMPARE(bc::ensure_config_dir(), refused);
        ConsoleCapture console;
        QCOMPARE(bc::set_admin_password(QStringLiteral("abcd")).error(), refused);
        QCOMPARE(bc::save_2fa_secret(bc::generate_base32_secret()).error(), refused);
        QCOMPARE(console.lines(), QStringList());
        QCOMPARE(bc::tighten_config_permissions(), QStringList());

        QVERIFY(QFileInfo(dir).isSymbolicLink());
        if (target_mode == 0) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QCOMPARE(mode_of(target) & 07777, mode_t(target_mode));
            QCOMPARE(mode_of(hash) & 07777, mode_t(0644));
            QCOMPARE(bc::test::read_file(hash), QByteArray("$2b$12$abcdefghijklmnopqrstuv::x"));
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot),
                     QStringList{QString::fromLatin1(bc::PASSWORD_HASH_FILE)});
        }
    }

    // A file its owner cannot read is reported, not taken as empty. Run as
    // an unprivileged user by test_secret_files_unprivileged when the suite
    // runs as root.
    void unreadable_file_is_reported() {
        if (::geteuid() == 0) QSKIP("permissions do not bind root");
        const QString hash = bc::config_path(QString::fromLatin1(bc::PASSWORD_HASH_FILE));
        bc::test::write_file(hash, "$2b$12$abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQ");
        chmod_to(hash, 0);
        ConsoleCapture console;
        QVERIFY(!bc::verify_admin_password(QStringLiteral("abcd")));
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("[Auth] Error verifying password: cannot read %1: "
                                            "Permission denied")
                                 .arg(hash)});
    }

    // A file that is what it should be still reads back whole.
    void round_trip() {
        const QString path = bc::config_path(QStringLiteral("probe"));
        const QByteArray data(bc::MAX_SECRET_FILE_BYTES, 'z');
        QVERIFY(bc::write_secret_file(path, data).ok());
        QCOMPARE(mode_of(path) & 07777, mode_t(0600));
        bc::Result<QByteArray> read = bc::read_secret_file(path);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value(), data);
        bc::Result<QByteArray> small = bc::read_secret_file(path, 100);
        QCOMPARE(small.error(), path + QStringLiteral(" is larger than 100 bytes"));
    }

  private:
    std::unique_ptr<TempHome> home_;
};

BC_TEST_GUILESS_MAIN(TestSecretFiles)
#include "test_secret_files.moc"
