// The Terminal and Commands tabs against a fake agent: the output box and
// its text rules, root mode in the request bodies, the command history list
// and its clear.

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "console_application.h"
#include "dialogs/password_dialog.h"
#include "features/terminal/commands_tab.h"
#include "features/terminal/terminal_tab.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/temp_home.h"
#include "fixtures/test_ports.h"
#include "theme.h"
#include "util/workers.h"
#include "widgets/row_list.h"
#include "widgets/text_row.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using namespace std::chrono_literals;

namespace {

const std::string kExecute = "/api/terminal/execute";
const std::string kRoot = "/api/terminal/root";
const std::string kHistory = "/api/history/commands";
const std::string kClear = "/api/history/clear";

// Types into the root-password prompt and presses OK (or closes it).
void answer_password(ModalDriver& driver, const QString& password) {
    driver.expect([password](QWidget* modal) {
        auto* dialog = qobject_cast<bc::ui::PasswordDialog*>(modal);
        if (!dialog) return;
        dialog->entry()->setText(password);
        dialog->confirm_button()->click();
    });
}

QStringList row_texts(bc::ui::RowList* list) {
    QStringList out;
    for (QWidget* row : list->row_widgets())
        if (auto* text_row = qobject_cast<bc::ui::TextRow*>(row))
            out << text_row->texts().join(QStringLiteral(" | "));
    return out;
}

QString dumped(const Json& json) { return QString::fromStdString(json.dump()); }

// The requests of these two tabs (the System tab's live samples left out).
std::size_t tool_requests(const FakeAgent& agent) {
    std::size_t n = 0;
    for (const auto& r : agent.requests())
        if (r.path.rfind("/api/terminal/", 0) == 0 || r.path.rfind("/api/history/", 0) == 0) ++n;
    return n;
}

Json history_reply(const QStringList& commands) {
    Json list = Json::array();
    for (const QString& c : commands) list.push_back(c.toStdString());
    return Json{{"success", true}, {"commands", list}};
}

}  // namespace

