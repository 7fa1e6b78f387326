// A real VNC session end to end: an X screen of the test's own (Xvfb on
// 127.0.0.1), x11vnc serving it, started by the fake agent's VNC start
// handler with the password the administrator typed, and the TigerVNC
// viewer found on the search path and started by the console with the
// address of the agent's reply. The test sees the viewer connect (x11vnc
// reports the client), then ends the viewer, x11vnc and Xvfb by their ids.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "console_application.h"
#include "dialogs/password_dialog.h"
#include "features/remote_view/remote_view_tab.h"
#include "files_test_support.h"
#include "fixtures/child_process.h"
#include "fixtures/socket_guard.h"
#include "theme.h"
#include "util/program_dir.h"
#include "util/workers.h"

using bc::test::AgentReply;
using bc::test::ChildProcess;
using bc::test::FakeAgent;
using bc::test::ModalDriver;

namespace {

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    ::close(fd);
    return ntohs(at.sin_port);
}

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

}  // namespace

class TestVncSession : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void viewer_connects_to_the_agents_vnc_server() {
        for (const char* program : {"Xvfb", "x11vnc", "vncviewer"})
            if (!bc::test::on_path(program))
                QSKIP(
                    qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
        QTemporaryDir scratch;
        bc::test::Xvfb screen(800, 600);
        QVERIFY2(screen.ok(), "Xvfb did not start");
        const QByteArray saved_display = qgetenv("DISPLAY");
        // The viewer opens its window on the test's screen; the console's
        // own windows stay offscreen.
        qputenv("DISPLAY", QByteArray::fromStdString(screen.display()));
        bc::set_program_dir(scratch.filePath(QStringLiteral("program")));  // no viewer of our own

        const QString log = scratch.filePath(QStringLiteral("x11vnc.log"));
        const int vnc_port = free_loopback_port();
        std::mutex mutex;
        std::unique_ptr<ChildProcess> server;
        std::string typed;
        FakeAgent agent("127.0.0.2");
        agent.on("POST", "/api/vnc/start", [&](const bc::test::LoggedRequest& request) {
            const std::string password = bc::field(request.json(), "password", "");
            const QString file = scratch.filePath(QStringLiteral("vnc.pass"));
            QFile pass(file);
            if (!pass.open(QIODevice::WriteOnly))
                return AgentReply::json({{"success", false}, {"error", "no file"}});
            pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            pass.write(QByteArray::fromStdString(password + "\n"));
            pass.close();
            std::lock_guard lock(mutex);
            typed = password;
            server = std::make_unique<ChildProcess>(
                std::vector<std::string>{"x11vnc", "-display", screen.display(), "-rfbport",
                                         std::to_string(vnc_port), "-localhost", "-passwdfile",
                                         file.toStdString(), "-forever", "-shared", "-noxdamage",
                                         "-nolookup", "-noipv6"},
                log.toStdString());
            // Ready once it says which port it serves.
            for (int i = 0;
                 i < 200 && !read_text(log).contains(QStringLiteral("PORT=%1").arg(vnc_port)); ++i)
                agent.wait(std::chrono::milliseconds(50));
            return AgentReply::json(
                {{"success", true}, {"host", "127.0.0.1"}, {"vnc_port", vnc_port}});
        });

        auto window = bc::test::make_window();
        auto& tab = bc::test::feature<bc::ui::RemoteViewTab>(*window);
        auto client = bc::test::client_of(agent);
        bc::test::select_client(*window, client);
        ModalDriver modals;
        modals.expect([](QWidget* modal) {
            auto* dialog = qobject_cast<bc::ui::PasswordDialog*>(modal);
            if (!dialog) return;
            dialog->entry()->setText(QStringLiteral("lab-vnc-pw"));
            dialog->confirm_button()->click();
        });
        tab.vnc_connect_btn()->click();

        QTRY_VERIFY_WITH_TIMEOUT(tab.last_launch().started, 30000);
        QCOMPARE(tab.vnc_status_label()->text(),
                 QStringLiteral("Status: Connected to 127.0.0.1:%1").arg(vnc_port));
        QVERIFY2(tab.last_launch().program.endsWith(QLatin1String("/vncviewer")),
                 qPrintable(tab.last_launch().program));
        QCOMPARE(tab.last_launch().argument, QStringLiteral("127.0.0.1:%1").arg(vnc_port));
        {
            std::lock_guard lock(mutex);
            QCOMPARE(typed, std::string("lab-vnc-pw"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            read_text(log).contains(QLatin1String("Got connection from client 127.0.0.1")), 30000);
        QCOMPARE(modals.message_titles(), QStringList());

        bc::test::end_process(static_cast<pid_t>(tab.last_launch().pid));
        {
            std::lock_guard lock(mutex);
            if (server) server->stop();
        }
        QVERIFY(bc::wait_for_workers(10000));
        window.reset();
        bc::set_program_dir({});
        qputenv("DISPLAY", saved_display);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestVncSession test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_vnc_session.moc"
