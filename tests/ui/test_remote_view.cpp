// The Remote View tab and the live view windows of a real window
// (offscreen) against fake agents on loopback: the VNC connect with its
// prompt, the viewer launch (a fake viewer on the search path that records
// its arguments), the disconnect, a tile's double-click; the live view's
// status texts, its shrinking, its polls and its debug file.

#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "console_application.h"
#include "dialogs/password_dialog.h"
#include "features/remote_view/live_view_window.h"
#include "features/remote_view/remote_view_tab.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/transport.h"
#include "image/lanczos.h"
#include "theme.h"
#include "util/program_dir.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using bc::ui::LiveViewWindow;
using bc::ui::RemoteViewTab;

namespace {

const QString kTitle = QStringLiteral("🖥️ Remote View");

QByteArray encoded(const QImage& image, const char* format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return buffer.data();
}

QByteArray screen_jpeg(int width, int height, QColor colour = QColor(30, 90, 160)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, "JPEG");
}

AgentReply image_reply(const QByteArray& bytes) {
    return AgentReply::text(bytes.toStdString(), "image/jpeg");
}

// Types the password into the VNC prompt and presses OK.
ModalDriver::Action type_password(const QString& password, QString* title = nullptr) {
    return [password, title](QWidget* modal) {
        auto* dialog = qobject_cast<bc::ui::PasswordDialog*>(modal);
        if (!dialog) return;
        if (title) *title = dialog->windowTitle();
        dialog->entry()->setText(password);
        dialog->confirm_button()->click();
    };
}

