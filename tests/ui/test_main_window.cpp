// The main window built for real on the offscreen platform.

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "console_application.h"
#include "features/overview/overview_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "net/client_connection.h"
#include "theme.h"
#include "util/program_dir.h"
#include "util/ui_post.h"
#include "window_icon.h"

using bc::test::ConsoleCapture;
using bc::ui::BrindlecoveAdmin;

namespace {

QString source_asset(const QString& name) {
    return QDir(qEnvironmentVariable("BRINDLECOVE_TEST_SOURCE_DIR"))
        .filePath(QStringLiteral("../assets/") + name);
}

// A program folder "<tmp>/bin" with the chosen data files.
struct ProgramFolder {
    QTemporaryDir root;
    QString bin() const { return root.filePath(QStringLiteral("bin")); }
    ProgramFolder() { QDir(root.path()).mkpath(QStringLiteral("bin/favicon")); }
    void add_svg(const QByteArray& content = {}) const {
        const QString target = QDir(bin()).filePath(QStringLiteral("brindlecove-inapp.svg"));
        if (content.isEmpty()) {
            QFile::copy(source_asset(QStringLiteral("brindlecove-inapp.svg")), target);
        } else {
            QFile f(target);
            f.open(QIODevice::WriteOnly);
            f.write(content);
        }
    }
    void add_png_logo() const {
        QImage image(360, 100, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        image.save(root.filePath(QStringLiteral("brindlecove-logo.png")));
    }
    void add_png_icon() const {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(QDir(bin()).filePath(QStringLiteral("favicon/favicon-32x32.png")));
    }
};

// A window that leaves UDP port 5696 alone.
bc::ui::WindowOptions quiet() { return bc::test::quiet_window(); }

// Closes the next modal message box and hands back its title and text.
struct MessageBoxWatcher {
    QString title, text;
    void arm() {
        QTimer::singleShot(0, [this] { poll(); });
    }
    void poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
            return;
        }
        QTimer::singleShot(10, [this] { poll(); });
    }
};

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
  public:
    QString opened_url;
  public Q_SLOTS:
    void open_url(const QUrl& url) { opened_url = url.toString(); }

  private Q_SLOTS:
    // The real program folder, with the delivered logo and icons.
    void init() { bc::set_program_dir(QStringLiteral(BRINDLECOVE_BIN_DIR)); }

    void tabs_are_the_ten_in_order() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        const QStringList expected = {
            QStringLiteral("📊 Overview"),   QStringLiteral("🖥️ Remote View"),
            QStringLiteral("📁 Files"),      QStringLiteral("💻 Terminal"),
            QStringLiteral("📈 System"),     QStringLiteral("📦 Apps"),
            QStringLiteral("🚨 USB Alerts"), QStringLiteral("🌐 DNS History"),
            QStringLiteral("📜 Commands"),   QStringLiteral("📝 Tests")};
        QCOMPARE(window.notebook()->count(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(window.notebook()->tabText(i), expected[i]);
        QCOMPARE(window.notebook()->currentWidget(), window.tab(QStringLiteral("📊 Overview")));
        window.select_tab(QStringLiteral("🖥️ Remote View"));
        QCOMPARE(window.notebook()->currentWidget(),
                 window.tab(QStringLiteral("🖥️ Remote View")));
        QCOMPARE(window.tab(QStringLiteral("📝 Tests")), window.tab(QStringLiteral("📝 Tests")));
        QCOMPARE(window.tab(QStringLiteral("nope")), nullptr);
        QCOMPARE(window.windowTitle(), QStringLiteral("Brindlecove Admin"));
        QCOMPARE(window.selected_label()->text(), QStringLiteral("No client selected"));
        QVERIFY(
            bc::test::feature<bc::ui::OverviewTab>(window).no_clients_label()->text().startsWith(
                QStringLiteral("No clients connected.\n")));
    }

    void toolbar_and_sidebar_buttons() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        QStringList texts;
        for (auto* b : window.findChildren<QPushButton*>()) texts << b->text();
        for (const char* t : {"➕ Manual Connect", "🔄 Check for Updates", "🔄 Restart App", "🔒 Lock",
                              "🔄 Reboot", "⏻ Shutdown", "📺 Share", "👁️ View",
                              "🖥️ Remote", "🔍 Scan Network", "🌐 Open Link"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
        QPushButton* share = window.workspace().command_button(bc::ui::Command::Share);
        QPushButton* scan = window.workspace().command_button(bc::ui::Command::ScanNetwork);
        QLineEdit* url = window.workspace().url_entry();
        QVERIFY(share && scan && url);
        QCOMPARE(share->text(), QStringLiteral("📺 Share"));
        QCOMPARE(scan->width(), 110);
        QCOMPARE(url->placeholderText(),
                 QStringLiteral("Enter URL to open on all connected PCs..."));
    }

    void sizes_data() {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("initial") << QSize() << QSize(1366, 768);
        QTest::newRow("too small") << QSize(400, 300) << QSize(900, 500);
        QTest::newRow("minimum") << QSize(900, 500) << QSize(900, 500);
        QTest::newRow("large") << QSize(1920, 1080) << QSize(1920, 1080);
    }
    void sizes() {
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (requested.isValid()) window.resize(requested);
        QTRY_COMPARE(window.size(), expected);
        QTRY_COMPARE(window.sidebar()->width(), 220);
        QCOMPARE(window.minimumSize(), QSize(900, 500));
    }

    void url_entry_takes_spare_width() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1000, 600);
        QTRY_COMPARE(window.width(), 1000);
        QApplication::processEvents();
        QLineEdit* url = window.workspace().url_entry();
        QVERIFY(url);
        const int narrow = url->width();
        window.resize(1400, 600);
        QTRY_COMPARE(window.width(), 1400);
        QTRY_COMPARE(url->width(), narrow + 400);
        QCOMPARE(window.sidebar()->width(), 220);
    }

    void logo_fallback_chain_data() {
        QTest::addColumn<bool>("svg");
        QTest::addColumn<bool>("broken_svg");
        QTest::addColumn<bool>("png");
        QTest::addColumn<QString>("expect");  // "svg", "png" or "text"
        QTest::newRow("svg") << true << false << true << "svg";
        QTest::newRow("png when svg missing") << false << false << true << "png";
        QTest::newRow("png when svg broken") << false << true << true << "png";
        QTest::newRow("text when nothing") << false << false << false << "text";
    }
    void logo_fallback_chain() {
        QFETCH(bool, svg);
        QFETCH(bool, broken_svg);
        QFETCH(bool, png);
        QFETCH(QString, expect);
        ProgramFolder folder;
        if (svg) folder.add_svg();
        if (broken_svg) folder.add_svg("<svg this is not");
        if (png) folder.add_png_logo();
        bc::set_program_dir(folder.bin());

        ConsoleCapture console;
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        const QStringList errors =
            console.starting_with(QStringLiteral("[ERROR] Failed to load SVG logo: "));
        QCOMPARE(errors.size(), expect == QLatin1String("svg") ? 0 : 1);
        if (expect == QLatin1String("svg")) {
            QCOMPARE(window.logo_label()->pixmap().size(), QSize(180, 50));
        } else if (expect == QLatin1String("png")) {
            QCOMPARE(window.logo_label()->pixmap().size(), QSize(180, 50));
            QCOMPARE(window.logo_label()->pixmap().toImage().pixelColor(90, 25), QColor(Qt::blue));
        } else {
            QVERIFY(window.logo_label()->pixmap().isNull());
            QCOMPARE(window.logo_label()->text(), QStringLiteral("🖥️ Brindlecove"));
            QVERIFY(window.logo_label()->font().bold());
        }
    }

    void window_icon_data() {
        QTest::addColumn<bool>("png");
        QTest::addColumn<bool>("expect_icon");
        QTest::newRow("no favicon folder") << false << false;
        QTest::newRow("png icon") << true << true;
    }
    void window_icon() {
        QFETCH(bool, png);
        QFETCH(bool, expect_icon);
        ProgramFolder folder;
        QDir(folder.bin()).rmdir(QStringLiteral("favicon"));
        if (png) {
            QDir(folder.bin()).mkpath(QStringLiteral("favicon"));
            folder.add_png_icon();
        }
        bc::set_program_dir(folder.bin());
        QApplication::setWindowIcon(QIcon());
        ConsoleCapture console;
        QWidget w;
        bc::ui::set_window_icon(&w);
        QVERIFY(console.starting_with(QStringLiteral("[Warning]")).isEmpty());
        QCOMPARE(!w.windowIcon().isNull(), expect_icon);
        // A PNG icon also becomes the default of windows opened later.
        QCOMPARE(!QApplication::windowIcon().isNull(), expect_icon);
    }

    void failing_tab_builder_leaves_later_tabs_empty() {
        ConsoleCapture console;
        QStringList built;
        bc::ui::WindowOptions options = quiet();
        options.before_tab_build = [&built](const QString& title) {
            if (title == QStringLiteral("📁 Files")) throw std::runtime_error("files tab broke");
            built << title;
        };
        BrindlecoveAdmin window(bc::test::transport(), options);
        QCOMPARE(built, QStringList(
                            {QStringLiteral("📊 Overview"), QStringLiteral("🖥️ Remote View")}));
        QVERIFY(console.contains(QStringLiteral("[ERROR] Setup UI failed: files tab broke")));
        QCOMPARE(window.notebook()->count(), 10);
        QVERIFY(bc::test::feature<bc::ui::OverviewTab>(window).tiles_frame() != nullptr);
        for (const char* title : {"📁 Files", "💻 Terminal", "📝 Tests"}) {
            QWidget* page = window.tab(QString::fromUtf8(title));
            QVERIFY(page->layout() == nullptr && page->children().isEmpty());
        }
        // The timers are still started: the roster's two timers are running.
        const auto timers =
            bc::test::feature<bc::ui::RosterActions>(window).findChildren<QTimer*>();
        QCOMPARE(timers.size(), 2);
        for (QTimer* timer : timers) QVERIFY(timer->isActive());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // The window's background activities start in their fixed order, whatever
    // features they belong to, each with the line its failure prints.
    void background_starts_in_their_order() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        QStringList failures;
        for (const auto& feature : window.features())
            for (const bc::ui::BackgroundStart& start : feature->background())
                failures << QString::fromUtf8(start.failure);
        QCOMPARE(failures, QStringList({QStringLiteral("[ERROR] Refresh timer failed: "),
                                        QStringLiteral("[ERROR] Thumbnail timer failed: "),
                                        QStringLiteral("[ERROR] Discovery listener failed: "),
                                        QStringLiteral("[ERROR] USB polling failed: ")}));
    }

    void callback_errors_keep_the_console_running() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        ConsoleCapture console;
        QTimer::singleShot(0, &window, [] { throw std::runtime_error("boom in a timer"); });
        QTRY_VERIFY(
            console.contains(QStringLiteral("[QT ERROR] std::runtime_error: boom in a timer")));

        auto* button = new QPushButton(QStringLiteral("x"), &window);
        connect(button, &QPushButton::clicked, [] { throw std::logic_error("boom in a button"); });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(
            console.contains(QStringLiteral("[QT ERROR] std::logic_error: boom in a button")));

        // A message quoting outside text keeps its control characters visible.
        QTimer::singleShot(0, &window, [] { throw std::runtime_error("bad name a\x1b[2Jb\nc"); });
        QTRY_VERIFY(console.contains(
            QStringLiteral("[QT ERROR] std::runtime_error: bad name a\\x1b[2Jb\\x0ac")));

        // The event loop still runs, and a posted call still arrives.
        bool ran = false;
        bc::post_to_ui(QPointer<QObject>(&window), [&ran] { ran = true; });
        QTRY_VERIFY(ran);
        // The trace follows the line.
        const QString line = console.starting_with(QStringLiteral("[QT ERROR]")).first();
        QVERIFY(line.contains(QStringLiteral("\n")));
    }

    void posted_call_to_a_gone_target_is_dropped() {
        bool ran = false;
        auto* target = new QObject;
        bc::post_to_ui(QPointer<QObject>(target), [&ran] { ran = true; });
        delete target;
        QTest::qWait(50);
        QVERIFY(!ran);
    }

    void close_destroys_the_window() {
        ConsoleCapture console;
        auto* window = new BrindlecoveAdmin(bc::test::transport(), quiet());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy destroyed(window, &QObject::destroyed);
        QPointer<BrindlecoveAdmin> guard(window);
        window->close();
        QVERIFY(!guard.isNull());
        QVERIFY(!bc::test::feature<bc::ui::RosterActions>(*guard).discovery_running());
        QTRY_COMPARE(destroyed.count(), 1);
        const QStringList lines =
            console.starting_with(QStringLiteral("[DEBUG] Window close requested"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("\n")));  // the call stack follows
    }

    void check_for_updates_opens_the_update_page() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url");
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        window._check_for_updates();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(opened_url.startsWith(QStringLiteral("https://")));
        QVERIFY(opened_url.endsWith(QStringLiteral("/version/1.0/")));
    }

    void restart_starts_a_new_console_with_the_token() {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("started.txt"));
        const QString script = dir.filePath(QStringLiteral("fake-console.sh"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral(
                "#!/bin/sh\necho \"$*|$BRINDLECOVE_CLIENT_PWD\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                .arg(out)
                .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        auto* window =
            new BrindlecoveAdmin(bc::test::transport(QStringLiteral("client secret")), quiet());
        window->restart_program = script;
        QSignalSpy destroyed(window, &QObject::destroyed);
        window->_restart_app();
        QTRY_COMPARE(destroyed.count(), 1);
        QTRY_VERIFY(QFile::exists(out));
        QFile result(out);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll().trimmed(), QByteArray("--skip-auth|client secret"));
    }

    void failed_restart_shows_an_error_and_keeps_the_window() {
        BrindlecoveAdmin window(bc::test::transport(), quiet());
        window.restart_program = QStringLiteral("/nonexistent/brindlecove-admin");
        MessageBoxWatcher box;
        box.arm();
        window._restart_app();
        QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY2(box.text.startsWith(QStringLiteral("Failed to restart: ")), qPrintable(box.text));
        QVERIFY(bc::test::feature<bc::ui::RosterActions>(window).discovery_running());
        QVERIFY(window.isEnabled());
    }

    void palette() {
        QCOMPARE(bc::ui::COLORS.size(), 14);
        QCOMPARE(bc::ui::COLORS.value(QStringLiteral("primary")), QStringLiteral("#2563EB"));
        QCOMPARE(bc::ui::COLORS.value(QStringLiteral("secondary")),
                 bc::ui::COLORS.value(QStringLiteral("text_secondary")));
        QVERIFY(bc::ui::style_sheet().contains(QStringLiteral("#D97706")));
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestMainWindow test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_main_window.moc"
