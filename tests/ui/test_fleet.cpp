// Fleet commands in a window against fake agents: the scope dialog, the
// three machine commands for all or the selected client, and opening an
// address on every connected client. The fake agents only record what
// they are asked: nothing is ever locked, rebooted or shut down.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "console_application.h"
#include "features/fleet/fleet_commands.h"
#include "features/fleet/scope_dialog.h"
#include "files_test_support.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/transport.h"
#include "theme.h"
#include "util/workers.h"

using bc::ClientPtr;
using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using bc::ui::Command;
using bc::ui::FleetCommands;
using bc::ui::ScopeDialog;

namespace {

struct CommandRow {
    Command command;
    const char* button;
    const char* action;
    const char* path;
};
const CommandRow kRows[] = {
    {Command::Lock, "🔒 Lock", "Lock Screen", "/api/control/lock"},
    {Command::Reboot, "🔄 Reboot", "Reboot", "/api/control/reboot"},
    {Command::Shutdown, "⏻ Shutdown", "Shutdown", "/api/control/shutdown"},
};

ClientPtr client_of(const FakeAgent& agent, bool connected) {
    auto client =
        std::make_shared<bc::ClientConnection>(bc::test::transport(), agent.qhost(), agent.port());
    client->connected = connected;
    client->set_hostname(QString::fromStdString(agent.hostname()));
    return client;
}

ScopeDialog* open_scope_dialog(BrindlecoveAdmin& window) {
    const auto dialogs = window.findChildren<ScopeDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

// Answers the scope dialog with one of its buttons. The click comes from
// a timer of its own, so that a message box it opens (a modal loop of its
// own) is seen by the driver's next poll.
ModalDriver::Action press(QPushButton* (ScopeDialog::*button)() const) {
    return [button](QWidget* modal) {
        if (auto* dialog = qobject_cast<ScopeDialog*>(modal))
            QTimer::singleShot(0, (dialog->*button)(), &QPushButton::click);
    };
}

QString seen(const ModalDriver& driver, int i) {
    if (i >= driver.seen.size()) return {};
    return driver.seen[i].title + QStringLiteral(" / ") + driver.seen[i].text;
}

std::size_t asked(const FakeAgent& agent, const char* path) { return agent.requests(path).size(); }

}  // namespace

class TestFleet : public QObject {
    Q_OBJECT

    std::unique_ptr<BrindlecoveAdmin> window;
    FleetCommands* fleet = nullptr;

    void settle() {
        QVERIFY(bc::wait_for_workers(20000));
        QCoreApplication::processEvents();
    }
    // A fake agent that records a command and answers it.
    static void answer(FakeAgent& agent, const char* path, const Json& reply) {
        agent.reply("POST", path, AgentReply::json(reply));
    }
    QLineEdit* url_entry() const { return window->workspace().url_entry(); }

  private Q_SLOTS:
    void init() {
        window = bc::test::make_window();
        fleet = &bc::test::feature<FleetCommands>(*window);
    }
    void cleanup() {
        settle();
        window.reset();
        BC_VERIFY_LOOPBACK_ONLY();
    }

