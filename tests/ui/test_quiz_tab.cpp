// The Tests tab in a real window against fake agents on loopback: the
// list, the creation dialog and its checks, the preview, the context menu
// and deletion, the push with its counts, the collection of results, the
// results and leaderboard windows with the leaderboard push, and the PDF
// export read back with poppler.

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <deque>
#include <memory>

#include "console_application.h"
#include "core/pdf_reader.h"
#include "core/quiz_test_support.h"
#include "features/quiz/create_test_dialog.h"
#include "features/quiz/quiz_tab.h"
#include "features/quiz/results_windows.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/test_window.h"
#include "fixtures/transport.h"
#include "quiz/quiz_store.h"
#include "theme.h"
#include "util/program_dir.h"
#include "util/workers.h"
#include "widgets/popup_menu.h"

using bc::ClientController;
using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::js;
using bc::test::TempHome;
using bc::ui::BrindlecoveAdmin;
using bc::ui::CreateTestDialog;
using bc::ui::LeaderboardWindow;
using bc::ui::QuizTab;
using bc::ui::ResultsWindow;

namespace {

// Answers the message boxes that open, in order, with the buttons queued by
// answer(); one without an answer left gets OK (or No for a question).
// Other modal windows (the creation dialog) are left alone.
class MessageDriver : public QObject {
  public:
    struct Seen {
        QString title;
        QString text;
    };

    MessageDriver() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &MessageDriver::poll);
        timer_.start();
    }

    void answer(QMessageBox::StandardButton button) { answers_.push_back(button); }

    QList<Seen> seen;
    QStringList titles() const {
        QStringList out;
        for (const Seen& s : seen) out << s.title;
        return out;
    }
    QString last_text() const { return seen.isEmpty() ? QString() : seen.last().text; }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_) return;
        last_ = box;
        seen << Seen{box->windowTitle(), box->text()};
        QMessageBox::StandardButton which = QMessageBox::Ok;
        if (!answers_.empty()) {
            which = answers_.front();
            answers_.pop_front();
        } else if (!box->button(QMessageBox::Ok)) {
            which = QMessageBox::No;
        }
        if (QAbstractButton* button = box->button(which)) button->click();
    }

    QTimer timer_;
    QPointer<QMessageBox> last_;
    std::deque<QMessageBox::StandardButton> answers_;
};

Json question(int id, const char* text, int correct = 0) {
    return {{"id", id},
            {"text", text},
            {"options",
             {std::string(text) + " a", std::string(text) + " b", std::string(text) + " c",
              std::string(text) + " d"}},
            {"correct", correct}};
}

Json sample_test(const char* id, const char* name, int questions = 2) {
    Json qs = Json::array();
    for (int i = 1; i <= questions; ++i)
        qs.push_back(question(i, ("Q" + std::to_string(i)).c_str(), i % 4));
    return {{"id", id},
            {"name", name},
            {"duration_seconds", 600},
            {"questions", qs},
            {"created", "2024-05-01 09:30"}};
}

Json student(const char* name, Json score, Json time = nullptr, const char* host = "10.9.9.9") {
    Json r = {{"student_name", name},
              {"student_usn", std::string("USN-") + name},
              {"score", score},
              {"total", 10},
              {"answers", {0, 1}}};
    if (!time.is_null()) r["time_taken"] = time;
    if (score.is_null()) r.erase("score");
    r["client_host"] = host;
    r["client_hostname"] = std::string("pc-") + name;
    return r;
}

bool write_tests(const std::vector<Json>& tests) {
    return bc::quiz::write_tests_file(bc::quiz::tests_file_path(), tests).ok();
}

bool write_results(const std::string& id, const std::vector<Json>& results) {
    bc::quiz::ResultsMap map;
    map.entry(id) = results;
    return bc::quiz::write_results_file(bc::quiz::results_file_path(), map).ok();
}

QString unescaped(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }

// The texts of a layout's widgets in order: buttons and labels.
QStringList texts_in(QWidget* frame) {
    QStringList out;
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(frame)) continue;
        if (auto* b = qobject_cast<QPushButton*>(w))
            out << unescaped(b->text());
        else if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
    }
    return out;
}

QList<QPushButton*> list_buttons(QuizTab& tab) {
    QList<QPushButton*> out;
    for (auto* b : tab.tests_list_frame()->findChildren<QPushButton*>())
        if (b->isVisibleTo(tab.tests_list_frame())) out << b;
    return out;
}