class TestTerminalTab : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    bc::ui::TerminalTab* terminal = nullptr;
    bc::ui::CommandsTab* commands = nullptr;

    void select(const FakeAgent& a) { bc::test::select_client(*window, bc::test::client_of(a)); }
    QString box() const { return terminal->terminal_output()->toPlainText(); }
    // Types a command line and presses Return in the entry.
    void type_command(const QString& command) {
        terminal->terminal_input()->setText(command);
        QTest::keyClick(terminal->terminal_input(), Qt::Key_Return);
    }
    static void settle() {
        QVERIFY(bc::wait_for_workers(10000));
        QCoreApplication::processEvents();
    }
    void accept_root(FakeAgent& a, const std::string& password) {
        a.on("POST", kRoot, [password](const LoggedRequest& r) {
            return AgentReply::json({{"success", bc::field(r.json(), "password", "") == password}});
        });
    }
    void switch_root_on(const QString& password) {
        ModalDriver driver;
        answer_password(driver, password);
        terminal->root_btn()->click();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Enter root password"));
    }

  private Q_SLOTS:
    void init() {
        agent = std::make_unique<FakeAgent>("127.0.0.7");
        window = bc::test::make_window();
        terminal = &bc::test::feature<bc::ui::TerminalTab>(*window);
        commands = &bc::test::feature<bc::ui::CommandsTab>(*window);
        window->select_tab(QStringLiteral("💻 Terminal"));
    }
    void cleanup() {
        settle();
        window.reset();
        agent.reset();
    }

    // --- the Terminal tab ------------------------------------------------

    void terminal_widgets() {
        QPlainTextEdit* output = terminal->terminal_output();
        QVERIFY(output->toPlainText().isEmpty());
        QVERIFY(output->isReadOnly());
        QCOMPARE(output->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QCOMPARE(output->font().pixelSize(), 12);
        QVERIFY(output->font().fixedPitch());
        QCOMPARE(terminal->terminal_input()->placeholderText(), QStringLiteral("Enter command..."));
        QCOMPARE(terminal->terminal_input()->font().pixelSize(), 12);
        QCOMPARE(terminal->root_btn()->text(), QStringLiteral("🔓 Root"));
        QCOMPARE(terminal->root_btn()->property("tone"), QVariant(QStringLiteral("secondary")));
        QCOMPARE(terminal->root_btn()->width(), 80);
        QCOMPARE(terminal->run_button()->text(), QStringLiteral("Run"));
        QCOMPARE(terminal->run_button()->width(), 60);
        QCOMPARE(terminal->run_button()->property("tone"), QVariant(QStringLiteral("primary")));
        QCOMPARE(terminal->current_cwd(), QStringLiteral("/home"));
        QVERIFY(!terminal->is_root());
        const QString css = bc::ui::style_sheet();
        QVERIFY(css.contains(QStringLiteral(
            "QPlainTextEdit#terminalOutput { background: #1E1E1E; color: #00FF00;")));
        QVERIFY(css.contains(
            QStringLiteral("QLineEdit#terminalInput { background: #2D2D2D; color: #FFFFFF;")));
        QVERIFY(css.contains(QStringLiteral("QFrame#terminalFrame { background: #1E1E1E;")));
    }

    void output_cases_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");  // what follows the echo; "…*" checks the start
        auto json = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };
        QTest::newRow("hello with its line break")
            << json({{"success", true}, {"stdout", "hello\n"}, {"stderr", ""}, {"returncode", 0}})
            << 200 << "hello\n";
        QTest::newRow("stdout then stderr")
            << json({{"success", true}, {"stdout", "a"}, {"stderr", "b"}}) << 200
            << "a\nError: b\n";
        QTest::newRow("only stderr")
            << json({{"success", true}, {"stderr", "  No such file\n"}, {"returncode", 1}}) << 200
            << "Error: No such file\n";
        QTest::newRow("no output, code 2")
            << json({{"success", true}, {"stdout", ""}, {"stderr", ""}, {"returncode", 2}}) << 200
            << "(Command exited with code 2 and no output)\n";
        QTest::newRow("no output, code 0")
            << json({{"success", true}, {"stdout", " \n"}, {"returncode", 0}}) << 200
            << "(Command executed successfully with no output)\n";
        QTest::newRow("no output, no code") << json({{"success", true}}) << 200
                                            << "(Command executed successfully with no output)\n";
        QTest::newRow("output hides the code")
            << json({{"success", true}, {"stdout", "partial"}, {"returncode", 127}}) << 200
            << "partial\n";
        QTest::newRow("agent refuses")
            << json({{"success", false}, {"error", "Command not allowed"}}) << 200
            << "[!] Error: Command not allowed\n";
        QTest::newRow("refusal without text")
            << json({{"success", false}}) << 200 << "[!] Error: Unknown error\n";
        QTest::newRow("401 with its error") << json({{"success", false}, {"error", "Unauthorized"}})
                                            << 401 << "[!] Error: Unauthorized\n";
        QTest::newRow("an HTML page")
            << QByteArray("<html><body>proxy</body></html>") << 200 << "[!] Error: *";
    }
    void output_cases() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, shown);
        agent->reply("POST", kExecute,
                     AgentReply::text(reply.toStdString(), "application/json", status));
        select(*agent);
        type_command(QStringLiteral("run it "));
        // The echo is there at once, and the entry is empty again.
        QCOMPARE(box(), QStringLiteral("\n$ run it \n"));
        QVERIFY(terminal->terminal_input()->text().isEmpty());
        const QString echo = QStringLiteral("\n$ run it \n");
        if (shown.endsWith(QLatin1Char('*'))) {
            QTRY_VERIFY(box().size() > echo.size() + shown.size());
            QVERIFY2(box().startsWith(echo + shown.chopped(1)), qPrintable(box()));
            QVERIFY(box().endsWith(QLatin1Char('\n')));
        } else {
            QTRY_COMPARE(box(), echo + shown);
        }
        const auto sent = agent->requests(kExecute);
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(bc::field(sent[0].json(), "command", ""), std::string("run it "));  // untrimmed
    }

    void unreachable_agent_shows_the_failure() {
        bc::test::select_client(*window, bc::test::connection(*window, QStringLiteral("127.0.0.7"),
                                                              bc::test::closed_port("127.0.0.7")));
        type_command(QStringLiteral("uptime"));
        QTRY_VERIFY(box().size() > QStringLiteral("\n$ uptime\n").size());
        QVERIFY2(box().startsWith(QStringLiteral("\n$ uptime\n[!] Error: Connection refused")),
                 qPrintable(box()));
    }

    void slow_command_ends_with_the_time_out() {
        agent->reply("POST", kExecute,
                     AgentReply::json({{"success", true}, {"stdout", "late"}}).after(7s));
        select(*agent);
        type_command(QStringLiteral("sleep 10"));
        QTRY_VERIFY_WITH_TIMEOUT(box().contains(QStringLiteral("[!] Error: ")), 9000);
        QVERIFY2(box().startsWith(QStringLiteral("\n$ sleep 10\n[!] Error: Connection timed out")),
                 qPrintable(box()));
        QVERIFY(!box().contains(QStringLiteral("late")));
    }

    void output_box_only_grows_and_scrolls_to_its_end() {
        std::string many;
        for (int i = 0; i < 300; ++i) many += "line " + std::to_string(i) + "\n";
        agent->reply("POST", kExecute, AgentReply::json({{"success", true}, {"stdout", many}}));
        select(*agent);
        terminal->run_button()->click();  // empty entry: nothing
        QVERIFY(box().isEmpty());
        terminal->terminal_input()->setText(QStringLiteral("seq"));
        terminal->run_button()->click();
        QTRY_VERIFY(box().endsWith(QStringLiteral("line 299\n")));
        QScrollBar* bar = terminal->terminal_output()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // A selection change keeps what the box shows.
        FakeAgent other("127.0.0.8");
        select(other);
        QVERIFY(box().startsWith(QStringLiteral("\n$ seq\nline 0\n")));
    }

    void empty_entry_or_no_client_sends_nothing() {
        select(*agent);
        QTest::keyClick(terminal->terminal_input(), Qt::Key_Return);
        QVERIFY(box().isEmpty());
        window->workspace().set_selected(nullptr);
        terminal->terminal_input()->setText(QStringLiteral("ls"));
        QTest::keyClick(terminal->terminal_input(), Qt::Key_Return);
        terminal->run_button()->click();
        QCOMPARE(terminal->terminal_input()->text(), QStringLiteral("ls"));  // kept
        QVERIFY(box().isEmpty());
        settle();
        QCOMPARE(agent->requests(kExecute).size(), 0u);
    }

    void quick_succession_echoes_in_order_and_outputs_as_they_come() {
        agent->on("POST", kExecute, [](const LoggedRequest& r) {
            const std::string command = bc::field(r.json(), "command", "");
            AgentReply reply = AgentReply::json({{"success", true}, {"stdout", command + " out"}});
            if (command == "slow") reply.after(600ms);
            return reply;
        });
        select(*agent);
        type_command(QStringLiteral("slow"));
        type_command(QStringLiteral("fast"));
        QCOMPARE(box(), QStringLiteral("\n$ slow\n\n$ fast\n"));
        QTRY_COMPARE(box(), QStringLiteral("\n$ slow\n\n$ fast\nfast out\nslow out\n"));
    }

    // Each command's body as the root mode of its moment makes it.
    void root_mode_in_the_request_bodies() {
        accept_root(*agent, "s3cret pw");
        agent->reply("POST", kExecute, AgentReply::json({{"success", true}, {"stdout", "ok"}}));
        FakeAgent other("127.0.0.8");
        other.reply("POST", kExecute, AgentReply::json({{"success", true}, {"stdout", "ok"}}));
        select(*agent);

        // One command at a time, so each agent sees them in order.
        auto run = [&](FakeAgent& target, const QString& command) {
            const std::size_t before = target.requests(kExecute).size();
            type_command(command);
            QTRY_COMPARE(target.requests(kExecute).size(), before + 1);
        };
        run(*agent, QStringLiteral("id"));
        switch_root_on(QStringLiteral("s3cret pw"));
        QVERIFY(terminal->is_root());
        QCOMPARE(terminal->root_btn()->text(), QStringLiteral("🔒 Root"));
        QCOMPARE(terminal->root_btn()->property("tone"), QVariant(QStringLiteral("danger")));
        QCOMPARE(agent->requests(kRoot).size(), 1u);
        QCOMPARE(dumped(agent->requests(kRoot)[0].json()), dumped(Json{{"password", "s3cret pw"}}));
        run(*agent, QStringLiteral("whoami"));
        // Root mode belongs to the tab: the next client gets it too.
        select(other);
        run(other, QStringLiteral("whoami"));
        // Off again: on the console only.
        terminal->root_btn()->click();
        QVERIFY(!terminal->is_root());
        QCOMPARE(terminal->root_btn()->text(), QStringLiteral("🔓 Root"));
        QCOMPARE(terminal->root_btn()->property("tone"), QVariant(QStringLiteral("secondary")));
        run(other, QStringLiteral("id"));
        QCOMPARE(agent->requests(kRoot).size() + other.requests(kRoot).size(), 1u);

        const auto first = agent->requests(kExecute);
        const auto second = other.requests(kExecute);
        QCOMPARE(first.size(), 2u);
        QCOMPARE(second.size(), 2u);
        const Json expected[] = {
            {{"command", "id"}, {"as_root", false}, {"password", ""}, {"cwd", "/home"}},
            {{"command", "whoami"}, {"as_root", true}, {"password", "s3cret pw"}, {"cwd", "/home"}},
            {{"command", "whoami"}, {"as_root", true}, {"password", "s3cret pw"}, {"cwd", "/home"}},
            {{"command", "id"}, {"as_root", false}, {"password", ""}, {"cwd", "/home"}},
        };
        QCOMPARE(dumped(first[0].json()), dumped(expected[0]));
        QCOMPARE(dumped(first[1].json()), dumped(expected[1]));
        QCOMPARE(dumped(second[0].json()), dumped(expected[2]));
        QCOMPARE(dumped(second[1].json()), dumped(expected[3]));
    }

    void refused_root_password_is_silent_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("wrong password") << "wrong";
        QTest::newRow("refused with an error") << "error";
        QTest::newRow("an HTML page") << "html";
        QTest::newRow("unreachable") << "closed";
    }
    void refused_root_password_is_silent() {
        QFETCH(QString, fault);
        accept_root(*agent, "right");
        if (fault == QLatin1String("error"))
            agent->reply(
                "POST", kRoot,
                AgentReply::json({{"success", false}, {"error", "Authentication failure"}}, 403));
        if (fault == QLatin1String("html")) agent->reply("POST", kRoot, AgentReply::text("<html>"));
        agent->reply("POST", kExecute, AgentReply::json({{"success", true}}));
        if (fault == QLatin1String("closed"))
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.7"),
                                                         bc::test::closed_port("127.0.0.7")));
        else
            select(*agent);
        ModalDriver driver;
        answer_password(driver, QStringLiteral("wrong"));
        terminal->_toggle_root();
        QCOMPARE(driver.seen.size(), 1);  // the prompt only: no message follows
        QVERIFY(!terminal->is_root());
        QCOMPARE(terminal->root_btn()->text(), QStringLiteral("🔓 Root"));
        QCOMPARE(terminal->root_btn()->property("tone"), QVariant(QStringLiteral("secondary")));
        if (fault != QLatin1String("closed")) {
            QCOMPARE(agent->requests(kRoot).size(), 1u);
            type_command(QStringLiteral("id"));
            QTRY_COMPARE(agent->requests(kExecute).size(), 1u);
            QCOMPARE(bc::field(agent->requests(kExecute)[0].json(), "as_root", true), false);
            QCOMPARE(bc::field(agent->requests(kExecute)[0].json(), "password", "x"),
                     std::string());
        }
    }

    void empty_or_cancelled_password_sends_nothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("client");
        QTest::newRow("OK on an empty field") << false << true;
        QTest::newRow("cancelled") << true << true;
        QTest::newRow("no client selected") << false << false;
    }
    void empty_or_cancelled_password_sends_nothing() {
        QFETCH(bool, cancel);
        QFETCH(bool, client);
        accept_root(*agent, "");
        if (client) select(*agent);
        ModalDriver driver;
        if (!cancel) answer_password(driver, client ? QString() : QStringLiteral("pw"));
        terminal->_toggle_root();
        QCOMPARE(driver.seen.size(), 1);  // the prompt opens either way
        QVERIFY(!terminal->is_root());
        QCOMPARE(tool_requests(*agent), 0u);
    }

    void root_password_is_never_printed_or_stored() {
        bc::test::TempHome home;  // what the console writes lands here
        const QString password = QStringLiteral("Xq9-unique-root-pw");
        accept_root(*agent, password.toStdString());
        agent->reply("POST", kExecute,
                     AgentReply::json({{"success", false}, {"error", "Sorry, try again"}}));
        ConsoleCapture console;
        select(*agent);
        switch_root_on(password);
        QVERIFY(terminal->is_root());
        type_command(QStringLiteral("id"));
        QTRY_VERIFY(box().contains(QStringLiteral("[!] Error: Sorry, try again")));
        // A transport failure prints a "[Network]" line; the password is not in it.
        bc::test::select_client(*window, bc::test::connection(*window, QStringLiteral("127.0.0.7"),
                                                              bc::test::closed_port("127.0.0.7")));
        type_command(QStringLiteral("id"));
        QTRY_VERIFY(box().contains(QStringLiteral("[!] Error: Connection refused")));
        QVERIFY(console.contains(QStringLiteral("[Network] 127.0.0.7 connection error")));
        terminal->root_btn()->click();
        settle();

        for (const QString& line : console.lines())
            QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY(!box().contains(password));
        // Nothing of it in any file written under the home folder either.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
        }
    }

    // --- the Commands tab --------------------------------------------------

    void commands_toolbar() {
        QCOMPARE(commands->cmd_count_label()->text(), QStringLiteral("Last 200 commands"));
        QWidget* page = window->tab(QStringLiteral("📜 Commands"));
        QStringList buttons;
        for (auto* b : page->findChildren<QPushButton*>())
            buttons << b->text() + QLatin1Char('/') + b->property("tone").toString();
        QCOMPARE(buttons,
                 QStringList({"🔄 Refresh History/primary", "🗑️ Clear History/danger"}));
        QVERIFY(row_texts(commands->commands_frame()).isEmpty());
    }

    void history_rows_are_numbered_and_alternate() {
        agent->reply("GET", kHistory,
                     AgentReply::json(history_reply({"ls -la", "<b>cat</b> /etc/hosts", "exit"})));
        select(*agent);
        window->select_tab(QStringLiteral("📜 Commands"));
        commands->_refresh_command_history();
        QTRY_COMPARE(commands->cmd_count_label()->text(), QStringLiteral("3 commands"));
        QCOMPARE(row_texts(commands->commands_frame()),
                 QStringList({"1. | ls -la", "2. | <b>cat</b> /etc/hosts", "3. | exit"}));
        const QList<QWidget*> rows = commands->commands_frame()->row_widgets();
        QCOMPARE(rows[0]->objectName(), QStringLiteral("plainRow"));
        QCOMPARE(rows[1]->objectName(), QStringLiteral("shadedRow"));  // on "tile_bg"
        QCOMPARE(rows[2]->objectName(), QStringLiteral("plainRow"));
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QWidget#shadedRow, QWidget#dnsHeader { background: ") +
            bc::ui::COLORS.value(QStringLiteral("tile_bg"))));
        auto* second = qobject_cast<bc::ui::TextRow*>(rows[1]);
        const bc::ui::TextCell& number = second->cells()[0];
        QCOMPARE(number.width, 40);
        QCOMPARE(int(number.alignment), int(Qt::AlignRight));
        QCOMPARE(*number.color, bc::ui::color(QStringLiteral("text_secondary")));
        const bc::ui::TextCell& text = second->cells()[1];
        QCOMPARE(int(text.alignment), int(Qt::AlignLeft));
        QCOMPARE(text.font->pixelSize(), 11);
        QVERIFY(text.font->fixedPitch());
        QCOMPARE(second->accessibleName(), QStringLiteral("2. <b>cat</b> /etc/hosts"));
        QTRY_VERIFY(second->isVisible() && !second->size().isEmpty());  // laid out
        QCOMPARE(second->cell_rects()[0].width(), 40);
        QVERIFY(!second->grab().isNull());  // paints

        // The next listing replaces the rows whole.
        agent->reply("GET", kHistory, AgentReply::json(history_reply({"pwd"})));
        commands->_refresh_command_history();
        QTRY_COMPARE(commands->cmd_count_label()->text(), QStringLiteral("1 commands"));
        QCOMPARE(row_texts(commands->commands_frame()), QStringList({"1. | pwd"}));
    }

    void long_history_has_no_limit() {
        QStringList many;
        for (int i = 0; i < 3000; ++i) many << QStringLiteral("echo %1").arg(i);
        agent->reply("GET", kHistory, AgentReply::json(history_reply(many)));
        select(*agent);
        commands->_refresh_command_history();
        QTRY_COMPARE(commands->cmd_count_label()->text(), QStringLiteral("3000 commands"));
        const QStringList rows = row_texts(commands->commands_frame());
        QCOMPARE(rows.size(), 3000);
        QCOMPARE(rows.last(), QStringLiteral("3000. | echo 2999"));
    }

    void failed_listing_keeps_the_list_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("refused") << "refused";
        QTest::newRow("not json") << "html";
        QTest::newRow("unreachable") << "closed";
    }
    void failed_listing_keeps_the_list() {
        QFETCH(QString, fault);
        agent->reply("GET", kHistory, AgentReply::json(history_reply({"ls"})));
        select(*agent);
        commands->_refresh_command_history();
        QTRY_COMPARE(commands->cmd_count_label()->text(), QStringLiteral("1 commands"));
        if (fault == QLatin1String("refused"))
            agent->reply("GET", kHistory, AgentReply::json({{"success", false}, {"error", "x"}}));
        if (fault == QLatin1String("html")) agent->reply("GET", kHistory, AgentReply::text("<p>"));
        if (fault == QLatin1String("closed"))
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.7"),
                                                         bc::test::closed_port("127.0.0.7")));
        ModalDriver driver;
        commands->_refresh_command_history();
        settle();
        QCOMPARE(commands->cmd_count_label()->text(), QStringLiteral("1 commands"));
        QCOMPARE(row_texts(commands->commands_frame()), QStringList({"1. | ls"}));
        QCOMPARE(driver.seen.size(), 0);
    }

    void refresh_without_client_sends_nothing() {
        commands->_refresh_command_history();
        settle();
        QCOMPARE(tool_requests(*agent), 0u);
        QCOMPARE(commands->cmd_count_label()->text(), QStringLiteral("Last 200 commands"));
    }

    void clear_history_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("reply");  // JSON, or "closed"
        QTest::addColumn<QString>("title");  // of the message after the question; "" for none
        QTest::addColumn<QString>("text");   // "…*" checks the start
        QTest::addColumn<bool>("listed");
        QTest::newRow("answered no") << false << R"({"success":true})"
                                     << ""
                                     << "" << false;
        QTest::newRow("cleared with a message")
            << true << R"({"success":true,"message":"Removed 42 entries"})"
            << "Success"
            << "Removed 42 entries" << true;
        QTest::newRow("cleared without a message") << true << R"({"success":true})"
                                                   << "Success"
                                                   << "History cleared" << true;
        QTest::newRow("refused") << true << R"({"success":false,"error":"Read-only file system"})"
                                 << "Error"
                                 << "Read-only file system" << false;
        QTest::newRow("refused without a reason") << true << R"({"success":false})"
                                                  << "Error"
                                                  << "Failed to clear" << false;
        QTest::newRow("unreachable") << true << "closed"
                                     << "Error"
                                     << "Connection refused*" << false;
    }
    void clear_history() {
        QFETCH(bool, yes);
        QFETCH(QString, reply);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, listed);
        agent->reply("GET", kHistory, AgentReply::json(history_reply({})));
        if (reply == QLatin1String("closed"))
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.7"),
                                                         bc::test::closed_port("127.0.0.7")));
        else {
            agent->reply("POST", kClear, AgentReply::text(reply.toStdString(), "application/json"));
            select(*agent);
        }
        ModalDriver driver;
        driver.press(yes ? QMessageBox::Yes : QMessageBox::No);
        commands->_clear_command_history();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Confirm"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Clear all command history for this client?"));
        if (title.isEmpty()) {
            settle();
            QCOMPARE(tool_requests(*agent), 0u);
            QCOMPARE(driver.seen.size(), 1);
            return;
        }
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[1].title, title);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(driver.seen[1].text.startsWith(text.chopped(1)),
                     qPrintable(driver.seen[1].text));
        else
            QCOMPARE(driver.seen[1].text, text);
        if (reply != QLatin1String("closed")) {
            QCOMPARE(agent->requests(kClear).size(), 1u);
            QVERIFY(agent->requests(kClear)[0].body.empty());
        }
        if (listed) {
            QTRY_COMPARE(agent->requests(kHistory).size(), 1u);
            QTRY_COMPARE(commands->cmd_count_label()->text(), QStringLiteral("0 commands"));
        } else {
            settle();
            QCOMPARE(agent->requests(kHistory).size(), 0u);
        }
    }

    void clear_without_client_says_so() {
        ModalDriver driver;
        commands->_clear_command_history();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("No client selected"));
        QCOMPARE(tool_requests(*agent), 0u);
    }

    void selection_change_refreshes_neither_tab() {
        agent->reply("GET", kHistory, AgentReply::json(history_reply({"ls"})));
        select(*agent);
        window->workspace()._select_client(window->workspace().selected());  // a click on it
        settle();
        QCOMPARE(agent->requests(kHistory).size(), 0u);
        QCOMPARE(agent->requests(kExecute).size(), 0u);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestTerminalTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_terminal_tab.moc"
