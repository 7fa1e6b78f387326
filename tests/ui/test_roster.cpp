// The roster against fake agents on loopback: adding clients, the sidebar
// list, the tile grid, the selection and the thumbnail fetch.

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console_application.h"
#include "dialogs/connect_dialog.h"
#include "features/overview/overview_tab.h"
#include "features/roster/roster_actions.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "roster_test_support.h"
#include "theme.h"
#include "util/program_dir.h"
#include "widgets/client_list.h"
#include "widgets/client_tile.h"

using namespace std::chrono_literals;
using bc::ClientController;
using bc::Json;
using bc::test::add_client;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::feature;
using bc::test::kThumbnailPath;
using bc::test::make_window;
using bc::test::thumb_image;
using bc::test::thumb_label;
using bc::ui::BrindlecoveAdmin;
using bc::ui::ClientList;
using bc::ui::ClientTile;
using bc::ui::OverviewTab;
using bc::ui::RosterActions;

namespace {

QString key_of(const FakeAgent& agent) { return QString::fromStdString(agent.key()); }

ClientController* add(BrindlecoveAdmin& window, const FakeAgent& agent) {
    return add_client(window, agent.qhost(), agent.port());
}

OverviewTab& overview(BrindlecoveAdmin& window) { return feature<OverviewTab>(window); }

// A feature that notes its refreshes at a selection under the names given
// (none: it has no such step).
struct RefreshProbe : bc::ui::Feature {
    RefreshProbe(std::vector<QString>& order, QString info, QString listing)
        : Feature(nullptr), order_(order), info_(std::move(info)), listing_(std::move(listing)) {}
    void refresh_info() override {
        if (!info_.isNull()) order_.push_back(info_);
    }
    void refresh_listing() override {
        if (!listing_.isNull()) order_.push_back(listing_);
    }
    std::vector<QString>& order_;
    const QString info_, listing_;
};

ClientList& client_list(const BrindlecoveAdmin& window) { return *window.findChild<ClientList*>(); }

// The console's own lines, without the agent link's "[Network]" lines.
QStringList roster_lines(const ConsoleCapture& capture) {
    QStringList out;
    for (const QString& line : capture.lines())
        if (!line.startsWith(QLatin1String("[Network]"))) out << line;
    return out;
}

QStringList list_texts(const BrindlecoveAdmin& window) {
    QStringList out;
    QVBoxLayout* layout = client_list(window).list_layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            out << button->text();
    return out;
}

QPushButton* list_button(const BrindlecoveAdmin& window, int index) {
    return qobject_cast<QPushButton*>(client_list(window).list_layout()->itemAt(index)->widget());
}

ClientTile* tile_at(BrindlecoveAdmin& window, int index) {
    QLayoutItem* item = overview(window).tiles_layout()->itemAt(index);
    return item ? qobject_cast<ClientTile*>(item->widget()) : nullptr;
}

// Holds an agent's thumbnail answers until released.
struct Gate {
    std::atomic<bool> open{false};
    void hold(FakeAgent& agent, const Json& reply) {
        agent.on("GET", kThumbnailPath, [this, &agent, reply](const bc::test::LoggedRequest&) {
            while (!open.load() && agent.wait(5ms)) {
            }
            return AgentReply::json(reply);
        });
    }
};

// Agents on one address whose pings wait until the test lets each go,
// counting how many wait at once.
class HeldPings {
  public:
    HeldPings(int count, const char* host) {
        for (int i = 0; i < count; ++i) {
            auto agent = std::make_unique<FakeAgent>(host);
            auto released = std::make_unique<std::atomic<bool>>(false);
            FakeAgent* self = agent.get();
            std::atomic<bool>* gate = released.get();
            const std::string name = "held-" + std::to_string(i);
            agent->on("GET", "/api/ping", [this, self, gate, name](const bc::test::LoggedRequest&) {
                enter();
                while (!gate->load() && self->wait(5ms)) {
                }
                leave();
                return AgentReply::json({{"success", true}, {"hostname", name}});
            });
            agents_.push_back(std::move(agent));
            released_.push_back(std::move(released));
        }
    }
    ~HeldPings() { release_all(); }