    void scope_dialog_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < 3; ++i) QTest::newRow(kRows[i].action) << i;
    }
    void scope_dialog() {
        QFETCH(int, row);
        const CommandRow& r = kRows[row];
        window->move(100, 50);
        window->resize(1001, 701);
        QPushButton* button = window->workspace().command_button(r.command);
        QCOMPARE(button->text(), QString::fromUtf8(r.button));
        button->click();
        ScopeDialog* dialog = open_scope_dialog(*window);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), dialog);  // takes all input
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->windowTitle(), QString::fromUtf8(r.action) + QStringLiteral(" Computers"));
        QCOMPARE(dialog->size(), QSize(400, 220));
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        // x = main x + (main width - 400) / 2, y likewise, rounded down.
        const QRect main = window->geometry();
        QCOMPARE(dialog->pos(),
                 QPoint(main.x() + (main.width() - 400) / 2, main.y() + (main.height() - 220) / 2));
        QCOMPARE(main.width() % 2, 1);  // the halves are rounded down
        QStringList labels;
        for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("⚠️ ") + QString::fromUtf8(r.action),
                              QString::fromUtf8(r.action) +
                                  QStringLiteral(" all connected PCs or only the selected one?")}));
        QCOMPARE(dialog->findChildren<QLabel*>()[0]->font().pixelSize(), 18);
        QVERIFY(dialog->findChildren<QLabel*>()[0]->font().bold());
        QCOMPARE(dialog->findChildren<QLabel*>()[1]->font().pixelSize(), 13);
        QCOMPARE(dialog->all_button()->text(), QStringLiteral("🖥️ All PCs"));
        QCOMPARE(dialog->all_button()->width(), 110);
        QCOMPARE(dialog->all_button()->property("tone"), QVariant(QStringLiteral("danger")));
        QCOMPARE(dialog->selected_button()->text(), QStringLiteral("☝️ Selected Only"));
        QCOMPARE(dialog->selected_button()->width(), 130);
        QCOMPARE(dialog->selected_button()->property("tone"), QVariant(QStringLiteral("primary")));
        QCOMPARE(dialog->cancel_button()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog->cancel_button()->width(), 80);
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QPushButton#scopeCancel { background: ") +
            bc::ui::COLORS.value(QStringLiteral("secondary"))));
        // Left to right, in one row.
        QVERIFY(dialog->all_button()->x() < dialog->selected_button()->x());
        QVERIFY(dialog->selected_button()->x() < dialog->cancel_button()->x());
        QCOMPARE(dialog->all_button()->y(), dialog->cancel_button()->y());
        dialog->close();
    }

    // Cancel and the close box send nothing.
    void cancel_sends_nothing() {
        FakeAgent agent("127.0.0.2");
        bc::test::select_client(*window, client_of(agent, true));
        fleet->_lock_client();
        QPointer<ScopeDialog> dialog = open_scope_dialog(*window);
        dialog->cancel_button()->click();
        QTRY_VERIFY(dialog.isNull());
        fleet->_reboot_client();
        dialog = open_scope_dialog(*window);
        dialog->close();  // the window's close box
        QTRY_VERIFY(dialog.isNull());
        settle();
        QCOMPARE(agent.request_count(), 0u);
    }

    // Three connected clients of which one refuses: 2/3. A client whose
    // connected flag is clear is neither asked nor counted.
    void all_pcs_counts_the_connected_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < 3; ++i) QTest::newRow(kRows[i].action) << i;
    }
    void all_pcs_counts_the_connected() {
        QFETCH(int, row);
        const CommandRow& r = kRows[row];
        FakeAgent a("127.0.0.2"), b("127.0.0.3"), refusing("127.0.0.4"), off("127.0.0.5");
        answer(a, r.path, {{"success", true}});
        answer(b, r.path, {{"success", true}});
        answer(refusing, r.path, {{"success", false}, {"error", "Not now"}});
        answer(off, r.path, {{"success", true}});
        bc::ui::Workspace& workspace = window->workspace();
        workspace.add(client_of(a, true));
        workspace.add(client_of(off, false));
        workspace.add(client_of(refusing, true));
        workspace.add(client_of(b, true));

        ModalDriver driver;
        driver.expect(press(&ScopeDialog::all_button));
        window->workspace().command_button(r.command)->click();
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(
            seen(driver, 1),
            QStringLiteral("Done / %1 signal sent to 2/3 PCs").arg(QString::fromUtf8(r.action)));
        for (const FakeAgent* agent : {&a, &b, &refusing}) QCOMPARE(asked(*agent, r.path), 1u);
        QCOMPARE(asked(off, r.path), 0u);
        for (const FakeAgent* agent : {&a, &b, &refusing}) {
            const auto request = agent->requests(r.path)[0];
            QCOMPARE(request.method, std::string("POST"));
            QCOMPARE(request.body, std::string());
        }
    }

    // An unreachable client fails like a refusal and does not stop the run.
    void all_pcs_goes_on_after_a_failure() {
        const int dead_port = bc::test::closed_port("127.0.0.3");
        FakeAgent after("127.0.0.4");
        answer(after, "/api/control/lock", {{"success", true}});
        auto dead = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                           QStringLiteral("127.0.0.3"), dead_port);
        dead->connected = true;
        window->workspace().add(dead);
        window->workspace().add(client_of(after, true));
        ModalDriver driver;
        driver.expect(press(&ScopeDialog::all_button));
        fleet->_lock_client();
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(seen(driver, 1), QStringLiteral("Done / Lock Screen signal sent to 1/2 PCs"));
    }

    void all_pcs_without_connected_clients() {
        FakeAgent off("127.0.0.2");
        window->workspace().add(client_of(off, false));
        ModalDriver driver;
        driver.expect(press(&ScopeDialog::all_button));
        fleet->_shutdown_client();
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(seen(driver, 1), QStringLiteral("Error / No clients connected"));
        settle();
        QCOMPARE(off.request_count(), 0u);
    }

    void selected_only_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("state");  // "none", "disconnected" or a reply
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("sent");
        QTest::newRow("nobody selected") << 0 << "none"
                                         << "Error / No client selected" << 0;
        QTest::newRow("selected client not connected")
            << 0 << "disconnected"
            << "Error / Selected client is not connected" << 0;
        QTest::newRow("lock done") << 0 << R"({"success":true})"
                                   << "Done / Lock Screen signal sent to lab-pc-02" << 1;
        QTest::newRow("refused reboot without a reason") << 1 << R"({"success":false})"
                                                         << "Error / Failed" << 1;
        QTest::newRow("refused shutdown with a reason")
            << 2 << R"({"success":false,"error":"Permission denied"})"
            << "Error / Permission denied" << 1;
        QTest::newRow("shutdown done") << 2 << R"({"success":true})"
                                       << "Done / Shutdown signal sent to lab-pc-02" << 1;
    }
    void selected_only() {
        QFETCH(int, row);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(int, sent);
        const CommandRow& r = kRows[row];
        FakeAgent other("127.0.0.2"), chosen("127.0.0.3");
        chosen.set_hostname("lab-pc-02");
        answer(other, r.path, {{"success", true}});
        window->workspace().add(client_of(other, true));
        if (state != QLatin1String("none")) {
            const bool connected = state != QLatin1String("disconnected");
            if (connected)
                chosen.reply("POST", r.path,
                             AgentReply::text(state.toStdString(), "application/json"));
            bc::test::select_client(*window, client_of(chosen, connected));
        }
        ModalDriver driver;
        driver.expect(press(&ScopeDialog::selected_button));
        window->workspace().command_button(r.command)->click();
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(seen(driver, 1), message);
        settle();
        QCOMPARE(asked(chosen, r.path), std::size_t(sent));
        QCOMPARE(asked(other, r.path), 0u);  // only the selected one
    }

    void selected_only_shows_the_failure_text() {
        const int dead_port = bc::test::closed_port("127.0.0.3");
        auto dead = std::make_shared<bc::ClientConnection>(bc::test::transport(),
                                                           QStringLiteral("127.0.0.3"), dead_port);
        dead->connected = true;
        bc::test::select_client(*window, dead);
        ModalDriver driver;
        driver.expect(press(&ScopeDialog::selected_button));
        fleet->_reboot_client();
        QTRY_COMPARE(driver.seen.size(), 2);
        QVERIFY2(driver.seen[1].title == QStringLiteral("Error") &&
                     driver.seen[1].text.startsWith(QStringLiteral("Connection refused")),
                 qPrintable(seen(driver, 1)));
    }

    void open_url_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("replies");  // one per connected client, in roster order
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("emptied");
        const QString ok = R"({"success":true})";
        const QString no = R"({"success":false})";
        QTest::newRow("only spaces")
            << "   " << QStringList{ok} << "Error / Please enter a URL" << false;
        QTest::newRow("nothing") << "" << QStringList{ok} << "Error / Please enter a URL" << false;
        QTest::newRow("no connected client")
            << "example.org" << QStringList{} << "Error / No clients connected" << false;
        QTest::newRow("two of three")
            << "  https://example.org/quiz  " << QStringList{ok, "<html>", ok}
            << "Success / URL opened on 2/3 clients" << true;
        QTest::newRow("every client fails") << "example.org" << QStringList{no, "[]"}
                                            << "Error / Failed to open URL on any client" << true;
    }
    void open_url() {
        QFETCH(QString, typed);
        QFETCH(QStringList, replies);
        QFETCH(QString, message);
        QFETCH(bool, emptied);
        std::vector<std::unique_ptr<FakeAgent>> agents;
        for (int i = 0; i < replies.size(); ++i) {
            agents.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(2 + i)));
            agents.back()->reply("POST", "/api/control/openurl",
                                 AgentReply::text(replies[i].toStdString(), "application/json"));
            window->workspace().add(client_of(*agents.back(), true));
        }
        // A disconnected client is not asked; the selection does not matter.
        FakeAgent off("127.0.0.20");
        bc::test::select_client(*window, client_of(off, false));

        url_entry()->setText(typed);
        ModalDriver driver;
        QString entry_while_shown = QStringLiteral("unset");
        driver.expect([&](QWidget* modal) {
            entry_while_shown = url_entry()->text();
            qobject_cast<QDialog*>(modal)->reject();
        });
        window->workspace().command_button(Command::OpenLink)->click();
        QTRY_COMPARE(driver.seen.size(), 1);
        QCOMPARE(seen(driver, 0), message);
        QCOMPARE(entry_while_shown, emptied ? QString() : typed);
        QCOMPARE(url_entry()->text(), emptied ? QString() : typed);
        settle();
        const bool sent = message.startsWith(QLatin1String("Success")) ||
                          message.contains(QLatin1String("any client"));
        for (const auto& agent : agents) {
            const auto requests = agent->requests("/api/control/openurl");
            QCOMPARE(requests.size(), sent ? 1u : 0u);
            if (sent)
                QCOMPARE(QString::fromStdString(requests[0].json().value("url", "")),
                         typed.trimmed());
        }
        QCOMPARE(off.request_count(), 0u);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestFleet test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_fleet.moc"
