// The window's side of the agents' keys: the setting that allows plain
// agents, the 🔓 mark of a plain agent in the tiles and the sidebar list, a
// changed key refused on the tile and accepted from the client's menu, and
// the transport's refusals shown whole. Real windows offscreen, the
// console's own links and transport, fake agents on loopback.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "console_application.h"
#include "features/agent_keys/agent_key_tool.h"
#include "features/console_key/console_key_dialog.h"
#include "features/console_key/console_key_tool.h"
#include "features/overview/overview_tab.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/temp_home.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "net/plain_agents_setting.h"
#include "roster_test_support.h"
#include "theme.h"
#include "widgets/client_list.h"
#include "widgets/client_tile.h"
#include "widgets/popup_menu.h"

using bc::ClientController;
using bc::net::AgentLink;
using bc::net::AgentLinks;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using bc::ui::ClientTile;

namespace {

QString fingerprint(char digit) { return QStringLiteral("sha256:") + QString(64, QChar(digit)); }

// A window whose transport has links of the console's kind: nothing kept,
// plain agents refused unless `allow_plain`.
struct Room {
    explicit Room(bool allow_plain = false)
        : links(std::make_shared<AgentLinks>(QString(), allow_plain)),
          window(bc::test::make_window(bc::test::quiet_window(), true,
                                       bc::test::transport(QStringLiteral("pw"), links))) {}

    bc::ui::Workspace& workspace() { return window->workspace(); }
    ClientTile* tile(const ClientController* client) {
        return bc::test::feature<bc::ui::OverviewTab>(*window).tile(client);
    }
    // The client's entry in the sidebar list.
    QPushButton* entry(const ClientController* client) {
        const auto& roster = workspace().controllers();
        const auto at = std::find(roster.begin(), roster.end(), client) - roster.begin();
        QLayout* list = window->findChild<bc::ui::ClientList*>()->list_layout();
        QLayoutItem* item = at < list->count() ? list->itemAt(int(at)) : nullptr;
        return item ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
    }
    // A client put into the roster without an add's ping, its key pinned
    // first when `key` is given.
    ClientController* keyed(const QString& host, int port, const QString& name,
                            const QString& key) {
        const QString address = QStringLiteral("%1:%2").arg(host).arg(port);
        links->learn(address, name, key, port);
        return workspace().add(bc::test::connection(*window, host, port));
    }

    std::shared_ptr<AgentLinks> links;
    std::unique_ptr<BrindlecoveAdmin> window;
};

bc::ui::PopupMenu* right_click(QWidget* target, BrindlecoveAdmin& window) {
    const QPoint local = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
    return window.findChild<bc::ui::PopupMenu*>();
}

bc::ui::ConsoleKeyDialog* open_console_key(BrindlecoveAdmin& window) {
    return bc::test::feature<bc::ui::ConsoleKeyTool>(window).open_dialog();
}

}  // namespace