    QString qhost() const { return agents_.front()->qhost(); }
    int port(int i) const { return agents_[std::size_t(i)]->port(); }
    QString key(int i) const { return QString::fromStdString(agents_[std::size_t(i)]->key()); }
    std::size_t pings(int i) const { return agents_[std::size_t(i)]->requests("/api/ping").size(); }
    void release(int i) { *released_[std::size_t(i)] = true; }
    void release_all() {
        for (auto& released : released_) *released = true;
    }
    int in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    void enter() {
        std::lock_guard lock(mutex_);
        most_ = std::max(most_, ++in_flight_);
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --in_flight_;
    }

    mutable std::mutex mutex_;
    int in_flight_ = 0;
    int most_ = 0;
    std::vector<std::unique_ptr<std::atomic<bool>>> released_;
    std::vector<std::unique_ptr<FakeAgent>> agents_;  // stopped first, then the gates go
};

Json picture_reply(QColor colour = Qt::darkCyan) {
    return Json{{"success", true}, {"thumbnail", bc::test::image_base64(230, 150, colour)}};
}

}  // namespace

class TestRoster : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The real program folder, with the delivered logo and icons.
    void init() { bc::set_program_dir(QStringLiteral(BRINDLECOVE_BIN_DIR)); }

    void empty_roster_shows_only_the_label() {
        auto window = make_window();
        overview(*window)._update_tiles();
        QVERIFY(overview(*window).no_clients_label()->isVisible());
        QCOMPARE(overview(*window).tiles_layout()->count(), 0);
        QCOMPARE(window->findChildren<ClientTile*>().size(), 0);
        QCOMPARE(window->selected_label()->text(), QStringLiteral("No client selected"));
    }

    void adding_reachable_and_unreachable_clients() {
        FakeAgent lab01("127.0.0.2");
        lab01.set_hostname("lab-pc-01");
        FakeAgent lab02("127.0.0.4");
        lab02.set_hostname("lab-pc-02");
        const int dead_port = bc::test::closed_port("127.0.0.3");
        const QString dead = QStringLiteral("127.0.0.3:%1").arg(dead_port);
        auto window = make_window();
        ConsoleCapture capture;

        // Reachable: inserted, listed, tiled, selected.
        ClientController* first = add(*window, lab01);
        QVERIFY(first);
        QCOMPARE(
            roster_lines(capture),
            (QStringList{
                QStringLiteral("Attempting to connect to %1...").arg(key_of(lab01)),
                QStringLiteral("✓ Successfully connected to lab-pc-01 (%1)").arg(key_of(lab01))}));
        QVERIFY(first->connected());
        QCOMPARE(window->workspace().selected(), first);
        QCOMPARE(window->selected_label()->text(),
                 QStringLiteral("Selected: lab-pc-01 (127.0.0.2)"));
        QCOMPARE(list_texts(*window), QStringList{"🟢 lab-pc-01"});
        QVERIFY(!overview(*window).no_clients_label()->isVisible());

        // Unreachable: the three lines, "(unreachable)", "🔴", selection kept.
        capture.clear();
        add_client(*window, QStringLiteral("127.0.0.3"), dead_port);
        ClientController* second = window->workspace().controller(dead);
        QVERIFY(second);
        QCOMPARE(
            roster_lines(capture),
            (QStringList{
                QStringLiteral("Attempting to connect to %1...").arg(dead),
                QStringLiteral("✗ Failed to connect to %1 - adding to list anyway for debugging")
                    .arg(dead),
                "  Note: If using VirtualBox NAT, the guest IP 10.0.2.x is not reachable from "
                "host.",
                "  Use 'Bridged Adapter' or 'Port Forwarding' in VirtualBox network settings."}));
        QVERIFY(capture.contains(QStringLiteral("[Network] 127.0.0.3 connection error: ")));
        QVERIFY(!second->connected());
        QCOMPARE(second->hostname(), QStringLiteral("127.0.0.3 (unreachable)"));
        QCOMPARE(window->workspace().selected(), first);
        QCOMPARE(window->selected_label()->text(),
                 QStringLiteral("Selected: lab-pc-01 (127.0.0.2)"));
        QCOMPARE(list_texts(*window), (QStringList{"🟢 lab-pc-01", "🔴 127.0.0.3 (unreachable)"}));
        QCOMPARE(tile_at(*window, 1)->name_label()->text(), QStringLiteral("🔴 127.0.0.3 (unre"));

        // The same key again: nothing at all, not even a line.
        capture.clear();
        add_client(*window, lab01.qhost(), lab01.port());
        add_client(*window, QStringLiteral("127.0.0.3"), dead_port);
        QCOMPARE(capture.lines(), QStringList());
        QCOMPARE(window->workspace().roster().size(), std::size_t(2));
        QCOMPARE(lab01.requests("/api/ping").size(), 1u);

        // Another reachable one takes the selection.
        ClientController* third = add(*window, lab02);
        QCOMPARE(window->workspace().selected(), third);
        QCOMPARE(window->selected_label()->text(),
                 QStringLiteral("Selected: lab-pc-02 (127.0.0.4)"));
        QCOMPARE(window->workspace().controllers(),
                 (std::vector<ClientController*>{first, second, third}));

        // An add selects without loading the System tab; a click loads it.
        QCOMPARE(lab01.requests("/api/system/info").size(), 0u);
        QCOMPARE(lab02.requests("/api/system/info").size(), 0u);
        QTest::mouseClick(list_button(*window, 0), Qt::LeftButton);
        QCOMPARE(window->workspace().selected(), first);
        QCOMPARE(window->selected_label()->text(),
                 QStringLiteral("Selected: lab-pc-01 (127.0.0.2)"));
        QTRY_COMPARE(lab01.requests("/api/system/info").size(), 1u);
    }

    // Adds wait for their ping off the UI thread: the window keeps answering
    // while an address never answers and an agent trickles its reply, and
    // the adds still come one after another, in the order asked for.
    void adds_keep_their_order_without_holding_up_the_window() {
        bc::test::UnresponsivePort hanging("127.0.0.5");
        FakeAgent trickling("127.0.0.6");
        trickling.reply("GET", "/api/ping",
                        AgentReply::json({{"success", true}, {"hostname", "slow"}})
                            .trickled(std::chrono::milliseconds(500)));
        FakeAgent good("127.0.0.7");
        good.set_hostname("lab-pc-good");
        auto window = make_window();
        ConsoleCapture capture;

        auto& roster = feature<RosterActions>(*window);
        QElapsedTimer clock;
        clock.start();
        roster._add_client(QStringLiteral("127.0.0.5"), hanging.port());
        roster._add_client(trickling.qhost(), trickling.port());
        roster._add_client(good.qhost(), good.port());
        roster._add_client(good.qhost(), good.port());  // asked twice: added once
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        // The event loop runs while the first ping waits.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 3000);
        QVERIFY(roster.adding());
        QVERIFY(bc::test::wait_for_adds(*window));

        const QString a = QStringLiteral("127.0.0.5:%1").arg(hanging.port());
        const QString b = key_of(trickling);
        const QString c = key_of(good);
        QStringList attempts;
        for (const QString& line : roster_lines(capture))
            if (line.startsWith(QLatin1String("Attempting")) ||
                line.startsWith(QStringLiteral("✓")) || line.startsWith(QStringLiteral("✗")))
                attempts << line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') +
                                line.section(QLatin1Char(' '), -1);
        QCOMPARE(attempts,
                 (QStringList{"Attempting " + a + "...", "✗ debugging", "Attempting " + b + "...",
                              "✗ debugging", "Attempting " + c + "...", "✓ (" + c + ")"}));
        QCOMPARE(window->workspace().roster().size(), std::size_t(3));
        QCOMPARE(window->workspace().selected(), window->workspace().controller(c));
        QCOMPARE(list_texts(*window),
                 (QStringList{"🔴 127.0.0.5 (unreachable)", "🔴 127.0.0.6 (unreachable)",
                              "🟢 lab-pc-good"}));
    }

    // Adds ping side by side, never more than the bound at once, and each
    // is printed and inserted only after the ones asked for before it: the
    // last ping to start ends first, yet everything comes in the order asked.
    void adds_ping_side_by_side_up_to_a_bound() {
        constexpr int kHeld = 20;
        HeldPings held(kHeld, "127.0.0.5");
        FakeAgent good("127.0.0.7");
        good.set_hostname("lab-pc-good");
        auto window = make_window();
        ConsoleCapture capture;

        auto& roster = feature<RosterActions>(*window);
        QStringList keys;
        for (int i = 0; i < kHeld; ++i) {
            roster._add_client(held.qhost(), held.port(i));
            keys << held.key(i);
        }
        roster._add_client(held.qhost(), held.port(0));  // asked twice: pinged once
        roster._add_client(good.qhost(), good.port());
        keys << key_of(good);

        const int bound = RosterActions::kMaxAddPings;
        QTRY_COMPARE(held.in_flight(), bound);
        QCOMPARE(good.requests("/api/ping").size(), 0u);
        held.release(bound - 1);
        QTRY_COMPARE(held.pings(bound), 1u);
        QCOMPARE(window->workspace().roster().size(), 0u);
        QCOMPARE(capture.starting_with(QStringLiteral("✓")), QStringList());
        held.release_all();
        QVERIFY(bc::test::wait_for_adds(*window));

        QCOMPARE(held.most(), bound);
        QCOMPARE(held.pings(0), 1u);
        QCOMPARE(good.requests("/api/ping").size(), 1u);
        QStringList inserted;
        for (const ClientController* client : window->workspace().controllers())
            inserted << client->key();
        QCOMPARE(inserted, keys);
        QCOMPARE(window->workspace().selected(), window->workspace().controller(key_of(good)));
        QStringList steps, expected;
        for (const QString& line : roster_lines(capture))
            steps << line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') +
                         line.section(QLatin1Char(' '), -1);
        for (const QString& key : keys)
            expected << QStringLiteral("Attempting %1...").arg(key)
                     << QStringLiteral("✓ (%1)").arg(key);
        QCOMPARE(steps, expected);
    }

    void same_machine_by_name_and_by_address_is_listed_twice() {
        FakeAgent agent("127.0.0.1");
        agent.set_hostname("lab-pc-09");
        auto window = make_window();
        add_client(*window, QStringLiteral("127.0.0.1"), agent.port());
        add_client(*window, QStringLiteral("localhost"), agent.port());
        QCOMPARE(window->workspace().roster().size(), std::size_t(2));
        QCOMPARE(list_texts(*window), (QStringList{"🟢 lab-pc-09", "🟢 lab-pc-09"}));
        QCOMPARE(tile_at(*window, 1)->address_label()->text(), QStringLiteral("localhost"));
    }

    void manual_connect_adds_what_the_dialog_returns() {
        FakeAgent agent("127.0.0.2");
        auto window = make_window();
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<bc::ui::ConnectDialog*>(QApplication::activeModalWidget());
            seen = dialog != nullptr;
            if (!dialog) return;
            QTest::keyClicks(dialog->host_entry(), QStringLiteral(" 127.0.0.2 "));
            dialog->port_entry()->setText(QStringLiteral(" %1 ").arg(agent.port()));
            QTest::keyClick(dialog->port_entry(), Qt::Key_Return);
        });
        feature<RosterActions>(*window)._show_connect_dialog();
        QVERIFY(bc::test::wait_for_adds(*window));
        QVERIFY(seen);
        QVERIFY(window->workspace().controller(key_of(agent)));
        QCOMPARE(window->workspace().selected(), window->workspace().controller(key_of(agent)));

        // Cancelled: nothing happens.
        QTimer::singleShot(0, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        feature<RosterActions>(*window)._show_connect_dialog();
        QCOMPARE(window->workspace().roster().size(), std::size_t(1));
    }

    void tiles_in_rows_of_four() {
        std::vector<std::unique_ptr<FakeAgent>> agents;
        auto window = make_window();
        for (int i = 0; i < 5; ++i) {
            agents.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(2 + i)));
            agents.back()->set_hostname("pc-" + std::to_string(i));
            add(*window, *agents.back());
        }
        QCOMPARE(overview(*window).tiles_layout()->count(), 5);
        QCOMPARE(window->findChildren<ClientTile*>().size(), 5);  // the old tiles are gone
        const QList<QPoint> cells = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}};
        for (int i = 0; i < 5; ++i) {
            int row = -1, column = -1, rows = 0, columns = 0;
            overview(*window).tiles_layout()->getItemPosition(i, &row, &column, &rows, &columns);
            QCOMPARE(QPoint(row, column), cells[i]);
            QCOMPARE(tile_at(*window, i)->name_label()->text(),
                     QStringLiteral("🟢 pc-%1").arg(i));
            QCOMPARE(tile_at(*window, i)->address_label()->text(),
                     QStringLiteral("127.0.0.%1").arg(2 + i));
        }
        QCOMPARE(list_texts(*window),
                 (QStringList{"🟢 pc-0", "🟢 pc-1", "🟢 pc-2", "🟢 pc-3", "🟢 pc-4"}));

        // Geometry of one tile, laid out.
        QTRY_VERIFY(tile_at(*window, 0)->isVisible());
        ClientTile* tile = tile_at(*window, 0);
        QCOMPARE(tile->size(), QSize(240, 220));
        QCOMPARE(tile->picture_area()->geometry(), QRect(5, 5, 230, 165));
        QCOMPARE(tile->thumbnail_label()->geometry(), QRect(0, 0, 230, 165));
        QCOMPARE(tile->thumbnail_label()->text(), QStringLiteral("📺 Loading..."));
        QCOMPARE(tile->name_label()->geometry().top(), 5 + 165 + 2);
        QVERIFY(tile->address_label()->geometry().top() >= tile->name_label()->geometry().bottom());
        // The tile draws itself: on "tile_bg" with rounded corners, over
        // which the window shows, and the picture area on "surface" with
        // corners of its own.
        const QImage shown = window->grab().toImage();
        const QPoint at = tile->mapTo(window.get(), QPoint(0, 0));
        QCOMPARE(shown.pixelColor(at), shown.pixelColor(at - QPoint(3, 3)));
        QCOMPARE(shown.pixelColor(at + QPoint(5, 5)), bc::ui::color(QStringLiteral("tile_bg")));
        QCOMPARE(shown.pixelColor(at + QPoint(3, 200)), bc::ui::color(QStringLiteral("tile_bg")));
        QCOMPARE(shown.pixelColor(at + QPoint(20, 20)), bc::ui::color(QStringLiteral("surface")));
        // 5 px around each tile: 10 px between neighbours.
        QCOMPARE(tile_at(*window, 1)->x() - tile->x(), 240 + 10);
        QCOMPARE(tile_at(*window, 4)->y() - tile->y(), 220 + 10);
        // The list's buttons lie 2 px apart, each across the list.
        QPushButton* b0 = list_button(*window, 0);
        QPushButton* b1 = list_button(*window, 1);
        QCOMPARE(b1->y() - b0->geometry().bottom() - 1, 2);
        QVERIFY(b0->isFlat());
        QCOMPARE(b0->width(), b1->width());
    }

    void names_on_tile_list_and_label_data() {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("on_tile");
        QTest::newRow("15 characters, whole") << "abcdefghijklmno"
                                              << "abcdefghijklmno";
        QTest::newRow("16 characters, cut") << "abcdefghijklmnop"
                                            << "abcdefghijklmno";
        QTest::newRow("long") << "physics-lab-workstation-12"
                              << "physics-lab-wor";
        QTest::newRow("characters beyond 16 bits") << "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"
                                                   << "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀";
        QTest::newRow("short") << "pc"
                               << "pc";
    }
    void names_on_tile_list_and_label() {
        QFETCH(QString, hostname);
        QFETCH(QString, on_tile);
        FakeAgent agent("127.0.0.2");
        agent.set_hostname(hostname.toStdString());
        auto window = make_window();
        add(*window, agent);
        QCOMPARE(tile_at(*window, 0)->name_label()->text(), QStringLiteral("🟢 ") + on_tile);
        QCOMPARE(list_texts(*window), QStringList{QStringLiteral("🟢 ") + hostname});
        QCOMPARE(window->selected_label()->text(),
                 QStringLiteral("Selected: %1 (127.0.0.2)").arg(hostname));
    }

    void every_piece_of_a_tile_selects_data() {
        QTest::addColumn<QString>("piece");
        for (const char* piece : {"tile", "picture area", "thumbnail", "name", "address"})
            QTest::newRow(piece) << piece;
    }
    void every_piece_of_a_tile_selects() {
        QFETCH(QString, piece);
        FakeAgent a("127.0.0.2");
        a.set_hostname("pc-a");
        FakeAgent b("127.0.0.3");
        b.set_hostname("pc-b");
        auto window = make_window();
        ClientController* client_a = add(*window, a);
        add(*window, b);
        QTRY_VERIFY(tile_at(*window, 0)->isVisible());

        ClientTile* tile = tile_at(*window, 0);
        QWidget* target = piece == QLatin1String("tile")           ? tile
                          : piece == QLatin1String("picture area") ? tile->picture_area()
                          : piece == QLatin1String("thumbnail")    ? tile->thumbnail_label()
                          : piece == QLatin1String("name")         ? tile->name_label()
                                                                   : tile->address_label();
        // A point of the piece that no smaller piece covers.
        const QPoint at = piece == QLatin1String("tile")           ? QPoint(2, 2)
                          : piece == QLatin1String("picture area") ? QPoint(1, 1)
                                                                   : target->rect().center();
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QCOMPARE(window->selected_label()->text(), QStringLiteral("Selected: pc-b (127.0.0.3)"));
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QCOMPARE(window->workspace().selected(), client_a);
        QCOMPARE(window->selected_label()->text(), QStringLiteral("Selected: pc-a (127.0.0.2)"));
        QTRY_COMPARE(a.requests("/api/system/info").size(), 1u);
    }

    // A selection asks for the system information first and the file list
    // after it, whatever order the features were built in; a refresh whose
    // feature is gone is left out.
    void a_selection_refreshes_in_order() {
        FakeAgent agent("127.0.0.2");
        auto window = make_window();
        bc::ui::Workspace& workspace = window->workspace();
        std::vector<QString> order;
        RefreshProbe files(order, QString(), "files");
        RefreshProbe system(order, "system", QString());
        workspace.add_feature(&files);
        {
            RefreshProbe gone(order, "gone", QString());
            workspace.add_feature(&gone);
        }
        workspace.add_feature(&system);

        workspace._refresh_all_data();
        QVERIFY(order.empty());  // nothing selected
        ClientController* client = add(*window, agent);
        order.clear();
        workspace._select_client(client);
        QCOMPARE(order, (std::vector<QString>{"system", "files"}));
        // The tabs' own refreshes ran too.
        QTRY_VERIFY(!agent.requests("/api/system/info").empty());
        QTRY_VERIFY(!agent.requests("/api/files/list").empty());
    }

    // How each kind of reply reaches the tile and the connected flag; the
    // reply rules themselves are tested on the typed API (test_agent_api).
    void thumbnail_outcomes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");  // null: the picture is shown
        QTest::addColumn<bool>("connected");
        auto body = [](const Json& reply) { return QByteArray::fromStdString(reply.dump()); };
        auto failure = [&](const char* error) {
            return body({{"success", false}, {"error", error}});
        };
        auto thumbnail = [&](const std::string& text) {
            return body({{"success", true}, {"thumbnail", text}});
        };
        const QString loading = QStringLiteral("📺 Loading...");
        QTest::newRow("png") << thumbnail(bc::test::image_base64()) << QString() << true;
        QTest::newRow("no thumbnail") << body({{"success", true}}) << loading << true;
        QTest::newRow("not an image")
            << thumbnail("aGVsbG8gd29ybGQ=") << "⚠️ Thumbnail is not an image" << false;
        QTest::newRow("agent error") << failure("Screen locked") << "⚠️ Screen locked" << true;
        QTest::newRow("error naming the connection")
            << failure("Display CONNECTION lost") << "⚠️ Display CONNECTION lost" << false;
        QTest::newRow("error of 30 characters") << failure("abcdefghijklmnopqrstuvwxyz0123")
                                                << "⚠️ abcdefghijklmnopqrstuvwxyz0123" << true;
        QTest::newRow("error of 31 characters")
            << failure("abcdefghijklmnopqrstuvwxyz01234")
            << "⚠️ abcdefghijklmnopqrstuvwxyz0123..." << true;
    }
    void thumbnail_outcomes() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        QFETCH(bool, connected);
        FakeAgent agent("127.0.0.2");
        agent.reply("GET", kThumbnailPath,
                    AgentReply::text(reply.toStdString(), "application/json"));
        auto window = make_window();
        ClientController* client = add(*window, agent);
        QLabel* label = thumb_label(*window, client);
        QVERIFY(label);

        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(agent, client, 1);

        const auto requests = agent.requests(kThumbnailPath);
        QCOMPARE(requests.front().target,
                 std::string("/api/screen/thumbnail?width=230&height=150"));
        QCOMPARE(requests.front().method, std::string("GET"));
        QCOMPARE(client->connected(), connected);
        QCOMPARE(thumb_label(*window, client), label);
        if (shown.isNull()) {
            QCOMPARE(label->text(), QString());
            QCOMPARE(label->pixmap().size(), QSize(230, 150));
            QCOMPARE(thumb_image(*window, client).size(), QSize(230, 150));
            // Held once, in 24 bits: the tile's pixmap shares the
            // controller's pixels.
            const QImage held = label->pixmap().toImage();
            QCOMPARE(held.format(), QImage::Format_RGB888);
            QCOMPARE(held.constBits(), client->thumbnail().constBits());
            // Drawn as QLabel draws a picture of the screen's format.
            QLabel plain;
            plain.setAlignment(label->alignment());
            plain.resize(label->size());
            plain.setPixmap(QPixmap::fromImage(held.convertToFormat(QImage::Format_RGB32)));
            QCOMPARE(label->grab().toImage().convertToFormat(QImage::Format_RGB32),
                     plain.grab().toImage().convertToFormat(QImage::Format_RGB32));
            QCOMPARE(label->grab().toImage().pixelColor(115, 82), QColor(Qt::darkCyan));
        } else {
            QCOMPARE(label->text(), shown);
            QVERIFY(label->pixmap().isNull());
            QVERIFY(thumb_image(*window, client).isNull());
        }
        // The mark stays as the last rebuild saw it.
        QCOMPARE(tile_at(*window, 0)->name_label()->text(), QStringLiteral("🟢 fake-agent"));
    }

    void an_error_replaces_the_picture() {
        FakeAgent agent("127.0.0.2");
        serve_thumbnail(agent, bc::test::image_base64());
        auto window = make_window();
        ClientController* client = add(*window, agent);
        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(agent, client, 1);
        QVERIFY(!thumb_image(*window, client).isNull());

        agent.reply("GET", kThumbnailPath,
                    AgentReply::json({{"success", false}, {"error", "Capture failed"}}));
        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(agent, client, 2);
        QCOMPARE(thumb_label(*window, client)->text(), QStringLiteral("⚠️ Capture failed"));
        QVERIFY(thumb_label(*window, client)->pixmap().isNull());
        QVERIFY(thumb_image(*window, client).isNull());
    }

    void transport_failures_mark_the_client_disconnected_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("reply cut off") << "drop"
                                       << "⚠️ Connection lost: 127.0.0.2:";
        QTest::newRow("agent gone") << "gone"
                                    << "⚠️ Connection refused: nothing ";
    }
    void transport_failures_mark_the_client_disconnected() {
        QFETCH(QString, fault);
        QFETCH(QString, prefix);
        auto agent = std::make_unique<FakeAgent>("127.0.0.2");
        agent->reply("GET", kThumbnailPath, AgentReply::json(picture_reply()).dropped_after(20));
        auto window = make_window();
        ClientController* client = add(*window, *agent);
        if (fault == QLatin1String("gone")) agent.reset();

        overview(*window)._refresh_all_thumbnails();
        QTRY_VERIFY_WITH_TIMEOUT(
            thumb_label(*window, client)->text().startsWith(QStringLiteral("⚠️")), 15000);
        const QString text = thumb_label(*window, client)->text();
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("...")), qPrintable(text));
        QCOMPARE(text.size(), QStringLiteral("⚠️ ").size() + 30 + 3);
        QVERIFY(!client->connected());
    }

    void a_disconnected_client_sits_out_until_it_announces_itself() {
        FakeAgent broken("127.0.0.2");
        broken.reply("GET", kThumbnailPath,
                     AgentReply::json({{"success", true}, {"thumbnail", "aGVsbG8="}}));
        FakeAgent sound("127.0.0.3");
        serve_thumbnail(sound, bc::test::image_base64());
        auto window = make_window();
        ClientController* lost = add(*window, broken);
        ClientController* kept = add(*window, sound);

        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(broken, lost, 1);
        BC_SETTLE_THUMBNAILS(sound, kept, 1);
        QVERIFY(!lost->connected());

        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(sound, kept, 2);
        QCOMPARE(broken.requests(kThumbnailPath).size(), 1u);
        QCOMPARE(tile_at(*window, 0)->name_label()->text(), QStringLiteral("🟢 fake-agent"));

        // The next rebuild shows the mark; an announcement sets the flag again.
        overview(*window)._update_tiles();
        QCOMPARE(tile_at(*window, 0)->name_label()->text(), QStringLiteral("🔴 fake-agent"));
        lost->connection()->connected = true;
        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(broken, lost, 2);
    }

    void one_fetch_per_client_at_a_time() {
        FakeAgent slow("127.0.0.2");
        Gate gate;
        gate.hold(slow, picture_reply(Qt::darkGreen));
        FakeAgent fast("127.0.0.3");
        serve_thumbnail(fast, bc::test::image_base64());
        auto window = make_window();
        ClientController* held = add(*window, slow);
        ClientController* quick = add(*window, fast);

        for (int turn = 1; turn <= 4; ++turn) {
            overview(*window)._refresh_all_thumbnails();
            BC_SETTLE_THUMBNAILS(fast, quick, turn);
        }
        // The slow agent held its first request all along and got no other;
        // the fast one was not held up.
        QCOMPARE(slow.requests(kThumbnailPath).size(), 1u);
        QCOMPARE(thumb_label(*window, quick)->pixmap().size(), QSize(230, 150));
        QCOMPARE(thumb_label(*window, held)->text(), QStringLiteral("📺 Loading..."));

        gate.open = true;
        QTRY_COMPARE(thumb_label(*window, held)->pixmap().size(), QSize(230, 150));
        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(slow, held, 2);
    }

    void an_outcome_lands_on_the_new_label_after_a_rebuild_data() {
        QTest::addColumn<bool>("success");
        QTest::newRow("picture") << true;
        QTest::newRow("error") << false;
    }
    void an_outcome_lands_on_the_new_label_after_a_rebuild() {
        QFETCH(bool, success);
        FakeAgent agent("127.0.0.2");
        Gate gate;
        gate.hold(agent, success ? picture_reply() : Json{{"success", false}, {"error", "Busy"}});
        auto window = make_window();
        ClientController* client = add(*window, agent);
        overview(*window)._refresh_all_thumbnails();
        QTRY_COMPARE(agent.requests(kThumbnailPath).size(), 1u);

        QPointer<QLabel> old_label = thumb_label(*window, client);
        overview(*window)._update_tiles();
        QLabel* new_label = thumb_label(*window, client);
        QVERIFY(new_label);
        QVERIFY(new_label != old_label.data());
        QTRY_VERIFY(old_label.isNull());
        QCOMPARE(new_label->text(), QStringLiteral("📺 Loading..."));

        gate.open = true;
        BC_SETTLE_THUMBNAILS(agent, client, 1);
        if (success) {
            QCOMPARE(new_label->pixmap().size(), QSize(230, 150));
            QCOMPARE(thumb_image(*window, client).size(), QSize(230, 150));
        } else {
            QCOMPARE(new_label->text(), QStringLiteral("⚠️ Busy"));
        }
    }

    void a_rebuild_clears_the_picture() {
        FakeAgent agent("127.0.0.2");
        serve_thumbnail(agent, bc::test::image_base64());
        auto window = make_window();
        ClientController* client = add(*window, agent);
        overview(*window)._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(agent, client, 1);
        QVERIFY(!thumb_image(*window, client).isNull());
        overview(*window)._update_tiles();
        QVERIFY(thumb_image(*window, client).isNull());
        QCOMPARE(thumb_label(*window, client)->text(), QStringLiteral("📺 Loading..."));
    }

    void the_thumbnail_timer_fetches_every_connected_client() {
        FakeAgent agent("127.0.0.2");
        serve_thumbnail(agent, bc::test::image_base64());
        auto window = make_window();
        ClientController* client = add(*window, agent);
        // No call of our own: the window's timer comes round within 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(!thumb_label(*window, client)->pixmap().isNull(), 8000);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestRoster test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_roster.moc"
