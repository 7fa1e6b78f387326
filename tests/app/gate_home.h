#pragma once
// A throw-away configuration folder for the tests of the access gates: while
// a GateHome lives, HOME points at a fresh empty folder (the configuration
// folder inside is made by the first file written) and the 2FA key pass
// phrase at a test value, so no test ever sees the real user's files. Its
// files are written by the console's own code, as a console run would have
// left them; a console started as a child process with this HOME (and the
// inherited pass phrase) reads them as its own.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "auth/admin_password.h"
#include "auth/totp.h"
#include "store/session_manager.h"
#include "store/two_fa_passphrase.h"
#include "store/two_fa_store.h"
#include "util/config_dir.h"

namespace bc::test {

inline constexpr char kTestPassphrase[] = "gate-tests-passphrase";
inline const QString kAdminPassword = QStringLiteral("right-pass");

inline void use_test_passphrase() { qputenv(TWO_FA_PASSPHRASE_ENV, kTestPassphrase); }

class GateHome {
  public:
    GateHome() : previous_(qgetenv("HOME")) {
        QVERIFY2(dir_.isValid(), "cannot create a temporary home folder");
        qputenv("HOME", QFile::encodeName(dir_.path()));
        use_test_passphrase();
    }
    ~GateHome() { qputenv("HOME", previous_); }
    GateHome(const GateHome&) = delete;
    GateHome& operator=(const GateHome&) = delete;

    QString path() const { return dir_.path(); }
    static QString file(const char* name) { return config_path(QString::fromLatin1(name)); }
    static bool has(const char* name) { return QFileInfo::exists(file(name)); }

    static void add_password(const QString& password = kAdminPassword) {
        QVERIFY(set_admin_password(password).ok());
    }
    // Enrols a new secret and returns it.
    static QString add_2fa_secret() {
        const QString secret = generate_base32_secret();
        Result<void> saved = save_2fa_secret(secret);
        if (!saved) qFatal("cannot save the 2FA secret: %s", qPrintable(saved.error()));
        return secret;
    }
    static void add_session() { QVERIFY(SessionManager().create_session(false).ok()); }

    // Makes a file impossible to write: a folder with something in it
    // stands in its place.
    static void block(const char* name) {
        QVERIFY(QDir().mkpath(file(name) + QStringLiteral("/x")));
    }
    static void unblock(const char* name) { QVERIFY(QDir(file(name)).removeRecursively()); }

  private:
    QByteArray previous_;
    QTemporaryDir dir_;
};

// The code an authenticator app shows at unix_time for the secret.
inline QString code_at(const QString& secret, double unix_time) {
    Result<QString> code = totp_code(secret, static_cast<std::int64_t>(std::floor(unix_time)));
    if (!code) qFatal("no TOTP code: %s", qPrintable(code.error()));
    return code.value();
}

}  // namespace bc::test
