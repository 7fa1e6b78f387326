// Start-up in process, from the banner to the main window: which access-gate
// windows appear in which order, what each prints and which agent token the
// main window starts with. A stand-in administrator answers every window as
// it appears. Run under tests/fixtures/with-keyring.sh: the login window
// looks into the secret store for a remembered password.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/gate_home.h"
#include "console_application.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "gates/login_window.h"
#include "gates/password_setup_window.h"
#include "gates/two_factor_setup_window.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "startup.h"
#include "store/remembered_password.h"
#include "theme.h"
#include "util/settings.h"

using bc::test::ConsoleCapture;
using bc::test::GateHome;

namespace {

const QString kClientPassword = QStringLiteral("client-pw");
const QString kRestoredPassword = QStringLiteral("restored-pw");
const QString kMainWindow = QStringLiteral("main window");
const QString kCreated = QStringLiteral("[Session] Created session, expires at ");

// Answers each gate window as an administrator would (or cancels the one
// named), closes the main window, and notes the titles in order and the
// client password the main window's agent transport was made with. Gives up
// after a minute, so a start-up that waits for something else still ends.
class Administrator : public QObject {
  public:
    explicit Administrator(QString cancel_at) : cancel_at_(std::move(cancel_at)) {
        connect(&timer_, &QTimer::timeout, this, &Administrator::look);
        timer_.start(20);
        clock_.start();
    }
    QStringList seen;
    QString token;

  private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (clock_.elapsed() > 60'000) return give_up(modal);
        if (modal) {
            if (modal == current_) return;
            current_ = modal;
            seen << modal->windowTitle();
            if (modal->windowTitle() == cancel_at_) return void(modal->close());
            answer(modal);
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* admin = qobject_cast<bc::ui::BrindlecoveAdmin*>(widget);
            if (admin && admin->isVisible() && admin != main_) {
                main_ = admin;
                seen << kMainWindow;
                token = admin->workspace().transport()->client_password();
                admin->close();
            }
        }
    }
    static void press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    static QString code_now(const QString& secret) {
        return bc::test::code_at(secret, bc::system_time());
    }
    void answer(QWidget* modal) {
        if (auto* setup = qobject_cast<bc::ui::PasswordSetupWindow*>(modal)) {
            QTest::keyClicks(setup->password_entry(), bc::test::kAdminPassword);
            QTest::keyClicks(setup->confirm_entry(), bc::test::kAdminPassword);
            press(setup->set_button());
        } else if (auto* enrol = qobject_cast<bc::ui::TwoFactorSetupWindow*>(modal)) {
            secret_ = enrol->key_entry()->text();
            QTest::keyClicks(enrol->code_entry(), code_now(secret_));
            press(enrol->verify_button());
        } else if (auto* login = qobject_cast<bc::ui::LoginWindow*>(modal)) {
            QTest::keyClicks(login->admin_entry(), bc::test::kAdminPassword);
            QTest::keyClicks(login->client_entry(), kClientPassword);
            if (login->code_entry()) {
                const QString secret = secret_.isEmpty() ? bc::load_2fa_secret() : secret_;
                QTest::keyClicks(login->code_entry(), code_now(secret));
            }
            press(login->login_button());
        }
    }
    void give_up(QWidget* modal) {
        timer_.stop();
        if (modal) modal->close();
        if (main_) main_->close();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<bc::ui::BrindlecoveAdmin*>(widget)) widget->close();
    }

    QString cancel_at_;
    QString secret_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QWidget> current_;
    QPointer<QWidget> main_;
};

// The lines of the gates, in order, up to the creation of the main window;
// the session's expiry time is left out.
QStringList gate_lines(const ConsoleCapture& console) {
    QStringList out;
    for (const QString& line : console.lines()) {
        if (line.startsWith(kCreated)) {
            out << kCreated;
        } else if (line.startsWith(QStringLiteral("[Auth]")) ||
                   line.startsWith(QStringLiteral("[2FA]")) ||
                   line.startsWith(QStringLiteral("[Session]"))) {
            out << line;
        } else if (line == QStringLiteral("[DEBUG] Creating BrindlecoveAdmin...")) {
            out << line;
            break;
        }
    }
    return out;
}

}  // namespace