QStringList recorded(const QString& record) {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestRemoteView : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;  // the program folder, the search path, the temporary folder
    QByteArray saved_path;
    QByteArray saved_tmpdir;
    QString record;
    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    RemoteViewTab* tab = nullptr;

    bc::ClientController* select_agent(bool connected = true) {
        auto client = bc::test::client_of(*agent);
        client->connected = connected;
        client->set_hostname(QString::fromStdString(agent->hostname()));  // as a ping sets it
        return bc::test::select_client(*window, client);
    }
    QString tmp_dir() const { return scratch.filePath(QStringLiteral("tmp")); }
    QString debug_path() const { return tmp_dir() + QStringLiteral("/liveview_debug.jpg"); }
    // A fake vncviewer on the search path that records its arguments.
    void install_fake_viewer() {
        const QString path = scratch.filePath(QStringLiteral("bin/vncviewer"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "#!/bin/sh\n"
            "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$BC_VIEWER_RECORD.tmp\" "
            "&& /bin/mv \"$BC_VIEWER_RECORD.tmp\" \"$BC_VIEWER_RECORD\"\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    std::size_t captures() const { return agent->requests("/api/screen/capture").size(); }
    LiveViewWindow* open_view() {
        select_agent();
        return tab->_live_view_client();
    }

  private Q_SLOTS:
    void initTestCase() {
        saved_path = qgetenv("PATH");
        saved_tmpdir = qgetenv("TMPDIR");
        record = scratch.filePath(QStringLiteral("record.txt"));
        qputenv("BC_VIEWER_RECORD", record.toLocal8Bit());
        QDir().mkpath(scratch.filePath(QStringLiteral("bin")));
        QDir().mkpath(scratch.filePath(QStringLiteral("program")));
        QDir().mkpath(tmp_dir());
        // No real viewer of this machine is ever started.
        qputenv("PATH", scratch.filePath(QStringLiteral("bin")).toLocal8Bit());
        qputenv("TMPDIR", tmp_dir().toLocal8Bit());
        bc::set_program_dir(scratch.filePath(QStringLiteral("program")));
    }
    void cleanupTestCase() {
        qputenv("PATH", saved_path);
        qputenv("TMPDIR", saved_tmpdir);
        bc::set_program_dir({});
    }
    void init() {
        QFile::remove(record);
        QFile::remove(scratch.filePath(QStringLiteral("bin/vncviewer")));
        QFile::remove(debug_path());
        agent = std::make_unique<FakeAgent>("127.0.0.5");
        window = bc::test::make_window();
        tab = &bc::test::feature<RemoteViewTab>(*window);
    }
    void cleanup() {
        for (auto* view : window->findChildren<LiveViewWindow*>()) view->close();
        QVERIFY(bc::wait_for_workers(20000));
        QCoreApplication::processEvents();
        window.reset();
        agent.reset();
    }

    void tab_at_start() {
        QCOMPARE(tab->vnc_connect_btn()->text(), QStringLiteral("🔌 Connect VNC"));
        QCOMPARE(tab->vnc_connect_btn()->property("tone"), QVariant(QStringLiteral("primary")));
        QCOMPARE(tab->vnc_disconnect_btn()->text(), QStringLiteral("❌ Disconnect"));
        QCOMPARE(tab->vnc_disconnect_btn()->property("tone"), QVariant(QStringLiteral("danger")));
        QCOMPARE(tab->vnc_status_label()->text(), QStringLiteral("Status: Not connected"));
        QCOMPARE(tab->vnc_status_label()->palette().color(QPalette::WindowText),
                 bc::ui::color(QStringLiteral("text_secondary")));
        QVERIFY(window->tab(kTitle)->isAncestorOf(tab->vnc_frame()));
        auto* placeholder = tab->vnc_frame()->findChild<QLabel*>();
        QVERIFY(placeholder);
        QCOMPARE(placeholder->text(),
                 QStringLiteral("VNC Viewer\n\nConnect to view remote desktop"));
        QCOMPARE(placeholder->font().pixelSize(), 18);
        QVERIFY(bc::ui::style_sheet().contains(QStringLiteral("QFrame#vncFrame { background: ") +
                                               bc::ui::COLORS.value(QStringLiteral("tile_bg"))));
    }

    void connect_without_a_client() {
        ModalDriver modals;
        tab->vnc_connect_btn()->click();
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(modals.seen[0].kind, QStringLiteral("message"));
        QCOMPARE(modals.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(modals.seen[0].text, QStringLiteral("No client selected"));
    }

    void prompt_without_a_password_sends_nothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("OK on an empty field") << false;
        QTest::newRow("Cancel") << true;
    }
    void prompt_without_a_password_sends_nothing() {
        QFETCH(bool, cancel);
        select_agent();
        ModalDriver modals;
        QString title;
        if (cancel) {
            modals.expect([&title](QWidget* modal) {
                title = modal->windowTitle();
                qobject_cast<QDialog*>(modal)->reject();
            });
        } else {
            modals.expect(type_password(QString(), &title));
        }
        window->workspace().command_button(bc::ui::Command::Remote)->click();
        QCOMPARE(title, QStringLiteral("Enter root password for VNC"));
        QVERIFY(bc::wait_for_workers(10000));
        QCoreApplication::processEvents();
        QCOMPARE(agent->requests("/api/vnc/start").size(), 0u);
        QCOMPARE(modals.seen.size(), 1);  // no message either
    }

    void refusals_show_an_error_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("no reason") << QByteArray(R"({"success": false})") << "VNC failed";
        QTest::newRow("reason") << QByteArray(
                                       R"({"success": false, "error": "Wrong root password"})")
                                << "Wrong root password";
        QTest::newRow("no address") << QByteArray(R"({"success": true})")
                                    << "VNC server address missing or invalid in the reply";
    }
    void refusals_show_an_error() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        install_fake_viewer();
        agent->reply("POST", "/api/vnc/start",
                     AgentReply::text(reply.toStdString(), "application/json"));
        select_agent();
        ModalDriver modals;
        modals.expect(type_password(QStringLiteral("pw")));
        tab->_connect_vnc();
        QTRY_COMPARE(modals.message_titles(), QStringList({QStringLiteral("Error")}));
        QCOMPARE(modals.seen.last().text, message);
        QCOMPARE(tab->vnc_status_label()->text(), QStringLiteral("Status: Not connected"));
        QVERIFY(!QFileInfo::exists(record));
    }

    void unreachable_agent_shows_the_failure() {
        agent.reset();
        auto client = std::make_shared<bc::ClientConnection>(
            bc::test::transport(), QStringLiteral("127.0.0.5"), bc::test::closed_port("127.0.0.5"));
        bc::test::select_client(*window, client);
        ModalDriver modals;
        modals.expect(type_password(QStringLiteral("pw")));
        tab->_connect_vnc();
        QTRY_COMPARE(modals.message_titles(), QStringList({QStringLiteral("Error")}));
        QVERIFY2(modals.seen.last().text.contains(QLatin1String("Connection")),
                 qPrintable(modals.seen.last().text));
        agent = std::make_unique<FakeAgent>("127.0.0.5");
    }

    // The password goes to the agent and nowhere else; the viewer gets the
    // address alone.
    void connect_starts_the_viewer() {
        install_fake_viewer();
        agent->reply(
            "POST", "/api/vnc/start",
            AgentReply::json({{"success", true}, {"host", "10.9.8.7"}, {"vnc_port", 5901}}));
        select_agent();
        ConsoleCapture console;
        ModalDriver modals;
        modals.expect(type_password(QStringLiteral("root-pw-42")));
        tab->vnc_connect_btn()->click();
        QTRY_COMPARE(tab->vnc_status_label()->text(),
                     QStringLiteral("Status: Connected to 10.9.8.7:5901"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
        QCOMPARE(recorded(record),
                 QStringList({QStringLiteral("1"), QStringLiteral("10.9.8.7:5901")}));
        QCOMPARE(tab->last_launch().argument, QStringLiteral("10.9.8.7:5901"));
        QCOMPARE(modals.message_titles(), QStringList());
        const auto sent = agent->requests("/api/vnc/start");
        QCOMPARE(sent.size(), 1u);
        QVERIFY(sent[0].json() == Json({{"password", "root-pw-42"}}));
        for (const QString& line : console.lines())
            QVERIFY(!line.contains(QLatin1String("root-pw-42")));
    }

    void no_viewer_anywhere() {
        agent->reply(
            "POST", "/api/vnc/start",
            AgentReply::json({{"success", true}, {"host", "10.9.8.7"}, {"vnc_port", "5902"}}));
        select_agent();
        ModalDriver modals;
        modals.expect(type_password(QStringLiteral("pw")));
        window->workspace().command_button(bc::ui::Command::Remote)->click();
        QTRY_COMPARE(modals.message_titles(), QStringList({QStringLiteral("VNC Viewer")}));
        QCOMPARE(
            modals.seen.last().text,
            QStringLiteral("VNC Server is running.\n\nPlease connect manually to:\n10.9.8.7:5902\n"
                           "Password: (the one you entered)"));
        QCOMPARE(tab->vnc_status_label()->text(),
                 QStringLiteral("Status: Connected to 10.9.8.7:5902"));
        QVERIFY(!tab->last_launch().started);
    }

    void disconnect_data() {
        QTest::addColumn<bool>("selected");
        QTest::newRow("a client selected") << true;
        QTest::newRow("no client") << false;
    }
    void disconnect() {
        QFETCH(bool, selected);
        agent->reply("POST", "/api/vnc/stop",
                     AgentReply::json({{"success", false}, {"error", "not running"}}));
        if (selected) select_agent();
        ModalDriver modals;
        tab->vnc_disconnect_btn()->click();
        QCOMPARE(tab->vnc_status_label()->text(), QStringLiteral("Status: Disconnected"));
        const auto sent = agent->requests("/api/vnc/stop");
        QCOMPARE(sent.size(), selected ? 1u : 0u);
        if (selected) {
            QCOMPARE(sent[0].method, std::string("POST"));
            QCOMPARE(sent[0].body, std::string());
        }
        QCOMPARE(modals.seen.size(), 0);
    }

    void double_click_on_a_tile() {
        auto* first = bc::test::add_client(*window, agent->qhost(), agent->port());
        FakeAgent other("127.0.0.6");
        auto* second = bc::test::add_client(*window, other.qhost(), other.port());
        QVERIFY(first && second);
        QCOMPARE(window->workspace().selected(), second);
        bc::ui::ClientTile* tile = bc::test::feature<bc::ui::OverviewTab>(*window).tile(first);
        QVERIFY(tile);
        ModalDriver modals;
        QString title;
        int tab_at_prompt = -1;
        modals.expect([&](QWidget* modal) {
            title = modal->windowTitle();
            tab_at_prompt = window->notebook()->currentIndex();
            qobject_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseDClick(tile, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Enter root password for VNC"));
        QCOMPARE(window->notebook()->tabText(tab_at_prompt), kTitle);
        QCOMPARE(window->workspace().selected(), first);
    }

    // --- the live view ---------------------------------------------------

    void live_view_refuses_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("message");
        QTest::newRow("no client") << false << "Please select a client first";
        QTest::newRow("not connected") << true << "Client is not connected";
    }
    void live_view_refuses() {
        QFETCH(bool, selected);
        QFETCH(QString, message);
        if (selected) select_agent(false);
        ModalDriver modals;
        window->workspace().command_button(bc::ui::Command::LiveView)->click();
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(modals.seen[0].title, QStringLiteral("Live View"));
        QCOMPARE(modals.seen[0].text, message);
        QVERIFY(window->findChildren<LiveViewWindow*>().isEmpty());
    }

    void live_view_window() {
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(1920, 1080)));
        select_agent();
        window->workspace().command_button(bc::ui::Command::LiveView)->click();
        const auto views = window->findChildren<LiveViewWindow*>();
        QCOMPARE(views.size(), 1);
        LiveViewWindow* view = views[0];
        QVERIFY(view->isWindow());
        QVERIFY(!view->isModal());
        QCOMPARE(view->windowTitle(), QStringLiteral("Live View - fake-agent (127.0.0.5)"));
        QCOMPARE(view->size(), QSize(1024, 768));
        QCOMPARE(view->status_label()->text(), QStringLiteral("Connecting..."));
        QCOMPARE(view->status_label()->font().family(), QStringLiteral("Arial"));
        QCOMPARE(view->status_label()->font().pointSize(), 12);
        // A later change of selection does not move the window.
        FakeAgent other("127.0.0.6");
        bc::test::select_client(*window, bc::test::client_of(other));
        QTRY_VERIFY_WITH_TIMEOUT(view->status_label()->text().startsWith(QLatin1String("Live - ")),
                                 10000);
        QCOMPARE(other.requests("/api/screen/capture").size(), 0u);
        // Shrunk to the image area, which is laid out by now.
        const QSize shown = bc::image::fit_size({1920, 1080}, view->image_label()->size());
        QCOMPARE(view->status_label()->text(),
                 QStringLiteral("Live - fake-agent | %1x%2 | Press ESC to close")
                     .arg(shown.width())
                     .arg(shown.height()));
        QCOMPARE(view->image_label()->pixmap().size(), shown);
        QVERIFY(shown.width() < 1920);
    }

    void status_texts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("exception_line");
        QTest::newRow("200 image") << 200 << QByteArray("image/jpeg") << screen_jpeg(640, 360) << 0
                                   << "Live - fake-agent | 640x360 | Press ESC to close" << false;
        QTest::newRow("200 json") << 200 << QByteArray("application/json")
                                  << QByteArray(
                                         R"({"success": false, "error": "Screen capture failed"})")
                                  << 0 << "Error: Screen capture failed" << false;
        QTest::newRow("500 not json")
            << 500 << QByteArray("text/html") << QByteArray("<h1>Internal</h1>") << 0
            << "Error: HTTP 500" << false;
        QTest::newRow("json without error")
            << 403 << QByteArray("application/json") << QByteArray(R"({"success": false})") << 0
            << "Error: Unknown error" << false;
        QTest::newRow("time-out") << 200 << QByteArray("image/jpeg") << screen_jpeg(64, 48) << 7000
                                  << "Timeout - retrying..." << false;
        QTest::newRow("image that does not decode")
            << 200 << QByteArray("image/jpeg") << QByteArray("definitely not a jpeg") << 0
            << "Error: Could not decode the image" << true;
    }
    void status_texts() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(int, delay_ms);
        QFETCH(QString, text);
        QFETCH(bool, exception_line);
        agent->reply("GET", "/api/screen/capture",
                     AgentReply::text(body.toStdString(), type.toStdString(), status)
                         .after(std::chrono::milliseconds(delay_ms)));
        ConsoleCapture console;
        ModalDriver modals;
        LiveViewWindow* view = open_view();
        QVERIFY(view);
        if (exception_line) {
            // The failure's text, cut to 50 characters.
            QTRY_VERIFY_WITH_TIMEOUT(view->status_label()->text().startsWith(text), 15000);
            QVERIFY(view->status_label()->text().size() <= 7 + 50);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(view->status_label()->text(), text, 15000);
        }
        QCOMPARE(console.contains(QStringLiteral("[LiveView] Exception: ")), exception_line);
        // Failures never close the window or raise a message; polling goes on.
        QVERIFY(view->isVisible());
        QCOMPARE(modals.seen.size(), 0);
        if (delay_ms == 0) QTRY_VERIFY_WITH_TIMEOUT(captures() >= 2, 10000);
    }

    void unreachable_agent_in_the_live_view() {
        auto client = std::make_shared<bc::ClientConnection>(
            bc::test::transport(), QStringLiteral("127.0.0.5"), bc::test::closed_port("127.0.0.5"));
        client->connected = true;
        bc::test::select_client(*window, client);
        ConsoleCapture console;
        LiveViewWindow* view = tab->_live_view_client();
        QTRY_VERIFY_WITH_TIMEOUT(
            view->status_label()->text().startsWith(QLatin1String("Error: Connection refused")),
            10000);
        QCOMPARE(view->status_label()->text().size(), 7 + 50);
        QVERIFY(console.contains(QStringLiteral("[LiveView] Exception: Connection refused")));
    }

    // The last image stays on show when a poll fails.
    void an_error_keeps_the_image() {
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(320, 200)));
        LiveViewWindow* view = open_view();
        QTRY_VERIFY_WITH_TIMEOUT(view->status_label()->text().startsWith(QLatin1String("Live - ")),
                                 10000);
        agent->reply("GET", "/api/screen/capture", AgentReply::json({{"error", "busy"}}, 500));
        QTRY_COMPARE_WITH_TIMEOUT(view->status_label()->text(), QStringLiteral("Error: busy"),
                                  10000);
        QCOMPARE(view->image_label()->pixmap().size(), QSize(320, 200));
    }

    // Before the window is laid out the frame is shown at full size.
    void not_laid_out_shows_full_size() {
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(1920, 1080)));
        auto client = bc::test::client_of(*agent);
        client->set_hostname(QStringLiteral("fake-agent"));
        auto* view = new LiveViewWindow(client, window.get());  // never shown
        QVERIFY(view->image_label()->height() <= LiveViewWindow::kLaidOut);
        view->update_screen();
        QTRY_COMPARE_WITH_TIMEOUT(
            view->status_label()->text(),
            QStringLiteral("Live - fake-agent | 1920x1080 | Press ESC to close"), 10000);
        view->close();
    }

    // One poll 500 ms after opening, then one 1000 ms after each has ended:
    // polls never overlap, also with a slow agent.
    void polls_never_overlap() {
        // Shared with the handler: a poll still in flight when this test
        // returns ends after it.
        auto in_flight = std::make_shared<std::atomic<int>>(0);
        auto overlap = std::make_shared<std::atomic<int>>(0);
        const std::string jpeg = screen_jpeg(64, 48).toStdString();
        FakeAgent* const fake = agent.get();
        agent->on("GET", "/api/screen/capture", [=](const bc::test::LoggedRequest&) {
            if (++*in_flight > 1) ++*overlap;
            fake->wait(std::chrono::milliseconds(1500));
            --*in_flight;
            return AgentReply::text(jpeg, "image/jpeg");
        });
        LiveViewWindow* view = open_view();
        QTRY_VERIFY_WITH_TIMEOUT(captures() >= 3, 20000);
        QCOMPARE(overlap->load(), 0);
        const auto sent = agent->requests("/api/screen/capture");
        QVERIFY(sent[0].query.empty());
        view->close();
    }

    void no_request_after_escape_data() {
        QTest::addColumn<bool>("after_first_poll");
        QTest::newRow("before the first poll") << false;
        QTest::newRow("with the next poll scheduled") << true;
    }
    void no_request_after_escape() {
        QFETCH(bool, after_first_poll);
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(64, 48)));
        LiveViewWindow* view = open_view();
        QPointer<LiveViewWindow> alive(view);
        std::size_t seen = 0;
        if (after_first_poll) {
            QTRY_VERIFY_WITH_TIMEOUT(
                view->status_label()->text().startsWith(QLatin1String("Live - ")), 10000);
            seen = captures();
        }
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!alive);  // closed and gone
        QTest::qWait(2500);   // past the 500 ms and 1000 ms polls
        QCOMPARE(captures(), seen);
    }

    void close_box_ends_the_view() {
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(64, 48)));
        LiveViewWindow* view = open_view();
        QPointer<LiveViewWindow> alive(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->status_label()->text().startsWith(QLatin1String("Live - ")),
                                 10000);
        view->close();
        QTRY_VERIFY(!alive);
        const std::size_t seen = captures();
        QTest::qWait(1500);
        QCOMPARE(captures(), seen);
    }

    // Several windows for one client poll on their own.
    void two_windows() {
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(64, 48)));
        LiveViewWindow* a = open_view();
        LiveViewWindow* b = tab->_live_view_client();
        QVERIFY(a && b && a != b);
        QTRY_VERIFY_WITH_TIMEOUT(a->status_label()->text().startsWith(QLatin1String("Live - ")) &&
                                     b->status_label()->text().startsWith(QLatin1String("Live - ")),
                                 10000);
        a->close();
        QTRY_VERIFY_WITH_TIMEOUT(captures() >= 4, 10000);
        QVERIFY(b->isVisible());
    }

    // The first frame of each window goes to the temporary folder's
    // "liveview_debug.jpg", owner-only; a link planted at that name is
    // replaced and the file it pointed to stays untouched.
    void debug_file_first_frame_of_each_window() {
        const QString victim = scratch.filePath(QStringLiteral("victim.txt"));
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("not to be overwritten");
        }
        QVERIFY(QFile::link(victim, debug_path()));
        const QByteArray first = screen_jpeg(64, 48, Qt::red);
        const QByteArray second = screen_jpeg(64, 48, Qt::green);
        agent->reply("GET", "/api/screen/capture", image_reply(first));
        ConsoleCapture console;
        LiveViewWindow* view = open_view();
        QTRY_VERIFY_WITH_TIMEOUT(view->first_frame_saved(), 10000);
        QCOMPARE(console.starting_with(QStringLiteral("[LiveView] DEBUG: Saved to ")),
                 QStringList({QStringLiteral("[LiveView] DEBUG: Saved to ") + debug_path()}));
        struct stat st {};
        QCOMPARE(lstat(debug_path().toLocal8Bit().constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(file_bytes(debug_path()), first);
        QCOMPARE(file_bytes(victim), QByteArray("not to be overwritten"));

        // Later frames of the same window are not written.
        agent->reply("GET", "/api/screen/capture", image_reply(second));
        const std::size_t seen = captures();
        QTRY_VERIFY_WITH_TIMEOUT(captures() >= seen + 2, 10000);
        QCOMPARE(file_bytes(debug_path()), first);
        QCOMPARE(console.starting_with(QStringLiteral("[LiveView] DEBUG")).size(), 1);

        // A second window writes its own first frame.
        LiveViewWindow* again = tab->_live_view_client();
        QTRY_VERIFY_WITH_TIMEOUT(again->first_frame_saved(), 10000);
        QCOMPARE(file_bytes(debug_path()), second);
    }

    void debug_file_that_cannot_be_written() {
        // A folder at the name: the rename fails, the view goes on and the
        // next frame tries again.
        QVERIFY(QDir().mkpath(debug_path() + QStringLiteral("/occupied")));
        agent->reply("GET", "/api/screen/capture", image_reply(screen_jpeg(64, 48)));
        ConsoleCapture console;
        LiveViewWindow* view = open_view();
        QTRY_VERIFY_WITH_TIMEOUT(
            console.starting_with(QStringLiteral("[LiveView] Could not save debug: ")).size() >= 2,
            10000);
        QVERIFY(!view->first_frame_saved());
        QVERIFY(view->status_label()->text().startsWith(QLatin1String("Live - ")));
        QDir(debug_path()).removeRecursively();
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestRemoteView test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_remote_view.moc"