class TestAgentLinksWindow : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() {
        home_ = std::make_unique<bc::test::TempHome>();
        qunsetenv("BRINDLECOVE_PLAIN_AGENTS");
    }
    void cleanup() {
        qunsetenv("BRINDLECOVE_PLAIN_AGENTS");
        home_.reset();
    }

    // The box shows what the links do, a click keeps the setting for the
    // next start and applies it at once; the environment overrides both.
    void the_setting_round_trips_to_the_links_data() {
        QTest::addColumn<bool>("allowed_before");
        QTest::addColumn<bool>("environment");
        QTest::addColumn<bool>("allowed_after");  // the links' after a click
        QTest::addColumn<bool>("kept");           // what the next start reads
        QTest::newRow("allow") << false << false << true << true;
        QTest::newRow("refuse") << true << false << false << false;
        QTest::newRow("environment") << false << true << true << false;
    }
    void the_setting_round_trips_to_the_links() {
        QFETCH(bool, allowed_before);
        QFETCH(bool, environment);
        QFETCH(bool, allowed_after);
        QFETCH(bool, kept);
        if (environment) qputenv("BRINDLECOVE_PLAIN_AGENTS", "allow");
        Room room(allowed_before || environment);
        ConsoleCapture console;
        bc::ui::ConsoleKeyDialog* dialog = open_console_key(*room.window);
        QCheckBox* box = dialog->plain_agents_box();
        QCOMPARE(box->text(),
                 QStringLiteral("Allow agents without a key (sends the client password in clear)"));
        QCOMPARE(box->isChecked(), allowed_before || environment);
        QCOMPARE(box->isEnabled(), !environment);

        box->click();
        if (environment) room.workspace().set_plain_agents_allowed(false);
        QCOMPARE(room.links->plain_allowed(), allowed_after);
        QCOMPARE(bc::net::load_plain_agents_setting(), kept);
        if (!environment) {
            QCOMPARE(console.lines().size(), 1);
            QVERIFY(console.lines().front().startsWith(
                allowed_after ? QStringLiteral("[Network] Agents without a key allowed")
                              : QStringLiteral("[Network] Agents without a key refused")));
        }
        dialog->close();
        QTRY_VERIFY(!bc::test::feature<bc::ui::ConsoleKeyTool>(*room.window).dialog());
        QCOMPARE(open_console_key(*room.window)->plain_agents_box()->isChecked(), allowed_after);
    }

    // A plain agent is marked wherever its name is shown while it gets only
    // its ping; a keyed one never is; the mark follows the setting and goes
    // when the agent shows a key.
    void a_plain_agent_is_marked_until_it_may_be_reached() {
        FakeAgent plain("127.0.0.2");
        plain.set_hostname("pc-plain");
        Room room;
        ClientController* a = bc::test::add_client(*room.window, plain.qhost(), plain.port());
        QVERIFY(a);
        FakeAgent other("127.0.0.3");
        ClientController* b =
            room.keyed(other.qhost(), other.port(), QStringLiteral("pc-keyed"), fingerprint('b'));
        QVERIFY(b);
        QCOMPARE(room.tile(a)->name_label()->text(), QStringLiteral("🟢 🔓 pc-plain"));
        QCOMPARE(room.entry(a)->text(), QStringLiteral("🟢 🔓 pc-plain"));
        QVERIFY(!room.tile(b)->name_label()->text().contains(QStringLiteral("🔓")));
        QVERIFY(!room.entry(b)->text().contains(QStringLiteral("🔓")));
        // Only its token-free ping reached the plain agent.
        for (const auto& request : plain.requests()) {
            QCOMPARE(request.path, std::string("/api/ping"));
            QVERIFY(!request.has_header("X-Auth-Token"));
        }

        room.workspace().set_plain_agents_allowed(true);
        QCOMPARE(room.tile(a)->name_label()->text(), QStringLiteral("🟢 pc-plain"));
        QCOMPARE(room.entry(a)->text(), QStringLiteral("🟢 pc-plain"));
        room.workspace().set_plain_agents_allowed(false);
        QCOMPARE(room.tile(a)->name_label()->text(), QStringLiteral("🟢 🔓 pc-plain"));

        // Learnt on another thread, as a ping or an announce learns it.
        std::thread([&] {
            room.links->learn(a->key(), QStringLiteral("pc-plain"), fingerprint('a'), plain.port());
        }).join();
        QTRY_COMPARE(room.tile(a)->name_label()->text(), QStringLiteral("🟢 pc-plain"));
        QCOMPARE(room.entry(a)->text(), QStringLiteral("🟢 pc-plain"));
    }

    // A changed key is refused on the tile at once, and the client's menu
    // accepts the offered key after showing both: only the key shown, only
    // on Yes.
    void a_changed_key_is_refused_until_accepted_data() {
        QTest::addColumn<QString>("answer");  // "yes", "no", or "yes" after another key came
        QTest::newRow("accepted") << "yes";
        QTest::newRow("declined") << "no";
        QTest::newRow("changed again meanwhile") << "late";
    }
    void a_changed_key_is_refused_until_accepted() {
        QFETCH(QString, answer);
        FakeAgent agent("127.0.0.3");
        Room room(true);
        const int port = agent.port();
        ClientController* b =
            room.keyed(agent.qhost(), port, QStringLiteral("pc-b"), fingerprint('1'));
        ClientTile* tile = room.tile(b);
        QVERIFY(!tile->refused());
        QVERIFY(!right_click(tile, *room.window));  // nothing to offer yet

        room.links->learn(b->key(), QStringLiteral("pc-b"), fingerprint('2'), port);
        const QString refused = QStringLiteral("⚠️ The key of pc-b (127.0.0.3) changed");
        QTRY_COMPARE(tile->thumbnail_label()->text(), refused);
        QVERIFY(tile->refused());
        // A fetch's outcome does not cover the refusal.
        bc::api::screen::Thumbnail failed;
        failed.kind = bc::api::screen::Thumbnail::Kind::Error;
        failed.error = QStringLiteral("No response");
        b->apply_thumbnail(failed);
        QCOMPARE(tile->thumbnail_label()->text(), refused);

        // The list entry's menu is the tile's.
        bc::ui::PopupMenu* from_list = right_click(room.entry(b), *room.window);
        QVERIFY(from_list);
        from_list->close();
        QTRY_VERIFY(!room.window->findChild<bc::ui::PopupMenu*>());

        ModalDriver driver;
        const bool late = answer == QLatin1String("late");
        if (late) {
            driver.expect([&](QWidget* modal) {
                room.links->learn(b->key(), QStringLiteral("pc-b"), fingerprint('3'), port);
                static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
            });
        } else {
            driver.press(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No);
        }
        ConsoleCapture console;
        bc::ui::PopupMenu* menu = right_click(tile, *room.window);
        QVERIFY(menu);
        QCOMPARE(menu->entries().size(), std::size_t(1));
        QCOMPARE(menu->entries().front()->text(), QStringLiteral("Accept the new key…"));
        menu->entries().front()->click();
        QTRY_VERIFY(!driver.seen.isEmpty());
        QCOMPARE(driver.seen.front().title, QStringLiteral("Confirm"));
        QVERIFY(driver.seen.front().text.startsWith(
            QStringLiteral("The key of pc-b (127.0.0.3) changed")));
        QVERIFY(driver.seen.front().text.contains(fingerprint('1')));
        QVERIFY(driver.seen.front().text.contains(fingerprint('2')));

        if (answer == QLatin1String("yes")) {
            const AgentLink now = room.links->link(b->key());
            QCOMPARE(now.kind, AgentLink::Kind::Keyed);
            QCOMPARE(now.fingerprint, fingerprint('2'));
            QTRY_VERIFY(!tile->refused());
            QCOMPARE(tile->thumbnail_label()->text(), QStringLiteral("📺 Loading..."));
            QCOMPARE(
                console.lines(),
                QStringList{QStringLiteral("[Network] New key of pc-b (127.0.0.3) accepted: ") +
                            fingerprint('2')});
            QVERIFY(!right_click(tile, *room.window));
            return;
        }
        if (late) {
            QTRY_COMPARE(driver.seen.size(), 2);
            QCOMPARE(driver.seen[1].title, QStringLiteral("Error"));
            QCOMPARE(room.links->link(b->key()).offered, fingerprint('3'));
        }
        const AgentLink now = room.links->link(b->key());
        QCOMPARE(now.kind, AgentLink::Kind::Changed);
        QCOMPARE(now.fingerprint, fingerprint('1'));
        QCOMPARE(tile->thumbnail_label()->text(), refused);
        QCOMPARE(console.lines(), QStringList{});
    }

    // The transport's refusals say what to do: shown whole on the tile, any
    // other error cut as ever.
    void refusals_are_shown_whole_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        const QString untrusted = bc::net::untrusted_console_message(QStringLiteral("pc-b"));
        QTest::newRow("untrusted") << untrusted << QStringLiteral("⚠️ ") + untrusted;
        const QString other =
            QStringLiteral("pc-b does not trust this console: pair it (🔑 Console key) now");
        QTest::newRow("another text") << other << bc::ui::thumbnail_error_text(other);
        const QString no_key = bc::net::no_key_message(QStringLiteral("pc-b"));
        QTest::newRow("no key") << no_key << QStringLiteral("⚠️ ") + no_key;
    }
    void refusals_are_shown_whole() {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        FakeAgent agent("127.0.0.3");
        Room room;
        ClientController* b =
            room.keyed(agent.qhost(), agent.port(), QStringLiteral("pc-b"), fingerprint('b'));
        room.tile(b)->_show_thumbnail_error(error);
        QCOMPARE(room.tile(b)->thumbnail_label()->text(), shown);
    }

    // A plain agent's thumbnail round, with plain agents refused, sends it
    // nothing and shows why.
    void a_plain_agent_gets_no_thumbnail_request() {
        FakeAgent plain("127.0.0.2");
        plain.set_hostname("pc-plain");
        bc::test::serve_thumbnail(plain, bc::test::image_base64());
        Room room;
        ClientController* a = bc::test::add_client(*room.window, plain.qhost(), plain.port());
        QVERIFY(a && a->connected());
        QVERIFY(a->refresh_thumbnail());
        QTRY_VERIFY(bc::test::fetch_idle(a));
        QCoreApplication::processEvents();
        QCOMPARE(room.tile(a)->thumbnail_label()->text(),
                 QStringLiteral("⚠️ ") + bc::net::no_key_message(QStringLiteral("pc-plain")));
        QVERIFY(plain.requests(bc::test::kThumbnailPath).empty());
    }

  private:
    std::unique_ptr<bc::test::TempHome> home_;
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestAgentLinksWindow test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_agent_links_window.moc"
