// The Files tab against a fake agent: toolbar, listing rows, navigation,
// the single-item operations and the context menu.

#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "console_application.h"
#include "features/files/file_list_view.h"
#include "files_test_support.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/transport.h"
#include "theme.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;

namespace {

bc::ui::FileListView& list_view(BrindlecoveAdmin& window) {
    return *bc::test::feature<bc::ui::FilesTab>(window).file_list_frame();
}

// The list as text, header first: one line per row, cells joined with " | ".
QStringList row_texts(BrindlecoveAdmin& window) {
    const QAbstractItemModel* model = list_view(window).model();
    QStringList out;
    if (list_view(window).horizontalHeader()->isHidden()) return out;
    QStringList header;
    for (int column = 0; column < model->columnCount(); ++column)
        header << model->headerData(column, Qt::Horizontal).toString();
    out << header.join(QStringLiteral(" | "));
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        out << cells.join(QStringLiteral(" | "));
    }
    return out;
}

// The row whose name cell shows the text; -1 when none does.
int name_row(BrindlecoveAdmin& window, const QString& text) {
    const QAbstractItemModel* model = list_view(window).model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == text) return row;
    return -1;
}

// Where the name cell of that row lies in the list's viewport.
QPoint name_point(BrindlecoveAdmin& window, int row) {
    bc::ui::FileListView& view = list_view(window);
    view.scrollTo(view.model()->index(row, 0));
    return view.visualRect(view.model()->index(row, 0)).topLeft() + QPoint(10, 5);
}

void click_name(BrindlecoveAdmin& window, const QString& text) {
    const int row = name_row(window, text);
    QVERIFY(row >= 0);
    QTest::mouseClick(list_view(window).viewport(), Qt::LeftButton, {}, name_point(window, row));
}

QPushButton* toolbar_button(BrindlecoveAdmin& window, const QString& text) {
    for (auto* b : window.tab(QStringLiteral("📁 Files"))->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QString dumped(const Json& json) { return QString::fromStdString(json.dump()); }

QString param(const LoggedRequest& request, const char* name) {
    return QString::fromStdString(request.param(name));
}

Json listing(const Json& items) { return Json{{"success", true}, {"items", items}}; }

std::size_t count(const FakeAgent& agent, const std::string& path) {
    return agent.requests(path).size();
}

// Every request an operation sent, listings left out.
std::vector<LoggedRequest> file_ops(const FakeAgent& agent) {
    std::vector<LoggedRequest> out;
    for (const auto& r : agent.requests())
        if (r.path.rfind("/api/files/", 0) == 0 && r.path != "/api/files/list") out.push_back(r);
    return out;
}

const Json kItems = Json::parse(R"([
  {"name":"docs","path":"/home/docs","is_dir":true,"size":4096,"modified":"2024-05-01T08:30:15",
   "permissions":"rwxr-xr-x"},
  {"name":"a.txt","path":"/home/a.txt","is_dir":false,"size":1280,"modified":"2024-05-02 10:11:12",
   "permissions":"rw-r--r--"},
  {"name":"bare","path":"/home/bare"},
  {"path":"/home/noname","is_dir":false,"size":1048576,"modified":""}
])");

}  // namespace

