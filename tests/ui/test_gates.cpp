// The access-gate windows built for real on the offscreen platform: the
// password set-up, the 2FA enrolment and the login, against real files in a
// throw-away home folder and a real secret store (run under
// tests/fixtures/with-keyring.sh).

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "app/gate_home.h"
#include "auth/admin_password.h"
#include "auth/qr_code.h"
#include "auth/totp.h"
#include "console_application.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "gates/login_window.h"
#include "gates/password_setup_window.h"
#include "gates/two_factor_setup_window.h"
#include "store/remembered_password.h"
#include "store/session_manager.h"
#include "store/two_fa_store.h"
#include "theme.h"
#include "util/settings.h"

using bc::test::ConsoleCapture;
using bc::test::GateHome;
using bc::test::kAdminPassword;
using bc::ui::LoginWindow;
using bc::ui::PasswordSetupWindow;
using bc::ui::TwoFactorSetupWindow;

namespace {

const QString kClientPassword = QStringLiteral("client-pw");

// A wall clock the test moves by hand; starts in the middle of a 30 s step.
struct TestClock {
    std::shared_ptr<double> time = std::make_shared<double>(1'700'000'025.0);
    bc::Clock clock() const {
        return [t = time] { return *t; };
    }
    double now() const { return *time; }
};

// Types the text as keys; text beyond ASCII, which key events cannot
// carry here, goes in as one input.
void type_into(QLineEdit* entry, const QString& text) {
    entry->clear();
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
    if (ascii) {
        QTest::keyClicks(entry, text);
    } else {
        entry->insert(text);
    }
}

void press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

void show_and_activate(QWidget* window) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Runs `act` on the gate window once it is the active modal window of the
// event loop that `run` starts; returns what `run` returned.
template <typename Window, typename Run>
auto while_modal(const std::function<void(Window*)>& act, Run run) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, weak = std::weak_ptr(poll)] {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget())) {
            act(window);
            return;
        }
        if (auto self = weak.lock()) QTimer::singleShot(10, *self);
    };
    QTimer::singleShot(0, *poll);
    return run();
}

bool centred(const QWidget* window) {
    const QPoint screen = window->screen()->availableGeometry().center();
    // Up to the window frame, which is not known before the window is shown.
    const int slack = std::max({window->frameGeometry().width() - window->width(),
                                window->frameGeometry().height() - window->height(), 1});
    const QPoint offset = screen - window->geometry().center();
    return std::abs(offset.x()) <= slack && std::abs(offset.y()) <= slack;
}

QColor text_colour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Whether any captured console line holds one of the secrets (those of six
// characters or more, which cannot turn up by chance).
bool printed_any(const ConsoleCapture& console, const QStringList& secrets) {
    for (const QString& line : console.lines())
        for (const QString& secret : secrets)
            if (secret.trimmed().size() >= 6 && line.contains(secret.trimmed())) return true;
    return false;
}

QStringList label_texts(const QWidget* window) {
    QStringList out;
    for (const QLabel* label : window->findChildren<QLabel*>()) out << label->text();
    return out;
}

// A six-digit code that is valid at none of the steps around the time.
QString wrong_code(const QString& secret, double unix_time) {
    QString code = bc::test::code_at(secret, unix_time);
    for (;;) {
        code = QStringLiteral("%1").arg((code.toInt() + 1) % 1'000'000, 6, 10, QLatin1Char('0'));
        if (!bc::totp_verify(secret, code, static_cast<std::int64_t>(unix_time))) return code;
    }
}

// One press of "Login" in a table of them.
struct LoginStep {
    double at = 0;                // seconds after the start of the row
    QString admin, client, code;  // typed; code "{right}" / "{wrong}" stand for codes
    QString status;               // shown afterwards; empty: the login succeeds
    int failed = 0;               // failed-attempt count afterwards
    QString admin_after;          // admin entry afterwards
    QString code_after;           // 2FA entry afterwards; equal to `code`: what was typed
};
using LoginSteps = QList<LoginStep>;

}  // namespace

Q_DECLARE_METATYPE(LoginStep)

