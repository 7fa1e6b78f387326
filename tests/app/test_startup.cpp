// Start-up: the banner, restart mode, and the real executable from start to
// Ctrl+C. The console is started with a home folder of its own, prepared by
// the console's own code as an earlier run would have left it: signed in
// (password, 2FA secret and a valid login session) to come up straight to
// the main window, or with less to stop in a gate window. Run under
// tests/fixtures/with-keyring.sh.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "app/gate_home.h"
#include "console_application.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "startup.h"
#include "theme.h"
#include "util/config_dir.h"
#include "util/restart.h"
#include "util/settings.h"

using bc::test::ConsoleCapture;

namespace {

// Closes the main window once it is up; `token` gets the client password
// its agent transport was made with.
void close_main_window_soon(QString* token) {
    QTimer::singleShot(200, [token] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* admin = qobject_cast<bc::ui::BrindlecoveAdmin*>(w)) {
                *token = admin->workspace().transport()->client_password();
                admin->close();
            }
    });
}

// The lines of a start within a valid login session.
const QByteArray kSessionLines =
    "[Session] Session valid, expires in 8.0 hours\n"
    "[Session] Valid session found, 8.0 hours remaining\n"
    "[Auth] Skipping login (using existing session)\n";

// What a home folder holds before the console starts.
enum class Prepared { Nothing, Password, Enrolled, SignedIn };

void prepare(Prepared what) {
    if (what >= Prepared::Password) bc::test::GateHome::add_password();
    if (what >= Prepared::Enrolled) bc::test::GateHome::add_2fa_secret();
    if (what >= Prepared::SignedIn) bc::test::GateHome::add_session();
}

// The console started for real, with its own HOME.
struct ConsoleProcess {
    bc::test::GateHome home;
    QProcess process;
    QByteArray output;