class TestFilesTab : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    bc::ui::FilesTab* files_tab = nullptr;

    // Serves kItems for every listing.
    void serve_listing(const Json& items = kItems) {
        agent->reply("GET", "/api/files/list", AgentReply::json(listing(items)));
    }
    void select_agent() { bc::test::select_client(*window, bc::test::client_of(*agent)); }
    void list_now() {
        const std::size_t before = count(*agent, "/api/files/list");
        files_tab->_refresh_files();
        QTRY_COMPARE(count(*agent, "/api/files/list"), before + 1);
    }
    // Lets the workers of this test end and their posts arrive.
    static void settle() {
        QVERIFY(bc::wait_for_workers(10000));
        QCoreApplication::processEvents();
    }

  private Q_SLOTS:
    void init() {
        agent = std::make_unique<FakeAgent>("127.0.0.4");
        window =
            std::make_unique<BrindlecoveAdmin>(bc::test::transport(), bc::test::quiet_window());
        files_tab = &bc::test::feature<bc::ui::FilesTab>(*window);
    }
    void cleanup() {
        settle();
        window.reset();
        agent.reset();
    }

    void toolbar() {
        QCOMPARE(files_tab->current_path(), QStringLiteral("/"));
        QCOMPARE(files_tab->path_entry()->text(), QStringLiteral("/"));
        QCOMPARE(files_tab->path_entry()->placeholderText(), QStringLiteral("/"));
        QCOMPARE(files_tab->path_entry()->width(), 400);
        struct Expected {
            const char* text;
            int width;
            QVariant tone;
        };
        const Expected buttons[] = {
            {"Go", 60, QStringLiteral("primary")},
            {"⬆️ Up", 60, {}},
            {"🔄 Refresh", 80, {}},
            {"📁 New Folder", 100, QStringLiteral("update")},
            {"📄 New File", 100, QStringLiteral("update")},
            {"⬆️ Upload", 80, {}},
            {"📂 Upload Folder", 110, {}},
        };
        for (const Expected& e : buttons) {
            QPushButton* b = toolbar_button(*window, QString::fromUtf8(e.text));
            QVERIFY2(b, e.text);
            QCOMPARE(b->width(), e.width);
            QCOMPARE(b->property("tone"), e.tone);
        }
        QCOMPARE(files_tab->file_list_frame()->objectName(), QStringLiteral("fileListFrame"));
        QCOMPARE(row_texts(*window), QStringList());  // nothing listed yet
    }

    void rows_show_items_with_missing_fields() {
        serve_listing();
        select_agent();
        files_tab->_refresh_files();
        QTRY_COMPARE(row_texts(*window).size(), 5);
        QCOMPARE(row_texts(*window),
                 QStringList({"Name | Size | Modified | Permissions",
                              "📁 docs | - | 2024-05-01T08:30 | rwxr-xr-x",
                              "📄 a.txt | 1.2 KB | 2024-05-02 10:11 | rw-r--r--",
                              "📄 bare | 0.0 B | - | -", "📄  | 1.0 MB | - | -"}));
        QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), QStringLiteral("/"));

        QHeaderView* header = list_view(*window).horizontalHeader();
        QCOMPARE(header->objectName(), QStringLiteral("fileListHeader"));
        QVERIFY(!header->isHidden());
        const int widths[] = {300, 100, 150, 100};
        for (int i = 0; i < 4; ++i) QCOMPARE(header->sectionSize(i), widths[i]);
        QVERIFY(bc::ui::style_sheet().contains(
            QStringLiteral("QHeaderView#fileListHeader { background: ") +
            bc::ui::COLORS.value(QStringLiteral("tile_bg"))));

        // The next listing replaces the rows whole.
        serve_listing(Json::parse(R"([{"name":"only","is_dir":true}])"));
        files_tab->_refresh_files();
        QTRY_COMPARE(row_texts(*window),
                     QStringList({"Name | Size | Modified | Permissions", "📁 only | - | - | -"}));
    }

    // A folder of 100,000 entries is listed whole: the list is a view over
    // the items, not a widget per row.
    void a_huge_folder_is_listed_whole() {
        Json items = Json::array();
        for (int i = 0; i < 100000; ++i)
            items.push_back({{"name", "f" + std::to_string(i)},
                             {"path", "/big/f" + std::to_string(i)},
                             {"size", i}});
        agent->reply("GET", "/api/files/list", AgentReply::json(listing(items)));
        select_agent();
        list_now();
        // The bound only keeps a hung test from running on; a sanitizer
        // build on two busy cores takes tens of seconds for the 100,000.
        QTRY_COMPARE_WITH_TIMEOUT(list_view(*window).model()->rowCount(), 100000, 180000);
        QCOMPARE(row_texts(*window).last(), QStringLiteral("📄 f99999 | 97.7 KB | - | -"));
        QCOMPARE(files_tab->file_list_frame()->findChildren<QPushButton*>().size(), 0);
    }

    void failed_listing_keeps_the_rows_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("refused") << true;
        QTest::newRow("unreachable") << false;
    }
    void failed_listing_keeps_the_rows() {
        QFETCH(bool, reachable);
        serve_listing();
        select_agent();
        list_now();
        QTRY_COMPARE(row_texts(*window).size(), 5);
        if (reachable) {
            agent->reply("GET", "/api/files/list",
                         AgentReply::json({{"success", false}, {"error", "Permission denied"}}));
            list_now();
        } else {
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.4"),
                                                         bc::test::closed_port("127.0.0.4")));
            files_tab->_refresh_files();
        }
        settle();
        QCOMPARE(row_texts(*window).size(), 5);
    }

    void navigation_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("go keeps blanks") << "/"
                                         << "Go"
                                         << " /srv/data "
                                         << " /srv/data ";
        QTest::newRow("go empty") << "/x"
                                  << "Go"
                                  << ""
                                  << "";
        QTest::newRow("up with final slash") << "/home/user/"
                                             << "⬆️ Up"
                                             << ""
                                             << "/home";
        QTest::newRow("up to root") << "/home"
                                    << "⬆️ Up"
                                    << ""
                                    << "/";
        QTest::newRow("up at root") << "/"
                                    << "⬆️ Up"
                                    << ""
                                    << "/";
        QTest::newRow("up from a bare name") << "name"
                                             << "⬆️ Up"
                                             << ""
                                             << "/";
    }
    void navigation() {
        QFETCH(QString, start);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        serve_listing();
        select_agent();
        files_tab->set_current_path(start);
        files_tab->path_entry()->setText(typed);
        toolbar_button(*window, button)->click();
        QCOMPARE(files_tab->current_path(), expected);
        if (button != QLatin1String("Go")) QCOMPARE(files_tab->path_entry()->text(), expected);
        QTRY_COMPARE(count(*agent, "/api/files/list"), 1u);
        QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), expected);
    }

    void navigation_without_client_only_moves() {
        files_tab->path_entry()->setText(QStringLiteral("/etc"));
        files_tab->_navigate_path();
        QCOMPARE(files_tab->current_path(), QStringLiteral("/etc"));
        files_tab->_go_up_dir();
        QCOMPARE(files_tab->current_path(), QStringLiteral("/"));
        files_tab->_refresh_files();
        settle();
        QCOMPARE(agent->request_count(), 0u);
    }

    void clicking_a_folder_opens_it_and_a_file_does_nothing() {
        serve_listing();
        select_agent();
        list_now();
        QTRY_VERIFY(name_row(*window, QStringLiteral("📄 a.txt")) >= 0);
        click_name(*window, QStringLiteral("📄 a.txt"));
        settle();
        QCOMPARE(count(*agent, "/api/files/list"), 1u);
        QCOMPARE(files_tab->current_path(), QStringLiteral("/"));

        click_name(*window, QStringLiteral("📁 docs"));
        QCOMPARE(files_tab->current_path(), QStringLiteral("/home/docs"));
        QCOMPARE(files_tab->path_entry()->text(), QStringLiteral("/home/docs"));
        QTRY_COMPARE(count(*agent, "/api/files/list"), 2u);
        QCOMPARE(param(agent->requests("/api/files/list")[1], "path"),
                 QStringLiteral("/home/docs"));
    }

    void create_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder at root") << "folder"
                                        << "/"
                                        << "docs"
                                        << "/docs";
        QTest::newRow("folder below") << "folder"
                                      << "/srv/"
                                      << "docs"
                                      << "/srv/docs";
        QTest::newRow("file at root") << "file"
                                      << "/"
                                      << "notes.txt"
                                      << "/notes.txt";
        QTest::newRow("file keeps blanks") << "file"
                                           << "/srv"
                                           << " a b "
                                           << "/srv/ a b ";
    }
    void create() {
        QFETCH(QString, which);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const bool is_folder = which == QLatin1String("folder");
        const std::string endpoint = is_folder ? "/api/files/mkdir" : "/api/files/write";
        serve_listing();
        agent->reply("POST", endpoint, AgentReply::json({{"success", true}}));
        select_agent();
        files_tab->set_current_path(folder);
        ModalDriver driver;
        driver.type(name);
        toolbar_button(*window,
                       is_folder ? QStringLiteral("📁 New Folder") : QStringLiteral("📄 New File"))
            ->click();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title,
                 is_folder ? QStringLiteral("New Folder") : QStringLiteral("New File"));
        const auto sent = agent->requests(endpoint);
        QCOMPARE(sent.size(), 1u);
        const Json expected_body = is_folder
                                       ? Json{{"path", expected.toStdString()}}
                                       : Json{{"path", expected.toStdString()}, {"content", ""}};
        QCOMPARE(dumped(sent[0].json()), dumped(expected_body));
        QTRY_COMPARE(count(*agent, "/api/files/list"), 1u);
        QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), folder);
    }

    void refused_create_lists_nothing() {
        agent->reply("POST", "/api/files/mkdir",
                     AgentReply::json({{"success", false}, {"error", "exists"}}));
        select_agent();
        ModalDriver driver;
        driver.type(QStringLiteral("docs"));
        files_tab->_create_folder();
        QCOMPARE(count(*agent, "/api/files/mkdir"), 1u);
        settle();
        QCOMPARE(count(*agent, "/api/files/list"), 0u);
        QCOMPARE(driver.message_titles(), QStringList());
    }

    void empty_or_cancelled_prompt_sends_nothing_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("cancel");
        for (const char* which : {"folder", "file", "rename"}) {
            QTest::addRow("%s empty", which) << QString::fromLatin1(which) << false;
            QTest::addRow("%s cancelled", which) << QString::fromLatin1(which) << true;
        }
    }
    void empty_or_cancelled_prompt_sends_nothing() {
        QFETCH(QString, which);
        QFETCH(bool, cancel);
        select_agent();
        ModalDriver driver;
        if (!cancel) driver.type(QString());  // OK on an emptied field
        const Json item{{"name", "a.txt"}, {"path", "/a.txt"}};
        if (which == QLatin1String("folder")) files_tab->_create_folder();
        if (which == QLatin1String("file")) files_tab->_create_file();
        if (which == QLatin1String("rename")) files_tab->_rename_file(item);
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].kind, QStringLiteral("input"));
        settle();
        QCOMPARE(file_ops(*agent).size(), 0u);
    }

    void without_client_new_opens_nothing_and_rename_asks_in_vain() {
        ModalDriver driver;
        files_tab->_create_folder();
        files_tab->_create_file();
        QCOMPARE(driver.seen.size(), 0);
        driver.type(QStringLiteral("b.txt"));
        files_tab->_rename_file(Json{{"name", "a.txt"}, {"path", "/a.txt"}});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Rename"));
        files_tab->_show_properties(Json{{"name", "a.txt"}, {"path", "/a.txt"}});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(agent->request_count(), 0u);
    }

    void rename_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in a folder") << "/home/a.txt"
                                     << "/home/b.txt";
        QTest::newRow("at the root") << "/a.txt"
                                     << "/b.txt";
    }
    void rename() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        serve_listing();
        agent->reply("POST", "/api/files/rename", AgentReply::json({{"success", true}}));
        select_agent();
        files_tab->set_current_path(QStringLiteral("/home"));
        ModalDriver driver;
        driver.type(QStringLiteral("b.txt"));
        files_tab->_rename_file(Json{{"name", "a.txt"}, {"path", path.toStdString()}});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Rename"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("a.txt"));  // the initial text
        const auto sent = agent->requests("/api/files/rename");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(dumped(sent[0].json()), dumped(Json{{"old_path", path.toStdString()},
                                                     {"new_path", expected.toStdString()}}));
        QTRY_COMPARE(count(*agent, "/api/files/list"), 1u);
        QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), QStringLiteral("/home"));
    }

    void delete_asks_first_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void delete_asks_first() {
        QFETCH(bool, yes);
        serve_listing();
        agent->reply("POST", "/api/files/delete", AgentReply::json({{"success", true}}));
        select_agent();
        ModalDriver driver;
        driver.press(yes ? QMessageBox::Yes : QMessageBox::No);
        files_tab->_delete_file(Json{{"name", "docs"}, {"path", "/home/docs"}, {"is_dir", true}});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Confirm"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Delete docs?"));
        if (!yes) {
            settle();
            QCOMPARE(agent->request_count(), 0u);
            return;
        }
        const auto sent = agent->requests("/api/files/delete");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(dumped(sent[0].json()), dumped(Json{{"path", "/home/docs"}}));
        QTRY_COMPARE(count(*agent, "/api/files/list"), 1u);
    }

    void properties() {
        agent->on("GET", "/api/files/properties", [](const LoggedRequest& r) {
            return AgentReply::json({{"success", true},
                                     {"properties",
                                      {{"name", "a.txt"},
                                       {"path", r.param("path")},
                                       {"type", "File"},
                                       {"size_formatted", "1.2 KB"},
                                       {"permissions", "rw-r--r--"},
                                       {"modified", "2024-05-02 10:11:12"}}}});
        });
        select_agent();
        ModalDriver driver;
        files_tab->_show_properties(Json{{"name", "a.txt"}, {"path", "/home/a b&c.txt"}});
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Properties"));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("\nName: a.txt\nPath: /home/a b&c.txt\nType: File\nSize: 1.2 KB\n"
                                "Permissions: rw-r--r--\nModified: 2024-05-02 10:11:12\n"));

        agent->reply("GET", "/api/files/properties",
                     AgentReply::json({{"success", false}, {"error", "gone"}}));
        files_tab->_show_properties(Json{{"name", "a.txt"}, {"path", "/a.txt"}});
        QCOMPARE(driver.seen.size(), 1);  // a refusal shows nothing
    }

    void context_menu_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("folder") << "📁 docs";
        QTest::newRow("file") << "📄 a.txt";
    }
    void context_menu() {
        QFETCH(QString, row);
        serve_listing();
        agent->on("GET", "/api/files/properties", [](const LoggedRequest&) {
            return AgentReply::json({{"success", true}, {"properties", Json::object()}});
        });
        select_agent();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        list_now();
        QTRY_VERIFY(name_row(*window, row) >= 0);
        QWidget* viewport = list_view(*window).viewport();
        const QPoint local = name_point(*window, name_row(*window, row));
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, viewport->mapToGlobal(local));
        QApplication::sendEvent(viewport, &event);
        auto* menu = window->findChild<QWidget*>(QStringLiteral("fileMenu"));
        QVERIFY(menu);
        QVERIFY(menu->isWindow());
        QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(menu->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(menu->pos(), viewport->mapToGlobal(local));
        QTRY_VERIFY(menu->isActiveWindow());
        QStringList entries;
        for (auto* b : menu->findChildren<QPushButton*>()) entries << b->text();
        QCOMPARE(entries,
                 QStringList({"📥 Download", "✏️ Rename", "❌ Delete", "ℹ️ Properties"}));
        QVERIFY(menu->findChild<QFrame*>(QStringLiteral("fileMenuFrame")));

        // An entry runs its action on the item and closes the menu.
        ModalDriver driver;
        QPointer<QWidget> alive(menu);
        menu->findChildren<QPushButton*>().last()->click();
        QTRY_VERIFY(!alive);
        QTRY_COMPARE(count(*agent, "/api/files/properties"), 1u);
        const QString expected_path = row.contains(QStringLiteral("docs"))
                                          ? QStringLiteral("/home/docs")
                                          : QStringLiteral("/home/a.txt");
        QCOMPARE(param(agent->requests("/api/files/properties")[0], "path"), expected_path);
        QTRY_COMPARE(driver.message_titles(), QStringList({"Properties"}));
    }

    void context_menu_closes_when_it_loses_focus() {
        serve_listing();
        select_agent();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        list_now();
        QTRY_VERIFY(name_row(*window, QStringLiteral("📄 a.txt")) >= 0);
        files_tab->_show_file_menu(QPoint(50, 60), kItems[1]);
        QPointer<QWidget> menu = window->findChild<QWidget*>(QStringLiteral("fileMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isActiveWindow());
        window->activateWindow();
        QTRY_VERIFY(!menu);
        QCOMPARE(file_ops(*agent).size(), 0u);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestFilesTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_files_tab.moc"