class TestGates : public QObject {
    Q_OBJECT
  private:
    std::unique_ptr<GateHome> home_;
    static bool has_secret_store() {
        return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    }

  private Q_SLOTS:
    void initTestCase() {
        if (!has_secret_store())
            QSKIP("needs a session bus with a secret store: run through with-keyring.sh");
    }
    void init() {
        home_ = std::make_unique<GateHome>();
        bc::clear_remembered_password();  // the store outlives each test's home folder
    }
    void cleanup() {
        bc::clear_remembered_password();
        home_.reset();
    }

    // --- Password set-up -------------------------------------------------

    void setup_rules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stored");  // the password whose hash is stored, or none
        const QString too_short = QStringLiteral("Password must be at least 4 characters");
        const QString too_long = QStringLiteral("Password must be at most 72 bytes");
        QTest::newRow("empty") << ""
                               << ""
                               << "Password cannot be empty"
                               << "";
        QTest::newRow("only spaces") << "   "
                                     << "   "
                                     << "Password cannot be empty"
                                     << "";
        QTest::newRow("three letters") << "abc"
                                       << "abc" << too_short << "";
        QTest::newRow("two different two-letter texts") << "ab"
                                                        << "cd" << too_short << "";
        QTest::newRow("mismatch") << "abcd"
                                  << "abce"
                                  << "Passwords do not match"
                                  << "";
        QTest::newRow("73 bytes") << QString(73, QLatin1Char('p')) << QString(73, QLatin1Char('p'))
                                  << too_long << "";
        QTest::newRow("25 euro signs, 75 bytes")
            << QString(25, QChar(0x20AC)) << QString(25, QChar(0x20AC)) << too_long << "";
        QTest::newRow("four letters in spaces") << "  abcd "
                                                << " abcd  "
                                                << ""
                                                << "abcd";
        QTest::newRow("72 bytes") << QString(72, QLatin1Char('p')) << QString(72, QLatin1Char('p'))
                                  << "" << QString(72, QLatin1Char('p'));
    }
    void setup_rules() {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, status);
        QFETCH(QString, stored);
        ConsoleCapture console;
        PasswordSetupWindow window;
        show_and_activate(&window);
        type_into(window.password_entry(), password);
        type_into(window.confirm_entry(), confirm);
        press(window.set_button());

        QCOMPARE(window.status_label()->text(), status);
        QCOMPARE(window.succeeded(), !stored.isEmpty());
        QCOMPARE(window.isVisible(), stored.isEmpty());
        QCOMPARE(bc::password_hash_exists(), !stored.isEmpty());
        if (!stored.isEmpty()) {
            QVERIFY(bc::verify_admin_password(stored));
            if (stored != password) QVERIFY(!bc::verify_admin_password(password));
            QCOMPARE(console.lines(),
                     QStringList{QStringLiteral("[Auth] Admin password configured successfully")});
        }
        QVERIFY(!printed_any(console, {password, confirm}));
    }

    void setup_window_layout_and_masks() {
        PasswordSetupWindow window;
        show_and_activate(&window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Admin Password Setup"));
        QCOMPARE(window.size(), QSize(420, 420));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        for (const char* text : {"Set Admin Password", "Create a password for the admin panel.",
                                 "Password:", "Confirm Password:"})
            QVERIFY2(label_texts(&window).contains(QString::fromUtf8(text)), text);
        QCOMPARE(window.set_button()->text(), QStringLiteral("Set Password"));
        QCOMPARE(window.cancel_button()->text(), QStringLiteral("Cancel"));
        QCOMPARE(window.set_button()->width(), window.cancel_button()->width());
        QCOMPARE(window.set_button()->height(), 38);
        QCOMPARE(window.set_button()->font().pixelSize(), 13);
        QVERIFY(window.set_button()->font().bold());
        QVERIFY(!window.cancel_button()->font().bold());
        QVERIFY(window.set_button()->font().families().contains(QStringLiteral("Segoe UI")));
        QCOMPARE(text_colour(window.status_label()), bc::ui::color(QStringLiteral("danger")));
        type_into(window.password_entry(), QStringLiteral("ab cd"));
        QCOMPARE(window.password_entry()->displayText(), QStringLiteral("*****"));
    }

    // Return in the Password entry moves on; Return in Confirm sets.
    void setup_return_moves_focus_then_sets() {
        PasswordSetupWindow window;
        show_and_activate(&window);
        QCOMPARE(QApplication::focusWidget(), window.password_entry());
        QTest::keyClicks(window.password_entry(), QStringLiteral("good-pass"));
        QTest::keyClick(window.password_entry(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), window.confirm_entry());
        QVERIFY(!bc::password_hash_exists());

        QTest::keyClicks(window.confirm_entry(), QStringLiteral("other-pass"));
        QTest::keyClick(window.confirm_entry(), Qt::Key_Return);
        QCOMPARE(window.status_label()->text(), QStringLiteral("Passwords do not match"));
        type_into(window.confirm_entry(), QStringLiteral("good-pass"));
        QTest::keyClick(window.confirm_entry(), Qt::Key_Return);
        QVERIFY(window.succeeded());
        QVERIFY(bc::verify_admin_password(QStringLiteral("good-pass")));
    }

    // A hash that cannot be written is shown; the window stays for a retry.
    void setup_write_failure_keeps_the_window_open() {
        GateHome::block(bc::PASSWORD_HASH_FILE);
        PasswordSetupWindow window;
        show_and_activate(&window);
        type_into(window.password_entry(), QStringLiteral("good-pass"));
        type_into(window.confirm_entry(), QStringLiteral("good-pass"));
        press(window.set_button());
        QVERIFY2(window.status_label()->text().startsWith(QStringLiteral("Error: ")),
                 qPrintable(window.status_label()->text()));
        QVERIFY(window.isVisible());
        QVERIFY(!window.succeeded());

        GateHome::unblock(bc::PASSWORD_HASH_FILE);
        press(window.set_button());
        QVERIFY(window.succeeded());
        QVERIFY(bc::verify_admin_password(QStringLiteral("good-pass")));
    }

    void setup_admin_password_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("result");
        QTest::newRow("set") << "set" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("escape") << "escape" << false;
    }
    void setup_admin_password() {
        QFETCH(QString, action);
        QFETCH(bool, result);
        bool was_centred = false;
        const bool set = while_modal<PasswordSetupWindow>(
            [&](PasswordSetupWindow* window) {
                was_centred = centred(window);
                if (action == QLatin1String("set")) {
                    QTest::keyClicks(window->password_entry(), QStringLiteral("good-pass"));
                    QTest::keyClicks(window->confirm_entry(), QStringLiteral("good-pass"));
                    press(window->set_button());
                } else if (action == QLatin1String("cancel")) {
                    press(window->cancel_button());
                } else if (action == QLatin1String("close")) {
                    window->close();
                } else {
                    QTest::keyClick(window, Qt::Key_Escape);
                }
            },
            [] { return bc::ui::setup_admin_password(); });
        QCOMPARE(set, result);
        QCOMPARE(bc::password_hash_exists(), result);
        QVERIFY(was_centred);
    }

    // --- Two-factor enrolment --------------------------------------------

    void enrol_code_checks_data() {
        QTest::addColumn<QString>("typed");  // "{code}" stands for the code of the step
        QTest::addColumn<int>("step");       // relative to the current one
        QTest::addColumn<QString>("status");
        const QString verified = QStringLiteral("✓ Verified! Starting admin panel...");
        const QString invalid = QStringLiteral("✗ Invalid code. Please try again.");
        const QString six = QStringLiteral("Please enter a 6-digit code");
        QTest::newRow("five characters") << "12345" << 0 << six;
        QTest::newRow("seven characters") << "1234567" << 0 << six;
        QTest::newRow("empty") << "" << 0 << six;
        QTest::newRow("only spaces") << "      " << 0 << six;
        QTest::newRow("six letters") << "abcdef" << 0 << invalid;
        QTest::newRow("current step, spaces around") << "  {code} " << 0 << verified;
        QTest::newRow("previous step") << "{code}" << -1 << verified;
        QTest::newRow("next step") << "{code}" << 1 << verified;
        QTest::newRow("two steps back") << "{code}" << -2 << invalid;
        QTest::newRow("two steps ahead") << "{code}" << 2 << invalid;
    }
    void enrol_code_checks() {
        QFETCH(QString, typed);
        QFETCH(int, step);
        QFETCH(QString, status);
        const bool accepted = status.startsWith(QStringLiteral("✓"));
        const TestClock clock;
        ConsoleCapture console;
        TwoFactorSetupWindow window(clock.clock());
        show_and_activate(&window);
        const QString secret = window.key_entry()->text();
        const QImage qr = window.qr_label()->pixmap().toImage();
        typed.replace(QStringLiteral("{code}"),
                      bc::test::code_at(secret, clock.now() + step * bc::TOTP_STEP_SECONDS));
        QTest::keyClicks(window.code_entry(), typed);
        press(window.verify_button());

        QCOMPARE(window.status_label()->text(), status);
        QCOMPARE(text_colour(window.status_label()),
                 bc::ui::color(accepted ? QStringLiteral("success") : QStringLiteral("danger")));
        QCOMPARE(window.succeeded(), accepted);
        QCOMPARE(bc::two_fa_secret_exists(), accepted);
        if (accepted) {
            QCOMPARE(bc::load_2fa_secret(), secret);
            QVERIFY(window.isVisible());  // closes a second later
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
            QVERIFY(console.lines().contains(QStringLiteral("[2FA] Secret saved securely")));
        } else {
            QCOMPARE(window.code_entry()->text(),
                     status.startsWith(QStringLiteral("✗")) ? QString() : typed);
            QCOMPARE(window.key_entry()->text(), secret);
            QCOMPARE(window.qr_label()->pixmap().toImage(), qr);
            QVERIFY(window.isVisible());
        }
        QVERIFY(!printed_any(console, {secret, typed}));
    }

    // The QR image is the key URI of the secret shown for manual entry.
    void enrol_shows_the_secret() {
        TwoFactorSetupWindow window;
        show_and_activate(&window);
        QCOMPARE(window.windowTitle(), QStringLiteral("2FA Setup Required"));
        QCOMPARE(window.size(), QSize(500, 700));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        const QString secret = window.key_entry()->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z2-7]{32}$")).match(secret).hasMatch(),
                 qPrintable(secret));
        QVERIFY(window.key_entry()->isReadOnly());
        QVERIFY(window.key_entry()->alignment().testFlag(Qt::AlignHCenter));
        QCOMPARE(window.key_entry()->width(), 400);
        const bc::Result<QByteArray> png = bc::qr_png(bc::totp_key_uri(secret));
        QVERIFY(png.ok());
        QCOMPARE(window.qr_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(png.value(), "PNG").convertToFormat(QImage::Format_RGB32));
        QCOMPARE(window.code_entry()->placeholderText(), QStringLiteral("000000"));
        QCOMPARE(window.code_entry()->size(), QSize(200, 40));
        QCOMPARE(QApplication::focusWidget(), window.code_entry());
        for (const char* text : {"🔐 Two-Factor Authentication Setup", "Manual Entry Key:",
                                 "Enter the 6-digit code from your app to verify:"})
            QVERIFY2(label_texts(&window).contains(QString::fromUtf8(text)), text);
        QVERIFY(window.status_label()->text().isEmpty());

        TwoFactorSetupWindow another;
        QVERIFY(another.key_entry()->text() != secret);
    }

    // Return in the code entry verifies.
    void enrol_return_verifies() {
        const TestClock clock;
        TwoFactorSetupWindow window(clock.clock());
        show_and_activate(&window);
        QTest::keyClicks(window.code_entry(),
                         bc::test::code_at(window.key_entry()->text(), clock.now()));
        QTest::keyClick(window.code_entry(), Qt::Key_Return);
        QVERIFY(window.succeeded());
        QVERIFY(bc::two_fa_secret_exists());
    }

    // A secret file that cannot be written leaves the window open, unverified.
    void enrol_save_failure_keeps_the_window_open() {
        const TestClock clock;
        ConsoleCapture console;
        GateHome::block(bc::TWO_FA_SECRET_FILE);
        TwoFactorSetupWindow window(clock.clock());
        show_and_activate(&window);
        const QString code = bc::test::code_at(window.key_entry()->text(), clock.now());
        QTest::keyClicks(window.code_entry(), code);
        press(window.verify_button());
        QVERIFY(!window.succeeded());
        QVERIFY(window.isVisible());
        QVERIFY(console.contains(QStringLiteral("[2FA] Error saving secret: ")));
        QVERIFY(window.status_label()->text() !=
                QStringLiteral("✓ Verified! Starting admin panel..."));

        GateHome::unblock(bc::TWO_FA_SECRET_FILE);
        press(window.verify_button());
        QVERIFY(window.succeeded());
        QCOMPARE(bc::load_2fa_secret(), window.key_entry()->text());
    }

    void setup_2fa_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("result");
        QTest::newRow("verify") << "verify" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("escape") << "escape" << false;
    }
    void setup_2fa() {
        QFETCH(QString, action);
        QFETCH(bool, result);
        const bool enrolled = while_modal<TwoFactorSetupWindow>(
            [&](TwoFactorSetupWindow* window) {
                if (action == QLatin1String("verify")) {
                    QTest::keyClicks(
                        window->code_entry(),
                        bc::test::code_at(window->key_entry()->text(), bc::system_time()));
                    press(window->verify_button());
                } else if (action == QLatin1String("cancel")) {
                    press(window->cancel_button());
                } else if (action == QLatin1String("close")) {
                    window->close();
                } else {
                    QTest::keyClick(window, Qt::Key_Escape);
                }
            },
            [] { return bc::ui::setup_2fa(); });
        QCOMPARE(enrolled, result);
        QCOMPARE(bc::two_fa_secret_exists(), result);
        // Nothing at all is written by a cancelled enrolment.
        if (!result)
            QCOMPARE(QDir(bc::config_dir())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
    }

    // --- Login -----------------------------------------------------------

    void login_sequence_data() {
        QTest::addColumn<bool>("two_factor");
        QTest::addColumn<LoginSteps>("steps");
        QTest::addColumn<bool>("authenticated");
        const QString right = kAdminPassword;
        const QString wrong = QStringLiteral("wrong-pass");
        const QString c = kClientPassword;
        const QString locked = QStringLiteral("Too many failed attempts. Locked for 60s");

        QTest::newRow("three wrong passwords lock, then every failure")
            << false
            << LoginSteps{
                   {0, wrong, c, {}, "Invalid password. 2 attempts remaining", 1, "", {}},
                   {1, wrong, c, {}, "Invalid password. 1 attempts remaining", 2, "", {}},
                   {2, wrong, c, {}, locked, 3, "", {}},
                   {2.5, right, c, {}, "Locked out. Try again in 59s", 3, right, {}},
                   {61.9, right, c, {}, "Locked out. Try again in 0s", 3, right, {}},
                   {62.1, wrong, c, {}, locked, 4, "", {}},
                   {63, right, c, {}, "Locked out. Try again in 59s", 4, right, {}},
               }
            << false;
        QTest::newRow("empty fields never count")
            << false
            << LoginSteps{
                   {0, "", c, {}, "Admin password is required", 0, "", {}},
                   {0, wrong, "", {}, "Client password is required", 0, wrong, {}},
                   {0, "", "", {}, "Admin password is required", 0, "", {}},
                   {0, wrong, c, {}, "Invalid password. 2 attempts remaining", 1, "", {}},
                   {0, right, c, {}, "", 1, right, {}},
               }
            << true;
        QTest::newRow("a password with spaces is taken as typed")
            << false
            << LoginSteps{
                   {0, " " + right, c, {}, "Invalid password. 2 attempts remaining", 1, "", {}},
                   {0, right, " " + c + " ", {}, "", 1, right, {}},
               }
            << true;
        QTest::newRow("2FA codes count towards the same three")
            << true
            << LoginSteps{
                   {0, right, c, "{wrong}", "Invalid 2FA code. 2 attempts remaining", 1, right, ""},
                   {0, wrong, c, "12", "Invalid password. 1 attempts remaining", 2, "", "12"},
                   {0, right, c, "", "2FA code is required", 2, right, ""},
                   {0, right, c, "   ", "2FA code is required", 2, right, "   "},
                   {0, right, c, "{wrong}", locked, 3, right, ""},
                   {30, right, c, "{right}", "Locked out. Try again in 30s", 3, right, "{right}"},
                   {61, right, c, "{wrong}", locked, 4, right, ""},
               }
            << false;
        QTest::newRow("2FA: a right code after failures logs in")
            << true
            << LoginSteps{
                   {0, right, c, "{wrong}", "Invalid 2FA code. 2 attempts remaining", 1, right, ""},
                   {0, right, c, "  {right} ", "", 1, right, "  {right} "},
               }
            << true;
    }
    void login_sequence() {
        QFETCH(bool, two_factor);
        QFETCH(LoginSteps, steps);
        QFETCH(bool, authenticated);
        GateHome::add_password();
        const QString secret = two_factor ? GateHome::add_2fa_secret() : QString();
        const TestClock clock;
        const double start = clock.now();
        ConsoleCapture console;
        LoginWindow window(clock.clock());
        show_and_activate(&window);
        QCOMPARE(window.two_factor_required(), two_factor);
        QStringList typed_secrets{secret};

        for (const LoginStep& step : steps) {
            *clock.time = start + step.at;
            const auto fill = [&](QString text) {
                text.replace(QStringLiteral("{right}"), bc::test::code_at(secret, clock.now()));
                text.replace(QStringLiteral("{wrong}"), wrong_code(secret, clock.now()));
                return text;
            };
            type_into(window.admin_entry(), step.admin);
            type_into(window.client_entry(), step.client);
            QString code;
            if (window.code_entry()) type_into(window.code_entry(), code = fill(step.code));
            typed_secrets << step.admin << step.client << code;
            press(window.login_button());

            const QString where = QStringLiteral("step at %1 s").arg(step.at);
            if (step.status.isEmpty()) {
                QVERIFY2(window.result_pair().authenticated, qPrintable(where));
                continue;
            }
            QVERIFY2(window.status_label()->text() == step.status,
                     qPrintable(where + QStringLiteral(": ") + window.status_label()->text()));
            QVERIFY2(!window.result_pair().authenticated, qPrintable(where));
            QVERIFY2(window.attempts().failed_attempts() == step.failed, qPrintable(where));
            QVERIFY2(window.admin_entry()->text() == step.admin_after, qPrintable(where));
            if (window.code_entry()) {
                const QString expected = step.code_after == step.code ? code : step.code_after;
                QVERIFY2(window.code_entry()->text() == expected, qPrintable(where));
            }
        }
        QCOMPARE(window.result_pair().authenticated, authenticated);
        QCOMPARE(window.isVisible(), !authenticated);
        QCOMPARE(window.result_pair().client_password,
                 authenticated ? steps.last().client : QString());
        QCOMPARE(QFileInfo::exists(GateHome::file(bc::SESSION_FILE)), authenticated);
        QVERIFY(!printed_any(console, typed_secrets));
    }

    void login_layout_data() {
        QTest::addColumn<bool>("two_factor");
        QTest::newRow("without 2FA") << false;
        QTest::newRow("with 2FA") << true;
    }
    void login_layout() {
        QFETCH(bool, two_factor);
        GateHome::add_password();
        if (two_factor) GateHome::add_2fa_secret();
        LoginWindow window;
        show_and_activate(&window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Brindlecove Login"));
        QCOMPARE(window.size(), QSize(420, 450));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(label_texts(&window).contains(QStringLiteral("🔐 Brindlecove Login")));
        QVERIFY(label_texts(&window).contains(QStringLiteral("Admin Password:")));
        QVERIFY(label_texts(&window).contains(QStringLiteral("Client Password:")));
        QCOMPARE(label_texts(&window).contains(QStringLiteral("2FA Code (6 digits):")), two_factor);
        QCOMPARE(window.code_entry() != nullptr, two_factor);
        QCOMPARE(window.findChildren<QLineEdit*>().size(), two_factor ? 3 : 2);
        if (two_factor) {
            QCOMPARE(window.code_entry()->placeholderText(), QStringLiteral("000000"));
            QCOMPARE(window.code_entry()->echoMode(), QLineEdit::Normal);
        }
        QCOMPARE(window.admin_entry()->size(), QSize(350, 40));
        QCOMPARE(window.remember_box()->text(), QStringLiteral("Remember admin password"));
        QVERIFY(!window.remember_box()->isChecked());
        QCOMPARE(window.login_button()->size(), QSize(160, 40));
        QCOMPARE(window.login_button()->font().pixelSize(), 14);
        QVERIFY(window.login_button()->font().bold());
        QVERIFY(!window.cancel_button()->font().bold());
        QCOMPARE(window.cancel_button()->size(), QSize(160, 40));
        QCOMPARE(text_colour(window.status_label()), bc::ui::color(QStringLiteral("danger")));
        QCOMPARE(QApplication::focusWidget(), window.admin_entry());
        QTest::keyClicks(window.admin_entry(), QStringLiteral("abc"));
        QTest::keyClicks(window.client_entry(), QStringLiteral("de"));
        QCOMPARE(window.admin_entry()->displayText(), QStringLiteral("•••"));
        QCOMPARE(window.client_entry()->displayText(), QStringLiteral("••"));
    }

    // Return moves along the entries and logs in from the last one.
    void login_by_return_data() {
        QTest::addColumn<bool>("two_factor");
        QTest::newRow("without 2FA: Return in the client entry logs in") << false;
        QTest::newRow("with 2FA: Return in the code entry logs in") << true;
    }
    void login_by_return() {
        QFETCH(bool, two_factor);
        GateHome::add_password();
        const QString secret = two_factor ? GateHome::add_2fa_secret() : QString();
        const TestClock clock;
        ConsoleCapture console;
        LoginWindow window(clock.clock());
        show_and_activate(&window);
        QTest::keyClicks(window.admin_entry(), kAdminPassword);
        QTest::keyClick(window.admin_entry(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), window.client_entry());
        QVERIFY(window.status_label()->text().isEmpty());
        QTest::keyClicks(window.client_entry(), kClientPassword);
        QTest::keyClick(window.client_entry(), Qt::Key_Return);
        if (two_factor) {
            QCOMPARE(QApplication::focusWidget(), window.code_entry());
            QVERIFY(!window.result_pair().authenticated);
            QTest::keyClicks(window.code_entry(), bc::test::code_at(secret, clock.now()));
            QTest::keyClick(window.code_entry(), Qt::Key_Return);
        }
        QVERIFY(window.result_pair().authenticated);
        QCOMPARE(window.result_pair().client_password, kClientPassword);
        QVERIFY(!window.isVisible());

        // The session is in place and the client password handed back.
        QCOMPARE(window.result_pair().client_password, kClientPassword);
        QVERIFY(console.contains(QStringLiteral("[Session] Created session, expires at ")));
        bc::SessionManager later;
        QVERIFY(!later.load_session().isEmpty());
        QVERIFY(later.is_valid());
    }

    // A session that cannot be written does not complete the login.
    void login_session_failure_keeps_the_window_open() {
        GateHome::add_password();
        bc::save_remembered_password(QStringLiteral("kept"));
        GateHome::block(bc::SESSION_FILE);
        ConsoleCapture console;
        LoginWindow window;
        show_and_activate(&window);
        QVERIFY(window.remember_box()->isChecked());
        window.remember_box()->setChecked(false);  // a success would forget "kept"
        type_into(window.admin_entry(), kAdminPassword);
        type_into(window.client_entry(), kClientPassword);
        press(window.login_button());

        QVERIFY(window.isVisible());
        QVERIFY(!window.result_pair().authenticated);
        QCOMPARE(window.result_pair().client_password, QString());
        QCOMPARE(bc::load_remembered_password(), QStringLiteral("kept"));
        QCOMPARE(window.attempts().failed_attempts(), 0);
        QVERIFY(console.contains(QStringLiteral("[Session] Error creating session: ")));

        GateHome::unblock(bc::SESSION_FILE);
        press(window.login_button());
        QVERIFY(window.result_pair().authenticated);
        QCOMPARE(window.result_pair().client_password, kClientPassword);
        QCOMPARE(bc::load_remembered_password(), QString());
    }

    void remembered_password_data() {
        QTest::addColumn<QString>("source");  // "", "store", "file"
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("filled");      // the admin entry at opening
        QTest::addColumn<bool>("keep_checked");   // the box at login: as opened, or unchecked
        QTest::addColumn<QString>("afterwards");  // remembered after the login
        const QString right = kAdminPassword;
        QTest::newRow("nothing remembered") << ""
                                            << ""
                                            << "" << true << "";
        QTest::newRow("store, still right") << "store" << right << right << true << right;
        QTest::newRow("store, no longer right") << "store"
                                                << "old-pass"
                                                << "" << true << right;
        QTest::newRow("older file only") << "file" << right << right << true << right;
        QTest::newRow("older file, box unchecked") << "file" << right << right << false << "";
        QTest::newRow("store, box unchecked") << "store" << right << right << false << "";
    }
    void remembered_password() {
        QFETCH(QString, source);
        QFETCH(QString, remembered);
        QFETCH(QString, filled);
        QFETCH(bool, keep_checked);
        QFETCH(QString, afterwards);
        GateHome::add_password();
        if (source == QLatin1String("store")) bc::save_remembered_password(remembered);
        if (source == QLatin1String("file")) {
            QFile file(GateHome::file(bc::REMEMBERED_PWD_FILE));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(remembered.toUtf8().toBase64());
        }
        ConsoleCapture console;
        LoginWindow window;
        show_and_activate(&window);
        QCOMPARE(window.admin_entry()->text(), filled);
        QCOMPARE(window.remember_box()->isChecked(), !source.isEmpty());
        QCOMPARE(QApplication::focusWidget(),
                 source.isEmpty() ? window.admin_entry() : window.client_entry());

        if (!keep_checked) window.remember_box()->setChecked(false);
        if (filled.isEmpty()) type_into(window.admin_entry(), kAdminPassword);
        type_into(window.client_entry(), kClientPassword);
        press(window.login_button());
        QVERIFY(window.result_pair().authenticated);
        QVERIFY(!GateHome::has(bc::REMEMBERED_PWD_FILE));
        QCOMPARE(bc::load_remembered_password(), afterwards);
        QVERIFY(!printed_any(console, {kAdminPassword, kClientPassword, remembered}));
    }

    void show_login_dialog_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("authenticated");
        QTest::newRow("login") << "login" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("escape") << "escape" << false;
    }
    void show_login_dialog() {
        QFETCH(QString, action);
        QFETCH(bool, authenticated);
        GateHome::add_password();
        bool was_centred = false;
        const bc::ui::LoginResult result = while_modal<LoginWindow>(
            [&](LoginWindow* window) {
                was_centred = centred(window);
                QTest::keyClicks(window->admin_entry(), kAdminPassword);
                QTest::keyClicks(window->client_entry(), kClientPassword);
                if (action == QLatin1String("login")) {
                    press(window->login_button());
                } else if (action == QLatin1String("cancel")) {
                    press(window->cancel_button());
                } else if (action == QLatin1String("close")) {
                    window->close();
                } else {
                    QTest::keyClick(window, Qt::Key_Escape);
                }
            },
            [] { return bc::ui::show_login_dialog(); });
        QVERIFY(was_centred);
        QCOMPARE(result.authenticated, authenticated);
        QCOMPARE(result.client_password, authenticated ? kClientPassword : QString());
        QCOMPARE(GateHome::has(bc::SESSION_FILE), authenticated);
    }

    void show_login_dialog_without_a_password_hash() {
        ConsoleCapture console;
        const bc::ui::LoginResult result = bc::ui::show_login_dialog();
        QVERIFY(!result.authenticated);
        QVERIFY(result.client_password.isEmpty());
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral(
                     "[Auth] No admin password configured - this should not happen")});
    }
};

int main(int argc, char** argv) {
    bc::test::use_test_passphrase();
    bc::ui::ConsoleApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    bc::ui::apply_appearance(app);
    TestGates test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_gates.moc"
