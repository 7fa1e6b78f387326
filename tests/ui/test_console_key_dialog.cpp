// 🔑 Console key: the sidebar's button opens the dialog, and a client
// password set there reaches every agent request, also of clients made
// before, and the keyring for the login session. Run under
// tests/fixtures/with-keyring.sh (a private secret store).

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "console_application.h"
#include "features/console_key/console_key_dialog.h"
#include "features/console_key/console_key_tool.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "store/kept_client_password.h"
#include "theme.h"

using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::ui::ConsoleKeyDialog;
using bc::ui::ConsoleKeyTool;

namespace {

const QString kOldPassword = QStringLiteral("old-client-pw");

// The "X-Auth-Token" of the agent's latest ping; "(none)" without one.
std::string latest_token(const FakeAgent& agent) {
    const auto pings = agent.requests("/api/ping");
    if (pings.empty() || !pings.back().has_header("X-Auth-Token")) return "(none)";
    return pings.back().header("X-Auth-Token");
}

ConsoleKeyDialog* click_console_key(bc::ui::BrindlecoveAdmin& window) {
    QPushButton* button = window.workspace().command_button(bc::ui::Command::ConsoleKey);
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return bc::test::feature<ConsoleKeyTool>(window).dialog();
}

}  // namespace

class TestConsoleKeyDialog : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { bc::forget_kept_client_password(); }
    void cleanup() { bc::forget_kept_client_password(); }

    void the_sidebar_button_opens_one_dialog() {
        auto window = bc::test::make_window();
        ConsoleKeyDialog* dialog = click_console_key(*window);
        QVERIFY(dialog);
        QCOMPARE(window->workspace().command_button(bc::ui::Command::ConsoleKey)->text(),
                 QStringLiteral("🔑 Console key"));
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("🔑 Console key"));
        QVERIFY(dialog->client_state_label()->text().startsWith(
            QStringLiteral("No client password is set")));
        QVERIFY(!dialog->notice_label()->isVisible());
        // A second click brings the same dialog forward.
        QCOMPARE(click_console_key(*window), dialog);
        QCOMPARE(window->findChildren<ConsoleKeyDialog*>().size(), 1);
    }

    void a_set_password_reaches_the_agents_and_the_keyring_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("by_return");
        QTest::addColumn<QString>("expected");  // the transport's afterwards
        QTest::addColumn<QString>("status");
        const QString set =
            QStringLiteral("✓ Set, and kept in the keyring for this login session.");
        QTest::newRow("Set") << "new-client-pw 42" << false << "new-client-pw 42" << set;
        QTest::newRow("Return") << "new-client-pw 43" << true << "new-client-pw 43" << set;
        QTest::newRow("empty") << "" << false << kOldPassword << "Client password is required";
    }
    void a_set_password_reaches_the_agents_and_the_keyring() {
        QFETCH(QString, typed);
        QFETCH(bool, by_return);
        QFETCH(QString, expected);
        QFETCH(QString, status);
        FakeAgent agent("127.0.0.2");
        auto window = bc::test::make_window(bc::test::quiet_window(), true,
                                            bc::test::transport(kOldPassword));
        const bc::ClientPtr client = bc::test::connection(*window, agent.qhost(), agent.port());
        QVERIFY(client->ping());
        QCOMPARE(latest_token(agent), kOldPassword.toStdString());

        ConsoleCapture console;
        ConsoleKeyDialog* dialog = click_console_key(*window);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->client_entry(), typed);
        if (by_return)
            QTest::keyClick(dialog->client_entry(), Qt::Key_Return);
        else
            QTest::mouseClick(dialog->set_button(), Qt::LeftButton);

        QCOMPARE(dialog->status_label()->text(), status);
        // What a restart hands over, and what the client made before sends.
        QCOMPARE(window->workspace().transport()->client_password(), expected);
        QVERIFY(client->ping());
        QCOMPARE(latest_token(agent), expected.toStdString());
        const bool changed = expected != kOldPassword;
        QCOMPARE(bc::load_kept_client_password().password, changed ? expected : QString());
        QCOMPARE(dialog->client_entry()->text(), changed ? QString() : typed);
        QCOMPARE(console.lines(),
                 changed ? QStringList{QStringLiteral("[Auth] Client authentication configured")}
                         : QStringList{});
        if (changed) {
            QVERIFY(dialog->client_state_label()->text().startsWith(
                QStringLiteral("A client password is set")));
        }
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestConsoleKeyDialog test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_console_key_dialog.moc"