    void start(const QStringList& args, const QString& client_pwd = {}, bool set_pwd = false,
               Prepared prepared = Prepared::SignedIn) {
        prepare(prepared);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QString::fromLatin1(bc::TWO_FA_PASSPHRASE_ENV),
                   QString::fromLatin1(bc::test::kTestPassphrase));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("BRINDLECOVE_CLIENT_PWD"));
        if (set_pwd) env.insert(QStringLiteral("BRINDLECOVE_CLIENT_PWD"), client_pwd);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(BRINDLECOVE_ADMIN_EXE), args);
    }
    bool wait_for(const QByteArray& text, int ms = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(text) && timer.elapsed() < ms) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return output.contains(text);
    }
    void interrupt_and_wait() {
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(20000));
        output += process.readAllStandardOutput();
    }
};

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void banner_byte_for_byte() {
        const std::string expected =
            "\n"
            "╔═══════════════════════════════════════════════════════════╗\n"
            "║                  Brindlecove Admin                         ║\n"
            "║         Remote Monitoring & Administration Platform        ║\n"
            "╚═══════════════════════════════════════════════════════════╝\n"
            "        \n";
        QCOMPARE(bc::app::banner(), expected);
        // The frame is 61 characters, the text lines one more.
        const QStringList lines =
            QString::fromStdString(bc::app::banner()).split(QLatin1Char('\n'));
        QCOMPARE(lines[1].size(), 61);
        QCOMPARE(lines[2].size(), 62);
        QCOMPARE(lines[3].size(), 62);
        QCOMPARE(lines[4].size(), 61);
    }

    void restart_mode_flag_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("restart");
        QTest::newRow("none") << QStringList{"prog"} << false;
        QTest::newRow("only flag") << QStringList{"prog", "--skip-auth"} << true;
        QTest::newRow("after others") << QStringList{"prog", "-x", "foo", "--skip-auth"} << true;
        QTest::newRow("program name only") << QStringList{"--skip-auth"} << false;
        QTest::newRow("look-alike") << QStringList{"prog", "--skip-auth=1", "skip-auth"} << false;
    }
    void restart_mode_flag() {
        QFETCH(QStringList, args);
        QFETCH(bool, restart);
        QCOMPARE(bc::is_restart_mode(args), restart);
    }

    // In process: start-up runs to the main window; closing it ends the loop.
    void closing_the_window_ends_startup() {
        bc::test::GateHome home;
        prepare(Prepared::SignedIn);
        ConsoleCapture console;
        QString token = QStringLiteral("not seen");
        close_main_window_soon(&token);
        bc::app::run_startup(*qApp, {QStringLiteral("prog")});
        const QStringList lines = console.lines();
        QVERIFY(lines.first().startsWith(QStringLiteral("\n╔")));
        QVERIFY(lines.contains(QStringLiteral("[DEBUG] Creating BrindlecoveAdmin...")));
        QVERIFY(lines.contains(QStringLiteral("[DEBUG] Starting mainloop...")));
        QCOMPARE(lines.last(), QStringLiteral("[DEBUG] Mainloop exited"));
        QVERIFY(console.contains(QStringLiteral("[DEBUG] Window close requested")));
        // An ordinary start sends no agent token.
        QVERIFY(token.isEmpty());
    }

    // The client password handed over by a restart leaves the environment
    // as start-up reads it: the programs the console starts do not inherit
    // it. In an ordinary start it is not read, and goes all the same.
    void handed_over_password_leaves_the_environment_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("restored");
        QTest::newRow("restart mode") << QStringList{"prog", "--skip-auth"} << true;
        QTest::newRow("ordinary start") << QStringList{"prog"} << false;
    }
    void handed_over_password_leaves_the_environment() {
        QFETCH(QStringList, args);
        QFETCH(bool, restored);
        bc::test::GateHome home;
        prepare(Prepared::SignedIn);
        qputenv(bc::CLIENT_PWD_ENV, "handed-over-4711");
        ConsoleCapture console;
        QString token = QStringLiteral("not seen");
        close_main_window_soon(&token);
        bc::app::run_startup(*qApp, args);

        QCOMPARE(token, restored ? QStringLiteral("handed-over-4711") : QString());
        // What every program started from here is given.
        QVERIFY(!qEnvironmentVariableIsSet(bc::CLIENT_PWD_ENV));
        const QStringList inherited = QProcessEnvironment::systemEnvironment().toStringList();
        QVERIFY(!inherited.isEmpty());
        for (const QString& entry : inherited) {
            QVERIFY2(!entry.contains(QStringLiteral("handed-over-4711")), qPrintable(entry));
            QVERIFY2(!entry.startsWith(QLatin1String(bc::CLIENT_PWD_ENV)), qPrintable(entry));
        }
    }

    // A configuration folder left open to others is closed at start, and
    // the console says so after the banner.
    void loose_folder_is_tightened_at_start() {
        bc::test::GateHome home;
        prepare(Prepared::SignedIn);
        QFile::setPermissions(bc::config_dir(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther |
                                                    QFile::ExeOther);
        ConsoleCapture console;
        QTimer::singleShot(200, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* admin = qobject_cast<bc::ui::BrindlecoveAdmin*>(w)) admin->close();
        });
        bc::app::run_startup(*qApp, {QStringLiteral("prog")});
        const QStringList lines = console.lines();
        QVERIFY(lines.size() > 2);
        QCOMPARE(lines[1], QStringLiteral("[Warning] Permissions of %1 tightened from 0755 to 0700")
                               .arg(bc::config_dir()));
        QCOMPARE(QFileInfo(bc::config_dir()).permissions() &
                     (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
    }

    // The tests from here on start the console as a child process. Those
    // that run start-up in this process come before them: under
    // ThreadSanitizer a start-up in a process that has started a child dies
    // ("starting new threads after multi-threaded fork").

    // A link where the configuration folder belongs is not used, wherever
    // it leads: the real console stops while it loads, before the banner,
    // with the reason, and the folder it leads to stays as it was.
    void linked_config_folder_stops_the_console() {
        ConsoleProcess console;
        const QString shared = QDir(console.home.path()).filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(
            shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString config = bc::config_dir();
        QVERIFY(QFile::link(shared, config));

        console.start({}, {}, false, Prepared::Nothing);
        const bool ended = console.process.waitForFinished(20000);
        console.output += console.process.readAllStandardOutput();
        const QByteArray errors = console.process.readAllStandardError();
        QVERIFY2(ended, console.output.constData());
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 1);
        QCOMPARE(console.output, QByteArray());
        QVERIFY2(errors.contains(QStringLiteral("Error: configuration folder: %1 is a symbolic "
                                                "link, not a folder\n")
                                     .arg(config)
                                     .toLocal8Bit()),
                 errors.constData());
        QCOMPARE(QFileInfo(shared).permissions() & (QFile::ReadOther | QFile::ExeOther),
                 QFile::ReadOther | QFile::ExeOther);
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The real console: once it runs, the password is not even in the
    // environment it was started with (/proc/<pid>/environ).
    void handed_over_password_is_wiped() {
        ConsoleProcess console;
        console.start({QStringLiteral("--skip-auth")}, QStringLiteral("handed-over-4711"), true);
        QVERIFY2(console.wait_for("[DEBUG] Starting mainloop...\n"), console.output.constData());
        QFile started_with(QStringLiteral("/proc/%1/environ").arg(console.process.processId()));
        QVERIFY(started_with.open(QIODevice::ReadOnly));
        const QByteArray initial = started_with.readAll();
        QVERIFY(initial.contains("HOME="));
        QVERIFY(!initial.contains("handed-over-4711"));
        console.interrupt_and_wait();
        QVERIFY(console.output.contains("[Auth] Client authentication restored from restart\n"));
    }

    void real_console_runs_until_ctrl_c() {
        ConsoleProcess console;
        console.start({});
        QVERIFY2(console.wait_for("[DEBUG] Starting mainloop...\n"), console.output.constData());
        console.interrupt_and_wait();
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 0);
        // Up to the main window exactly; the window's own lines (such as
        // its discovery listener's) may come between its creation and the
        // main loop.
        const QByteArray start = QByteArray::fromStdString(bc::app::banner()) + kSessionLines +
                                 "[DEBUG] Creating BrindlecoveAdmin...\n";
        const QByteArray end = "[DEBUG] Starting mainloop...\n\n[INFO] Shutting down (Ctrl+C)...\n";
        QVERIFY2(console.output.startsWith(start), console.output.constData());
        QVERIFY2(console.output.endsWith(end), console.output.constData());
        // Besides start-up's two, the Tests tab's look for its file.
        QVERIFY2(console.output.contains("[DEBUG] Looking for tests at: "),
                 console.output.constData());
        QVERIFY2(console.output.contains("[DEBUG] No saved tests file found\n"),
                 console.output.constData());
        QCOMPARE(console.output.count("[DEBUG]"), 4);
    }

    // Ctrl+C while a gate window is open ends start-up with the
    // shutting-down line instead of the gate's own.
    void ctrl_c_in_a_gate_window_data() {
        QTest::addColumn<int>("prepared");
        QTest::addColumn<QByteArray>("lines");  // after the banner, up to the window
        QTest::newRow("password set-up")
            << int(Prepared::Nothing) << QByteArray("[Auth] First-time password setup required\n");
        QTest::newRow("2FA enrolment")
            << int(Prepared::Password) << QByteArray("[2FA] First-time setup required\n");
        QTest::newRow("login") << int(Prepared::Enrolled)
                               << QByteArray("[Session] No existing session found\n");
    }
    void ctrl_c_in_a_gate_window() {
        QFETCH(int, prepared);
        QFETCH(QByteArray, lines);
        ConsoleProcess console;
        console.start({}, {}, false, Prepared(prepared));
        QVERIFY2(console.wait_for(lines), console.output.constData());
        console.interrupt_and_wait();
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 0);
        const QByteArray banner = QByteArray::fromStdString(bc::app::banner());
        QVERIFY(console.output.startsWith(banner));
        QCOMPARE(QString::fromUtf8(console.output.mid(banner.size())),
                 QString::fromUtf8(lines + "\n[INFO] Shutting down (Ctrl+C)...\n"));
        if (Prepared(prepared) == Prepared::Nothing) {
            // The configuration folder was made while loading, owner-only.
            const QFileInfo config(
                QDir(console.home.path()).filePath(QStringLiteral(".brindlecove_admin")));
            QVERIFY(config.isDir());
            QCOMPARE(config.permissions() & (QFile::ReadGroup | QFile::ReadOther),
                     QFile::Permissions());
        }
    }

    void restart_mode_restores_the_client_password_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("set_pwd");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<bool>("restored");
        QTest::newRow("restart with password")
            << QStringList{"--skip-auth"} << true << "pw" << true;
        QTest::newRow("flag after others")
            << QStringList{"--foo", "--skip-auth"} << true << "pw" << true;
        QTest::newRow("restart, empty password")
            << QStringList{"--skip-auth"} << true << "" << false;
        QTest::newRow("restart, no password") << QStringList{"--skip-auth"} << false << "" << false;
        QTest::newRow("password without restart") << QStringList{} << true << "pw" << false;
    }
    void restart_mode_restores_the_client_password() {
        QFETCH(QStringList, args);
        QFETCH(bool, set_pwd);
        QFETCH(QString, pwd);
        QFETCH(bool, restored);
        ConsoleProcess console;
        console.start(args, pwd, set_pwd);
        QVERIFY2(console.wait_for("[DEBUG] Starting mainloop...\n"), console.output.constData());
        console.interrupt_and_wait();
        QCOMPARE(console.output.contains("[Auth] Client authentication restored from restart\n"),
                 restored);
    }
};

int main(int argc, char** argv) {
    bc::test::use_test_passphrase();
    bc::ui::ConsoleApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    bc::ui::apply_appearance(app);
    TestStartup test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_startup.moc"