class TestGateOrder : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        bc::clear_remembered_password();
        qunsetenv(bc::CLIENT_PWD_ENV);
    }
    void cleanup() {
        bc::clear_remembered_password();
        qunsetenv(bc::CLIENT_PWD_ENV);
    }

    void gates_in_order_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("restored");   // BRINDLECOVE_CLIENT_PWD; empty: unset
        QTest::addColumn<QStringList>("files");  // "hash", "secret", "session", "expired session"
        QTest::addColumn<QString>("cancel_at");  // title of the window to cancel
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("token");

        const QStringList ordinary{QStringLiteral("prog")};
        const QStringList restart{QStringLiteral("prog"), QStringLiteral("--skip-auth")};
        const QString setup = QStringLiteral("Admin Password Setup");
        const QString enrol = QStringLiteral("2FA Setup Required");
        const QString login = QStringLiteral("Brindlecove Login");
        const QString creating = QStringLiteral("[DEBUG] Creating BrindlecoveAdmin...");
        const QString restored =
            QStringLiteral("[Auth] Client authentication restored from restart");
        const QString configured = QStringLiteral("[Auth] Client authentication configured");
        const QString no_session = QStringLiteral("[Session] No existing session found");
        const QStringList valid_session{
            QStringLiteral("[Session] Session valid, expires in 8.0 hours"),
            QStringLiteral("[Session] Valid session found, 8.0 hours remaining"),
            QStringLiteral("[Auth] Skipping login (using existing session)")};
        const QStringList enrolment{QStringLiteral("[2FA] First-time setup required"),
                                    QStringLiteral("[2FA] Secret saved securely")};
        const QStringList all{QStringLiteral("hash"), QStringLiteral("secret"),
                              QStringLiteral("session")};

        QTest::newRow("first run")
            << ordinary << "" << QStringList{} << ""
            << QStringList{setup, enrol, login, kMainWindow}
            << QStringList{QStringLiteral("[Auth] First-time password setup required"),
                           QStringLiteral("[Auth] Admin password configured successfully")} +
                   enrolment + QStringList{no_session, kCreated, configured, creating}
            << kClientPassword;
        QTest::newRow("password, no 2FA secret")
            << ordinary << "" << QStringList{QStringLiteral("hash")} << ""
            << QStringList{enrol, login, kMainWindow}
            << enrolment + QStringList{no_session, kCreated, configured, creating}
            << kClientPassword;
        QTest::newRow("valid session: no window, no token")
            << ordinary << "" << all << "" << QStringList{kMainWindow}
            << valid_session + QStringList{creating} << "";
        QTest::newRow("restart, valid session: the restored token")
            << restart << kRestoredPassword << all << "" << QStringList{kMainWindow}
            << QStringList{restored} + valid_session + QStringList{creating} << kRestoredPassword;
        QTest::newRow("restart without a client password, valid session")
            << restart << "" << all << "" << QStringList{kMainWindow}
            << valid_session + QStringList{creating} << "";
        QTest::newRow("restart, session ended: the login replaces the token")
            << restart << kRestoredPassword
            << QStringList{QStringLiteral("hash"), QStringLiteral("secret"),
                           QStringLiteral("expired session")}
            << "" << QStringList{login, kMainWindow}
            << QStringList{restored,
                           QStringLiteral("[Session] Session expired"),
                           QStringLiteral("[Session] Session invalidated"),
                           kCreated,
                           configured,
                           creating}
            << kClientPassword;
        QTest::newRow("restart, no session, login cancelled")
            << restart << kRestoredPassword
            << QStringList{QStringLiteral("hash"), QStringLiteral("secret")} << login
            << QStringList{login}
            << QStringList{restored, no_session, QStringLiteral("[Auth] Login cancelled - exiting")}
            << kRestoredPassword;
        QTest::newRow("set-up cancelled")
            << ordinary << "" << QStringList{} << setup << QStringList{setup}
            << QStringList{QStringLiteral("[Auth] First-time password setup required"),
                           QStringLiteral("[Auth] Password setup cancelled - exiting")}
            << "";
        QTest::newRow("enrolment cancelled")
            << ordinary << "" << QStringList{QStringLiteral("hash")} << enrol << QStringList{enrol}
            << QStringList{QStringLiteral("[2FA] First-time setup required"),
                           QStringLiteral("[2FA] Setup cancelled - exiting")}
            << "";
    }
    void gates_in_order() {
        QFETCH(QStringList, args);
        QFETCH(QString, restored);
        QFETCH(QStringList, files);
        QFETCH(QString, cancel_at);
        QFETCH(QStringList, windows);
        QFETCH(QStringList, lines);
        QFETCH(QString, token);

        GateHome home;
        if (files.contains(QStringLiteral("hash"))) GateHome::add_password();
        if (files.contains(QStringLiteral("secret"))) GateHome::add_2fa_secret();
        if (files.contains(QStringLiteral("session"))) GateHome::add_session();
        if (files.contains(QStringLiteral("expired session"))) {
            // Written by a login nine hours ago.
            const bc::Clock earlier = [] { return bc::system_time() - 9 * 3600.0; };
            QVERIFY(bc::SessionManager(QString::fromLatin1(bc::SESSION_FILE),
                                       bc::SessionManager::DEFAULT_TIMEOUT_HOURS, earlier)
                        .create_session(false)
                        .ok());
        }
        if (!restored.isEmpty()) qputenv(bc::CLIENT_PWD_ENV, restored.toUtf8());

        ConsoleCapture console;
        Administrator administrator(cancel_at);
        bc::app::run_startup(*qApp, args);

        QCOMPARE(administrator.seen, windows);
        QCOMPARE(gate_lines(console), lines);
        // A start that ends in a gate makes no transport: nothing is sent.
        QCOMPARE(administrator.token, windows.endsWith(kMainWindow) ? token : QString());
        QCOMPARE(console.lines().last(), windows.endsWith(kMainWindow)
                                             ? QStringLiteral("[DEBUG] Mainloop exited")
                                             : lines.last());
        // A login session exists after start-up got past the gates.
        QCOMPARE(GateHome::has(bc::SESSION_FILE), windows.endsWith(kMainWindow));
    }
};

int main(int argc, char** argv) {
    bc::test::use_test_passphrase();
    bc::ui::ConsoleApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    bc::ui::apply_appearance(app);
    TestGateOrder test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_gate_order.moc"