QString dump(const std::vector<Json>& v) { return js(v); }

}  // namespace

class TestQuizTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<QTemporaryDir> program_dir;
    std::unique_ptr<BrindlecoveAdmin> window;
    std::unique_ptr<MessageDriver> driver;
    QuizTab* tab = nullptr;

    QuizTab& open_window() {
        window = bc::test::make_window();
        tab = &bc::test::feature<QuizTab>(*window);
        tab->poll_schedule = {1, std::chrono::milliseconds(5), 3.0};
        return *tab;
    }

    QPushButton* toolbar_button(const QString& text) {
        for (auto* b : window->tab(QStringLiteral("📝 Tests"))->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    // A fake agent's client in the roster, connected by its ping.
    ClientController* add_agent(const FakeAgent& agent) {
        return bc::test::add_client(*window, agent.qhost(), agent.port());
    }

    // Types the blocks into the open dialog and presses "💾 Save Test".
    // A block: question text, options A to D, the index of the correct one.
    void fill_and_save(const QString& name, const QString& duration,
                       const QList<QStringList>& blocks) {
        CreateTestDialog* dialog = tab->create_dialog();
        QVERIFY(dialog);
        dialog->name_entry()->setText(name);
        dialog->duration_entry()->setText(duration);
        for (int i = 0; i < blocks.size(); ++i) {
            if (i >= int(dialog->blocks().size())) dialog->add_question_button()->click();
            const auto& block = dialog->blocks().at(i);
            block.text->setText(blocks[i].value(0));
            for (int o = 0; o < 4; ++o) block.options[o]->setText(blocks[i].value(1 + o));
            block.correct[blocks[i].value(5, "0").toInt()]->setChecked(true);
        }
        dialog->save_button()->click();
    }

    void create_test(const QString& name, const QList<QStringList>& blocks) {
        tab->_show_create_test_dialog();
        fill_and_save(name, QStringLiteral("10"), blocks);
    }

    // Presses the button and waits until its push has ended.
    void push_now() {
        QSignalSpy done(tab, &QuizTab::push_finished);
        tab->push_button()->click();
        QVERIFY(done.wait(20000));
    }

    static void settle() {
        QVERIFY(bc::wait_for_workers(20000));
        QCoreApplication::processEvents();
    }

  private Q_SLOTS:
    void init() {
        home = std::make_unique<TempHome>();
        program_dir = std::make_unique<QTemporaryDir>();
        bc::set_program_dir(program_dir->path());
        driver = std::make_unique<MessageDriver>();
    }
    void cleanup() {
        settle();
        window.reset();
        tab = nullptr;
        driver.reset();
        bc::set_program_dir(QString());
        program_dir.reset();
        home.reset();
        BC_VERIFY_LOOPBACK_ONLY();
    }

    void first_start_lists_nothing_and_writes_nothing() {
        open_window();
        QCOMPARE(texts_in(tab->tests_list_frame()),
                 QStringList{"No tests created yet.\nClick 'Create New Test' to get started."});
        QVERIFY(tab->saved_tests().empty());
        QCOMPARE(texts_in(tab->test_preview_frame()),
                 QStringList{"Select a test to preview or create a new one"});
        QCOMPARE(tab->test_status_label()->text(), QStringLiteral("No active test"));
        struct Expected {
            const char* text;
            int width;
        };
        const Expected buttons[] = {{"➕ Create New Test", 150},  {"🔄 Refresh Tests", 120},
                                    {"🚀 Push Test to All", 150}, {"📊 View Results", 120},
                                    {"🏆 Leaderboard", 120},      {"📄 Export PDF", 100}};
        for (const Expected& e : buttons) {
            QPushButton* b = toolbar_button(QString::fromUtf8(e.text));
            QVERIFY2(b, e.text);
            QCOMPARE(b->width(), e.width);
        }
        QCOMPARE(bc::test::folder_entries(bc::config_dir()), QStringList());
    }

    // Tests from an earlier run are listed at once; names are shown as they
    // are, "&" included.
    void saved_tests_are_listed_at_start() {
        QVERIFY(write_tests({sample_test("aaaa0001", "Brüche & Dezimalzahlen", 3),
                             sample_test("aaaa0002", "Second")}));
        open_window();
        QCOMPARE(texts_in(tab->tests_list_frame()),
                 QStringList({"📝 Brüche & Dezimalzahlen (3 Q)", "📝 Second (2 Q)"}));
        QCOMPARE(tab->saved_tests().size(), 2u);
    }

    void malformed_tests_file_is_set_aside_at_start() {
        const QString path = bc::quiz::tests_file_path();
        QVERIFY(bc::test::put_file(path, "[{\"id\": \"x\", broken"));
        ConsoleCapture console;
        open_window();
        QVERIFY(console.contains("[DEBUG] Looking for tests at: " + path));
        QVERIFY(console.contains("[DEBUG] Error loading tests: "));
        QVERIFY(console.contains("[Warning] Unreadable file " + path + " set aside as "));
        QVERIFY(tab->saved_tests().empty());
        QCOMPARE(texts_in(tab->tests_list_frame()).size(), 1);
        // The old bytes are kept beside it; the next save starts a new file.
        const QStringList entries = bc::test::folder_entries(bc::config_dir());
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries[0].startsWith("saved_tests.json.unreadable-"));
        create_test("Fresh", {{"q", "a", "b", "c", "d"}});
        QCOMPARE(driver->titles(), QStringList{"Success"});
        const auto tests = bc::quiz::read_tests_file(path);
        QVERIFY(tests.ok());
        QCOMPARE(tests.value().size(), 1u);
    }

    // The dialog's checks, through the real dialog.
    void creation_dialog_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QList<QStringList>>("blocks");
        QTest::addColumn<QString>("error");   // empty: saved
        QTest::addColumn<QList<int>>("ids");  // of the saved questions
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QList<int>>("correct");
        const QStringList full = {"2 + 2?", "4", "5", "22", "0"};
        QTest::newRow("blank name")
            << "   "
            << "10" << QList<QStringList>{full} << "Please enter a test name" << QList<int>{}
            << qint64(0) << QList<int>{};
        QTest::newRow("blank second block leaves a gap")
            << " Arithmetic "
            << "10"
            << QList<QStringList>{full,
                                  {"  ", "x", "", "y", ""},
                                  {"3 * 3?", "6", "9", "33", "1", "1"}}
            << "" << QList<int>{1, 3} << qint64(600) << QList<int>{0, 1};
        QTest::newRow("empty option C in block 2")
            << "Quiz"
            << "10" << QList<QStringList>{full, {"Second?", "a", "b", "  ", "d"}}
            << "Please fill all options for question 2" << QList<int>{} << qint64(0)
            << QList<int>{};
        QTest::newRow("no questions")
            << "Quiz"
            << "10" << QList<QStringList>{{"", "a", "b", "c", "d"}, {" "}}
            << "Please add at least one question" << QList<int>{} << qint64(0) << QList<int>{};
        QTest::newRow("letters count as 10") << "Quiz"
                                             << "ten" << QList<QStringList>{full} << ""
                                             << QList<int>{1} << qint64(600) << QList<int>{0};
        QTest::newRow("blanks around 15") << "Quiz"
                                          << " 15 " << QList<QStringList>{full} << ""
                                          << QList<int>{1} << qint64(900) << QList<int>{0};
        QTest::newRow("zero") << "Quiz"
                              << "0" << QList<QStringList>{full} << "" << QList<int>{1} << qint64(0)
                              << QList<int>{0};
        QTest::newRow("negative") << "Quiz"
                                  << "-5" << QList<QStringList>{full} << "" << QList<int>{1}
                                  << qint64(-300) << QList<int>{0};
        QTest::newRow("option D correct")
            << "Quiz"
            << "+2" << QList<QStringList>{{"Last?", "a", "b", "c", "d", "3"}} << "" << QList<int>{1}
            << qint64(120) << QList<int>{3};
    }
    void creation_dialog() {
        QFETCH(QString, name);
        QFETCH(QString, duration);
        QFETCH(QList<QStringList>, blocks);
        QFETCH(QString, error);
        QFETCH(QList<int>, ids);
        QFETCH(qint64, seconds);
        QFETCH(QList<int>, correct);
        open_window();
        tab->_show_create_test_dialog();
        QPointer<CreateTestDialog> dialog = tab->create_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("📝 Create New Test"));
        QCOMPARE(dialog->blocks().size(), 1u);
        QVERIFY(dialog->blocks()[0].correct[0]->isChecked());
        QCOMPARE(dialog->duration_entry()->text(), QStringLiteral("10"));
        QCOMPARE(dialog->name_entry()->placeholderText(),
                 QStringLiteral("e.g., Math Quiz Chapter 5"));
        fill_and_save(name, duration, blocks);

        if (!error.isEmpty()) {
            QCOMPARE(driver->titles(), QStringList{"Error"});
            QCOMPARE(driver->last_text(), error);
            // Still open, with everything typed.
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->name_entry()->text(), name);
            QCOMPARE(int(dialog->blocks().size()), blocks.size());
            QVERIFY(tab->saved_tests().empty());
            QVERIFY(!QFileInfo::exists(bc::quiz::tests_file_path()));
            dialog->cancel_button()->click();
            QTRY_VERIFY(!dialog);
            QVERIFY(tab->saved_tests().empty());
            return;
        }
        QTRY_VERIFY(!dialog);
        QCOMPARE(driver->titles(), QStringList{"Success"});
        QCOMPARE(driver->last_text(), QStringLiteral("Test '%1' created with %2 questions!")
                                          .arg(name.trimmed())
                                          .arg(ids.size()));
        QCOMPARE(tab->saved_tests().size(), 1u);
        const Json& saved = tab->saved_tests()[0];
        QCOMPARE(QString::fromStdString(saved["name"].get<std::string>()), name.trimmed());
        QCOMPARE(saved["duration_seconds"].get<qint64>(), seconds);
        QCOMPARE(saved["id"].get<std::string>().size(), 8u);
        QList<int> saved_ids, saved_correct;
        for (const Json& q : saved["questions"]) {
            saved_ids << q["id"].get<int>();
            saved_correct << q["correct"].get<int>();
        }
        QCOMPARE(saved_ids, ids);
        QCOMPARE(saved_correct, correct);
        // On disk as in memory, and listed; the preview numbers by id.
        const auto on_disk = bc::quiz::read_tests_file(bc::quiz::tests_file_path());
        QVERIFY(on_disk.ok());
        QCOMPARE(dump(on_disk.value()), dump(tab->saved_tests()));
        QCOMPARE(list_buttons(*tab).size(), 1);
        list_buttons(*tab)[0]->click();
        const QStringList preview = texts_in(tab->test_preview_frame());
        for (int id : ids)
            QVERIFY2(
                preview.filter(QRegularExpression(QStringLiteral("^Q%1: ").arg(id))).size() == 1,
                qPrintable(preview.join(" | ")));
    }

    void cancel_and_close_box_discard_the_dialog() {
        open_window();
        tab->_show_create_test_dialog();
        QPointer<CreateTestDialog> dialog = tab->create_dialog();
        dialog->name_entry()->setText("Kept?");
        dialog->close();
        QTRY_VERIFY(!dialog);
        QVERIFY(tab->saved_tests().empty());
        QVERIFY(driver->seen.isEmpty());
    }

    // A save that fails says so instead of "Success"; the test stays in the
    // list and reaches the file with the next save.
    void failed_save_shows_error() {
        open_window();
        const QString path = bc::quiz::tests_file_path();
        QVERIFY(QDir().mkpath(path));  // a folder at the name: the rename fails
        ConsoleCapture console;
        create_test("First", {{"q", "a", "b", "c", "d"}});
        QTRY_VERIFY(!tab->create_dialog());
        QCOMPARE(driver->titles(), QStringList{"Error"});
        QVERIFY2(driver->last_text().startsWith("Test 'First' could not be saved: "),
                 qPrintable(driver->last_text()));
        QVERIFY(console.contains("[DEBUG] Error saving tests: "));
        QCOMPARE(texts_in(tab->tests_list_frame()), QStringList{"📝 First (1 Q)"});

        QVERIFY(QDir(path).removeRecursively());
        create_test("Second", {{"q", "a", "b", "c", "d"}});
        QCOMPARE(driver->titles(), QStringList({"Error", "Success"}));
        const auto on_disk = bc::quiz::read_tests_file(path);
        QVERIFY(on_disk.ok());
        QCOMPARE(on_disk.value().size(), 2u);
    }

    void preview_and_refresh() {
        QVERIFY(write_tests({sample_test("bbbb0001", "Shapes", 2)}));
        open_window();
        list_buttons(*tab)[0]->click();
        QCOMPARE(texts_in(tab->test_preview_frame()),
                 QStringList({"Shapes", "Duration: 10 minutes | Questions: 2", "Q1: Q1",
                              "   A) Q1 a", "✓ B) Q1 b", "   C) Q1 c", "   D) Q1 d", "Q2: Q2",
                              "   A) Q2 a", "   B) Q2 b", "✓ C) Q2 c", "   D) Q2 d"}));
        QVERIFY(tab->selected_test().has_value());

        // Refresh reads the file again and leaves the preview alone.
        QVERIFY(
            write_tests({sample_test("bbbb0001", "Shapes", 2), sample_test("bbbb0002", "More")}));
        tab->_refresh_saved_tests();
        QCOMPARE(driver->titles(), QStringList{"Refreshed"});
        QCOMPARE(driver->last_text(), QStringLiteral("Loaded 2 tests"));
        QCOMPARE(list_buttons(*tab).size(), 2);
        QCOMPARE(bc::field(*tab->selected_test(), "id", ""), std::string("bbbb0001"));
        QCOMPARE(texts_in(tab->test_preview_frame()).first(), QStringLiteral("Shapes"));
    }

    // The context menu opens at the pointer; deleting one of two identical
    // tests removes only the first; No changes nothing; deleting the
    // selected test clears the preview, another one leaves it.
    void context_menu_and_deletion() {
        const Json twin = sample_test("cccc0001", "Twin");
        const Json other = sample_test("cccc0002", "Other");
        QVERIFY(write_tests({twin, twin, other}));
        QVERIFY(write_results("cccc0002", {student("Ada", 3)}));
        open_window();
        list_buttons(*tab)[2]->click();  // "Other" is the selected test

        auto open_menu_of = [&](int index) -> bc::ui::PopupMenu* {
            QPushButton* entry = list_buttons(*tab)[index];
            const QPoint local(5, 5);
            QContextMenuEvent event(QContextMenuEvent::Mouse, local, entry->mapToGlobal(local));
            QApplication::sendEvent(entry, &event);
            return window->findChild<bc::ui::PopupMenu*>();
        };
        auto check_menu = [&](bc::ui::PopupMenu* menu, int index) {
            QVERIFY(menu);
            QCOMPARE(menu->pos(), list_buttons(*tab)[index]->mapToGlobal(QPoint(5, 5)));
            QCOMPARE(menu->entries().front()->text(), QStringLiteral("❌ Delete Test"));
        };

        // No: nothing changes.
        driver->answer(QMessageBox::No);
        bc::ui::PopupMenu* menu = open_menu_of(0);
        check_menu(menu, 0);
        menu->entries().front()->click();
        QTRY_COMPARE(driver->seen.size(), 1);
        QCOMPARE(driver->seen[0].title, QStringLiteral("Confirm Delete"));
        QCOMPARE(driver->seen[0].text,
                 QStringLiteral("Delete test 'Twin'?\n\nThis will also delete all results and "
                                "leaderboard data for this test."));
        QCOMPARE(tab->saved_tests().size(), 3u);

        // Yes on the first twin: one twin and the other test are left.
        driver->answer(QMessageBox::Yes);
        QTRY_VERIFY(!window->findChild<bc::ui::PopupMenu*>());
        menu = open_menu_of(0);
        check_menu(menu, 0);
        menu->entries().front()->click();
        QTRY_COMPARE(tab->saved_tests().size(), 2u);
        QCOMPARE(texts_in(tab->tests_list_frame()), QStringList({"📝 Twin (2 Q)", "📝 Other (2 Q)"}));
        auto on_disk = bc::quiz::read_tests_file(bc::quiz::tests_file_path());
        QCOMPARE(dump(on_disk.value()), dump({twin, other}));
        QCOMPARE(texts_in(tab->test_preview_frame()).first(), QStringLiteral("Other"));

        // Deleting the selected test takes its results and clears the preview.
        driver->answer(QMessageBox::Yes);
        tab->_delete_test(other);
        QCOMPARE(tab->saved_tests().size(), 1u);
        QVERIFY(!tab->selected_test());
        QCOMPARE(texts_in(tab->test_preview_frame()),
                 QStringList{"Select a test to preview or create a new one"});
        QVERIFY(tab->test_results().entry("cccc0002").empty());
        const auto results = bc::quiz::read_results_file(bc::quiz::results_file_path());
        QVERIFY(results.ok());
        QVERIFY(!results.value().find("cccc0002"));
    }

    // Three connected clients: one answers 200, one 500, one refuses.
    void push_counts() {
        const Json test = sample_test("dddd0001", "Fractions");
        QVERIFY(write_tests({test}));
        open_window();
        FakeAgent ok("127.0.0.2");
        FakeAgent failing("127.0.0.3");
        ok.reply("POST", "/api/test/start", AgentReply::json({{"success", true}}));
        failing.reply("POST", "/api/test/start",
                      AgentReply::json({{"success", false}, {"error", "busy"}}, 500));
        add_agent(ok);
        add_agent(failing);
        auto refused = std::make_shared<bc::ClientConnection>(
            bc::test::transport(), QStringLiteral("127.0.0.4"), bc::test::closed_port("127.0.0.4"));
        refused->connected = true;
        window->workspace().add(refused);

        // Nothing selected yet.
        tab->push_button()->click();
        QCOMPARE(driver->last_text(), QStringLiteral("Please select a test first"));
        list_buttons(*tab)[0]->click();

        ConsoleCapture console;
        push_now();
        QCOMPARE(tab->test_status_label()->text(),
                 QStringLiteral("Active: Fractions | Pushed to 1 clients (errors: 1)"));
        QCOMPARE(driver->seen.last().title, QStringLiteral("Test Pushed"));
        QCOMPARE(driver->last_text(), QStringLiteral("Test sent to 1/3 clients"));
        // The results poller starts with the push, and on a slow build its
        // first poll of the refused client may already have printed.
        QStringList lines;
        for (const QString& line : console.starting_with("[DEBUG] ")) {
            if (!line.startsWith(QStringLiteral("[DEBUG] Poll error for ")) &&
                !line.startsWith(QStringLiteral("[DEBUG] Got result from ")))
                lines << line;
        }
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0],
                 QStringLiteral("[DEBUG] Pushing test to: http://127.0.0.2:%1/api/test/start")
                     .arg(ok.port()));
        QCOMPARE(lines[1], QStringLiteral("[DEBUG] Response: 200 - {\"success\":true}"));
        QCOMPARE(lines[2],
                 QStringLiteral("[DEBUG] Pushing test to: http://127.0.0.3:%1/api/test/start")
                     .arg(failing.port()));
        QCOMPARE(lines[3],
                 QStringLiteral("[DEBUG] Response: 500 - {\"success\":false,\"error\":\"busy\"}"));
        QVERIFY(lines[4].startsWith("[DEBUG] Pushing test to: http://127.0.0.4:"));
        QVERIFY2(lines[5].startsWith("[DEBUG] Error: Connection refused"), qPrintable(lines[5]));
        QCOMPARE(js(ok.requests("/api/test/start").at(0).json()), js(test));
        QCOMPARE(tab->pollers().size(), 1u);
        QVERIFY(tab->push_button()->isEnabled());
    }

    void push_without_connected_clients() {
        QVERIFY(write_tests({sample_test("dddd0002", "Lonely")}));
        open_window();
        list_buttons(*tab)[0]->click();
        tab->push_button()->click();
        QCOMPARE(driver->titles(), QStringList{"Error"});
        QCOMPARE(driver->last_text(), QStringLiteral("No clients connected"));
        QVERIFY(tab->pollers().empty());
        QCOMPARE(tab->test_status_label()->text(), QStringLiteral("No active test"));
    }

    // The poller files the students' results in the file; the results
    // window lists them. A second push of the test empties its results and
    // runs a second poller beside the first, so a changed answer counts
    // again.
    void results_are_collected_and_a_second_push_starts_over() {
        const Json test = sample_test("eeee0001", "Rivers");
        QVERIFY(write_tests({test}));
        open_window();
        FakeAgent ada("127.0.0.2");
        FakeAgent anon("127.0.0.3");
        ada.set_hostname("lab-ada");
        anon.set_hostname("lab-anon");
        for (FakeAgent* a : {&ada, &anon})
            a->reply("POST", "/api/test/start", AgentReply::json({{"success", true}}));
        ada.reply("GET", "/api/test/result",
                  AgentReply::json({{"success", true},
                                    {"result",
                                     {{"student_name", "Ada"},
                                      {"student_usn", "U1"},
                                      {"score", 1},
                                      {"total", 2},
                                      {"time_taken", 40}}}}));
        anon.reply("GET", "/api/test/result",
                   AgentReply::json({{"success", true}, {"result", {{"score", 2}, {"total", 2}}}}));
        add_agent(ada);
        add_agent(anon);
        list_buttons(*tab)[0]->click();

        tab->poll_schedule = {60, std::chrono::milliseconds(10000), 3.0};
        push_now();
        QTRY_COMPARE(tab->test_results().entry("eeee0001").size(), 2u);
        const auto on_disk = bc::quiz::read_results_file(bc::quiz::results_file_path());
        QVERIFY(on_disk.ok());
        QCOMPARE(on_disk.value().find("eeee0001")->size(), 2u);

        tab->_show_test_results();
        auto* results = window->findChild<ResultsWindow*>();
        QVERIFY(results);
        QCOMPARE(results->windowTitle(), QStringLiteral("📊 Results: Rivers"));
        QCOMPARE(texts_in(results),
                 QStringList({"Name", "USN", "Score", "Time", "Status", "lab-anon", "N/A", "2/2",
                              "0s", "✅ Submitted", "Ada", "U1", "1/2", "40s", "✅ Submitted"}));
        results->close();

        // Ada changes her answer; the first poller is still running (its
        // next cycle is ten seconds away) when the test is pushed again.
        ada.reply(
            "GET", "/api/test/result",
            AgentReply::json({{"success", true},
                              {"result", {{"student_name", "Ada"}, {"score", 2}, {"total", 2}}}}));
        tab->poll_schedule = {2, std::chrono::milliseconds(5), 3.0};
        push_now();
        QCOMPARE(tab->pollers().size(), 2u);
        QVERIFY(!tab->pollers()[0]->finished());
        QTRY_COMPARE(tab->test_results().entry("eeee0001").size(), 2u);
        QTRY_VERIFY(tab->pollers()[1]->finished());
        const std::vector<Json> now = tab->test_results().entry("eeee0001");
        for (const Json& r : now)
            if (r.value("student_name", "") == "Ada") QCOMPARE(r.value("score", 0), 2);
        QCOMPARE(now.size(), 2u);
    }

    // Twelve results: ranked by score, then time (missing counts as 999),
    // equal ones in arrival order; ten shown and ten sent.
    void leaderboard_ranks_and_sends_ten_of_twelve() {
        const Json test = sample_test("ffff0001", "Capitals");
        QVERIFY(write_tests({test, sample_test("ffff0002", "Other")}));
        const std::vector<Json> arrived = {
            student("A", 5, 30), student("B", 5),     student("C", 5, 1000),
            student("D", 5, 30), student("E", 8, 50), student("F", 4, 10),
            student("G", 3, 10), student("H", 3, 20), student("I", 2, 10),
            student("J", 1, 10), student("K", 0, 10), student("L", nullptr, 5),
        };
        QVERIFY(write_results("ffff0001", arrived));
        open_window();
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/test/leaderboard", AgentReply::json({{"success", true}}));
        list_buttons(*tab)[0]->click();

        // The results window lists all twelve.
        tab->_show_test_results();
        auto* results = window->findChild<ResultsWindow*>();
        QVERIFY(results);
        QCOMPARE(texts_in(results).count("✅ Submitted"), 12);
        results->close();

        tab->_show_leaderboard();
        QPointer<LeaderboardWindow> board = window->findChild<LeaderboardWindow*>();
        QVERIFY(board);
        QCOMPARE(board->windowTitle(), QStringLiteral("🏆 Leaderboard: Capitals"));
        const QStringList shown = texts_in(board);
        QCOMPARE(shown, QStringList({"🏆 LEADERBOARD 🏆",
                                     "🥇 E",
                                     "8/10",
                                     "🥈 A",
                                     "5/10",
                                     "🥉 D",
                                     "5/10",
                                     "4. B",
                                     "5/10",
                                     "5. C",
                                     "5/10",
                                     "6. F",
                                     "4/10",
                                     "7. G",
                                     "3/10",
                                     "8. H",
                                     "3/10",
                                     "9. I",
                                     "2/10",
                                     "10. J",
                                     "1/10",
                                     "📤 Push Leaderboard to All Students"}));

        // With no client connected the push still ends with its message.
        board->push_button()->click();
        QTRY_VERIFY(driver->titles().contains("Leaderboard"));
        QCOMPARE(driver->last_text(), QStringLiteral("Leaderboard pushed to 0 clients!"));

        // Another test selected meanwhile: the window still sends its own.
        add_agent(agent);
        list_buttons(*tab)[1]->click();
        QSignalSpy pushed(tab, &QuizTab::leaderboard_push_finished);
        board->push_button()->click();
        QVERIFY(pushed.wait(20000));
        QCOMPARE(driver->last_text(), QStringLiteral("Leaderboard pushed to 1 clients!"));
        const auto sent = agent.requests("/api/test/leaderboard");
        QCOMPARE(sent.size(), 1u);
        const Json body = sent[0].json();
        QCOMPARE(body.value("test_name", ""), std::string("Capitals"));
        QStringList names;
        for (const Json& r : body["leaderboard"])
            names << QString::fromStdString(r.value("student_name", ""));
        QCOMPARE(names, QStringList({"E", "A", "D", "B", "C", "F", "G", "H", "I", "J"}));
        // Each record complete as stored.
        QCOMPARE(js(body["leaderboard"][1]), js(arrived[0]));
    }

    void leaderboard_without_results() {
        QVERIFY(write_tests({sample_test("ffff0003", "Empty")}));
        open_window();
        tab->_show_leaderboard();
        QCOMPARE(driver->last_text(), QStringLiteral("Please select a test first"));
        list_buttons(*tab)[0]->click();
        tab->_show_leaderboard();
        auto* board = window->findChild<LeaderboardWindow*>();
        QVERIFY(board);
        QCOMPARE(texts_in(board), QStringList({"🏆 LEADERBOARD 🏆", "No results yet"}));
        QVERIFY(!board->push_button());
        tab->_show_test_results();
        auto* results = window->findChild<ResultsWindow*>();
        QCOMPARE(texts_in(results),
                 QStringList{"No results yet. Waiting for students to submit..."});
    }

    // The report: the two errors, a cancelled dialog, the PDF read back, and
    // a failed write that shows no success.
    void export_pdf() {
        const Json test = sample_test("abab0001", "Volcanoes");
        QVERIFY(write_tests({test, sample_test("abab0002", "Unanswered")}));
        QVERIFY(write_results("abab0001", {student("Grace Hopper", 7, 90)}));
        QVERIFY(QDir().mkpath(QDir(home->path()).filePath("Documents")));
        open_window();
        QStringList proposed;
        QString answer;
        tab->choose_save_file = [&](const QString& p) {
            proposed << p;
            return answer;
        };

        tab->_export_results_pdf();
        QCOMPARE(driver->last_text(), QStringLiteral("Please select a test first"));
        list_buttons(*tab)[1]->click();
        tab->_export_results_pdf();
        QCOMPARE(driver->last_text(), QStringLiteral("No results to export"));
        QVERIFY(proposed.isEmpty());

        list_buttons(*tab)[0]->click();
        const int before = driver->seen.size();
        tab->_export_results_pdf();  // cancelled
        QCOMPARE(proposed,
                 QStringList{QDir(home->path()).filePath("Documents/Volcanoes_results.pdf")});
        QCOMPARE(driver->seen.size(), before);

        QTemporaryDir out;
        answer = out.filePath("report.pdf");
        tab->_export_results_pdf();
        QCOMPARE(driver->seen.last().title, QStringLiteral("Export Complete"));
        QCOMPARE(driver->last_text(), QStringLiteral("Results saved to %1").arg(answer));
        const QString text = bc::test::pdf_pages(answer).join("\n");
        QVERIFY2(text.contains("Test Results: Volcanoes"), qPrintable(text));
        QVERIFY2(text.contains("Grace Hopper"), qPrintable(text));

        ConsoleCapture console;
        answer = out.filePath("missing/folder/report.pdf");
        tab->_export_results_pdf();
        QCOMPARE(driver->seen.size(), before + 1);
        QVERIFY(console.contains("[QT ERROR] "));
        QVERIFY(!QFileInfo::exists(answer));
    }

    // The window goes while a poller sleeps: it is stopped and waited for.
    void pollers_end_with_the_window() {
        QVERIFY(write_tests({sample_test("acac0001", "Long")}));
        open_window();
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/test/start", AgentReply::json({{"success", true}}));
        add_agent(agent);
        list_buttons(*tab)[0]->click();
        tab->poll_schedule = {60, std::chrono::milliseconds(10000), 3.0};
        push_now();
        QCOMPARE(tab->pollers().size(), 1u);
        QTRY_COMPARE(agent.requests("/api/test/result").size(), 1u);
        window.reset();  // joins the poller, which would otherwise sleep ten seconds
        tab = nullptr;
        QCOMPARE(agent.requests("/api/test/result").size(), 1u);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestQuizTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}
#include "test_quiz_tab.moc"
