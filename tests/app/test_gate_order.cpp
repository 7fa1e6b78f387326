// Start-up in process, from the banner to the main window: which access-gate
// windows appear in which order, what each prints and which agent token the
// main window starts with. A stand-in administrator answers every window as
// it appears. Run under tests/fixtures/with-keyring.sh: the login window
// looks into the secret store for a remembered password.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/gate_home.h"
#include "console_application.h"
#include "features/console_key/console_key_dialog.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "gates/login_window.h"
#include "gates/password_setup_window.h"
#include "gates/two_factor_setup_window.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "startup.h"
#include "store/kept_client_password.h"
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
    // What the console key dialog showed of the missing client password as
    // the main window came up; empty when it was not open.
    QString asked;
    // Typed into that dialog before the main window is closed; empty: none.
    QString type_into_dialog;
    QString dialog_status;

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
                if (auto* dialog = admin->findChild<bc::ui::ConsoleKeyDialog*>();
                    dialog && dialog->isVisible() && dialog->notice_label()->isVisible()) {
                    asked = dialog->notice_label()->text();
                    if (!type_into_dialog.isEmpty()) {
                        QTest::keyClicks(dialog->client_entry(), type_into_dialog);
                        press(dialog->set_button());
                        dialog_status = dialog->status_label()->text();
                        token = admin->workspace().transport()->client_password();
                    }
                }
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
        bc::forget_kept_client_password();
        qunsetenv(bc::CLIENT_PWD_ENV);
    }
    void cleanup() {
        bc::clear_remembered_password();
        bc::forget_kept_client_password();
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

    // The client password typed at the login comes back at a start within
    // the same login session, which shows no login window: an ordinary
    // start, and a restart that was handed none.
    void a_start_within_the_session_restores_the_typed_password_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("ordinary start") << QStringList{QStringLiteral("prog")};
        QTest::newRow("restart without a password")
            << QStringList{QStringLiteral("prog"), QStringLiteral("--skip-auth")};
    }
    void a_start_within_the_session_restores_the_typed_password() {
        QFETCH(QStringList, args);
        if (!keyring_works()) QSKIP("no secret store here");
        GateHome home;
        GateHome::add_password();
        GateHome::add_2fa_secret();
        {
            Administrator administrator({});
            bc::app::run_startup(*qApp, {QStringLiteral("prog")});
            QCOMPARE(administrator.seen,
                     (QStringList{QStringLiteral("Brindlecove Login"), kMainWindow}));
            QCOMPARE(administrator.token, kClientPassword);
        }
        ConsoleCapture console;
        Administrator administrator({});
        bc::app::run_startup(*qApp, args);
        QCOMPARE(administrator.seen, QStringList{kMainWindow});
        QCOMPARE(administrator.token, kClientPassword);
        QCOMPARE(administrator.asked, QString());
        const QStringList lines = gate_lines(console);
        QVERIFY2(lines.contains(
                     QStringLiteral("[Auth] Client authentication restored from the keyring")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The password is in no line.
        for (const QString& line : console.lines())
            QVERIFY2(!line.contains(kClientPassword), qPrintable(line));
    }

    // A login that ends without success leaves no password behind for a
    // later session, and a start within a session that has none kept asks
    // for one in the console key dialog, whose answer the agents then get.
    void a_cancelled_login_forgets_and_the_next_start_asks() {
        if (!keyring_works()) QSKIP("no secret store here");
        GateHome home;
        GateHome::add_password();
        GateHome::add_2fa_secret();
        QVERIFY(bc::keep_client_password(QStringLiteral("an-old-session-pw")).ok());
        {
            Administrator administrator(QStringLiteral("Brindlecove Login"));
            bc::app::run_startup(*qApp, {QStringLiteral("prog")});
        }
        QCOMPARE(bc::load_kept_client_password().password, QString());

        GateHome::add_session();
        ConsoleCapture console;
        Administrator administrator({});
        administrator.type_into_dialog = QStringLiteral("typed-in-the-dialog");
        bc::app::run_startup(*qApp, {QStringLiteral("prog")});
        QCOMPARE(administrator.seen, QStringList{kMainWindow});
        const QString why = QStringLiteral("none is kept in the keyring for this login session");
        QVERIFY2(administrator.asked.contains(why), qPrintable(administrator.asked));
        QVERIFY(console.lines().contains(
            QStringLiteral("[Auth] No client password (%1): asking for it in 🔑 Console key")
                .arg(why)));
        QCOMPARE(administrator.token, QStringLiteral("typed-in-the-dialog"));
        QCOMPARE(bc::load_kept_client_password().password, QStringLiteral("typed-in-the-dialog"));
    }

    // Without a keyring (test_gate_order_nostore): the typed password is
    // not kept, and says so; a start within the session asks for it, and
    // the dialog sets it for that console alone.
    void without_a_keyring_the_console_says_so_and_asks() {
        if (keyring_works()) QSKIP("a secret store answers here; test_gate_order_nostore has none");
        GateHome home;
        GateHome::add_password();
        GateHome::add_2fa_secret();
        {
            ConsoleCapture console;
            Administrator administrator({});
            bc::app::run_startup(*qApp, {QStringLiteral("prog")});
            QCOMPARE(administrator.token, kClientPassword);
            const QStringList lines =
                console.starting_with(QStringLiteral("[Auth] Client password not kept: "));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].endsWith(QStringLiteral("; a start within this session asks for "
                                                      "it again")),
                     qPrintable(lines[0]));
        }
        ConsoleCapture console;
        Administrator administrator({});
        administrator.type_into_dialog = QStringLiteral("typed-without-keyring");
        bc::app::run_startup(*qApp, {QStringLiteral("prog")});
        QCOMPARE(administrator.seen, QStringList{kMainWindow});
        QVERIFY2(administrator.asked.contains(QStringLiteral("(the credential store ")),
                 qPrintable(administrator.asked));
        QVERIFY(
            console.contains(QStringLiteral("[Auth] No client password (the credential store ")));
        QCOMPARE(administrator.token, QStringLiteral("typed-without-keyring"));
        QVERIFY2(administrator.dialog_status.startsWith(
                     QStringLiteral("Set for this console until it ends, not kept: ")),
                 qPrintable(administrator.dialog_status));
        for (const QString& line : console.lines())
            QVERIFY2(!line.contains(QStringLiteral("typed-without-keyring")), qPrintable(line));
    }

  private:
    // Whether a secret store answers in this run.
    static bool keyring_works() {
        const bool works = bc::keep_client_password(QStringLiteral("probe")).ok();
        bc::forget_kept_client_password();
        return works;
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
