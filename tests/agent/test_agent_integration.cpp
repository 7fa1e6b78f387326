// The console's own code (ClientConnection, the typed API, the discovery
// listener, downloads) against the real brindlecove-agent on loopback, with
// the session helper's client in this process as the desktop: discovery,
// access, thumbnails, system figures, a file round trip, commands with and
// without root (PAM with a service of the test's own), a USB event through
// the injection FIFO, a quiz answered by this test, and bad input.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "agent_test_support.h"
#include "api/files.h"
#include "api/ping.h"
#include "api/screen.h"
#include "api/system.h"
#include "console_capture.h"
#include "fixtures/thumbnail_fetch.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "net/discovery_listener.h"
#include "roster/roster.h"
#include "session_client.h"
#include "socket_guard.h"
#include "transfer/download.h"

using bc::ClientConnection;
using bc::field;
using bc::Json;
using bc::agent::test::read_text;
using bc::agent::test::write_text;
using bc::test::ConsoleCapture;

namespace {

constexpr const char* kHost = "127.0.0.2";
constexpr const char* kPassword = "integration-token";
constexpr const char* kRootPassword = "not-the-real-root-password";

// Runs `work` on a thread of its own while this thread keeps serving Qt
// events (the session client in this process must answer the agent).
template <typename F>
auto off_thread(F work) -> decltype(work()) {
    auto future = std::async(std::launch::async, std::move(work));
    QElapsedTimer clock;
    clock.start();
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (clock.elapsed() > 30000) qFatal("a request did not come back in 30 s");
    }
    return future.get();
}

Json call(const ClientConnection& client, const char* path, const char* method,
          const Json& data = nullptr) {
    return off_thread([&] {
        return client.api_call(QString::fromLatin1(path), QString::fromLatin1(method), data, 8.0);
    });
}

bc::net::DirectResponse direct(const ClientConnection& client, const QString& endpoint,
                               std::optional<std::string> body = std::nullopt) {
    bc::net::DirectRequest req = bc::net::DirectRequest::to(client, endpoint);
    if (body) {
        req.method = bc::net::DirectRequest::Method::Post;
        req.body = std::move(body);
        req.content_type = "application/json";
    }
    return off_thread([req] { return bc::net::direct_request(req); });
}

// The processes whose command line is exactly "sleep <duration>": a
// duration no other program of the machine uses marks what a test started.
std::vector<pid_t> sleeping(const std::string& duration) {
    const std::string wanted = std::string("sleep") + '\0' + duration + '\0';
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_text(entry.path().string() + "/cmdline") == wanted)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace

class TestAgentIntegration : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string root_;
    std::string fifo_;
    QProcess agent_;
    QByteArray agent_log_;
    int port_ = 0;
    bc::Roster roster_;
    std::atomic<bool> discovering_{true};
    std::mutex added_mutex_;
    std::vector<std::pair<QString, int>> added_;
    std::unique_ptr<ConsoleCapture> console_;
    std::unique_ptr<bc::DiscoveryListener> listener_;
    std::unique_ptr<bc::session::SessionClient> session_;
    std::unique_ptr<ClientConnection> client_;

    void read_log() { agent_log_ += agent_.readAllStandardError(); }

  private Q_SLOTS:
    void initTestCase() {
        console_ = std::make_unique<ConsoleCapture>();
        listener_ = std::make_unique<bc::DiscoveryListener>(
            roster_, discovering_,
            [this](const QString& host, int port) {
                const std::lock_guard lock(added_mutex_);
                added_.emplace_back(host, port);
            },
            0, QStringLiteral("127.0.0.1"));
        listener_->start();
        QTRY_VERIFY(listener_->port() != 0);

        const std::string d = dir_.path().toStdString();
        root_ = d + "/share";
        fifo_ = d + "/usb.fifo";
        write_text(root_ + "/readme.txt", "shared folder\n");
        const std::string check = d + "/check-root.sh";
        write_text(check,
                   std::string("#!/bin/sh\nread -r pw\n[ \"$pw\" = \"") + kRootPassword + "\" ]\n");
        chmod(check.c_str(), 0755);
        write_text(d + "/pam.d/brindlecove-agent",
                   "auth required pam_exec.so expose_authtok quiet " + check +
                       "\naccount required pam_permit.so\n");
        write_text(d + "/lock-log", "");
        // Stands in for x11vnc: notes its arguments and the password file
        // (content and mode), removes the file as "rm:" asks, says its port.
        const std::string vnc = d + "/fake-x11vnc.sh";
        write_text(
            vnc, "#!/bin/sh\necho \"$@\" > " + d +
                     "/vnc-args\n"
                     "while [ $# -gt 0 ]; do [ \"$1\" = -passwdfile ] && f=${2#rm:}; shift; done\n"
                     "stat -c %a \"$f\" > " +
                     d + "/vnc-mode\ncat \"$f\" > " + d +
                     "/vnc-password\n"
                     "rm -f \"$f\"\necho PORT=5901\nexec sleep 60\n");
        chmod(vnc.c_str(), 0755);
        const std::string conf = d + "/agent.conf";
        write_text(conf, std::string("password = ") + kPassword + "\n" +
                             "port = 0\nbind = " + kHost +
                             "\nhostname = it-agent-1\n"
                             "announce_broadcast = no\nannounce_interval = 1\n"
                             "announce_to = 127.0.0.1:" +
                             std::to_string(listener_->port()) +
                             "\n"
                             "files_root = " +
                             root_ +
                             "\nmax_body_mb = 2\ncommand_timeout = 3\n"
                             "session_socket = " +
                             d +
                             "/session.sock\nsession_check = none\n"
                             // The session client runs in this program.
                             "session_helper = " +
                             std::filesystem::read_symlink("/proc/self/exe").string() +
                             "\n"
                             "dns_capture = no\nusb_source = fifo:" +
                             fifo_ +
                             "\n"
                             "pam_confdir = " +
                             d +
                             "/pam.d\nrun_as_user = nobody\n"
                             "lock_command = /bin/sh -c \"echo locked >> " +
                             d +
                             "/lock-log\"\n"
                             "reboot_command = /bin/false\nshutdown_command = /bin/false\n"
                             "apps_dirs = " +
                             d +
                             "/apps\n"
                             "vnc_command = " +
                             d + "/fake-x11vnc.sh\n");
        // The agent's key and trusted set stay in the sandbox, never /var/lib;
        // these tests speak plain HTTP, which the agent then keeps open.
        std::ofstream(conf, std::ios::app) << "key_dir = " << d << "/keys\ntrusted_consoles = " << d
                                           << "/consoles\nallow_plain_consoles = yes\n";
        chmod(conf.c_str(), 0600);
        agent_.setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-agent"));
        agent_.setArguments({QStringLiteral("--config"), QString::fromStdString(conf)});
        agent_.start();
        QVERIFY(agent_.waitForStarted());
        const QByteArray serving = QByteArray("Serving on ") + kHost + ":";
        QTRY_VERIFY_WITH_TIMEOUT((read_log(), agent_log_.contains(serving)), 10000);
        const qsizetype at = agent_log_.indexOf(serving) + serving.size();
        port_ = agent_log_.mid(at, agent_log_.indexOf('\n', at) - at).toInt();
        QVERIFY(port_ > 0);

        session_ = std::make_unique<bc::session::SessionClient>(
            QString::fromStdString(d + "/session.sock"));
        session_->start();
        QTRY_VERIFY_WITH_TIMEOUT(session_->connected(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT((read_log(), agent_log_.contains("Desktop session connected")),
                                 5000);

        client_ = std::make_unique<ClientConnection>(
            std::make_shared<bc::net::AgentTransport>(QString::fromLatin1(kPassword)),
            QString::fromLatin1(kHost), port_);
    }

    void cleanupTestCase() {
        session_.reset();
        agent_.terminate();
        QVERIFY(agent_.waitForFinished(10000));
        read_log();
        // No secret ever reaches the agent's log.
        QVERIFY(!agent_log_.contains(kPassword));
        QVERIFY(!agent_log_.contains(kRootPassword));
        discovering_ = false;
        listener_.reset();
    }

    void discovery() {
        QTRY_VERIFY_WITH_TIMEOUT(([this] {
                                     const std::lock_guard lock(added_mutex_);
                                     return !added_.empty();
                                 }()),
                                 5000);
        const std::lock_guard lock(added_mutex_);
        QCOMPARE(added_.front().first, QString::fromLatin1(kHost));
        QCOMPARE(added_.front().second, port_);
        QVERIFY(console_->lines().join('\n').contains(
            QStringLiteral("Discovered client: it-agent-1 (127.0.0.2:%1)").arg(port_)));
    }

    void ping_and_tokens() {
        QVERIFY(off_thread([this] { return client_->ping(); }));
        QCOMPARE(client_->hostname(), QStringLiteral("it-agent-1"));
        // The scan's ping: a direct request without the header.
        bc::net::DirectRequest scan;
        scan.url = client_->base_url().toStdString() + "/api/ping";
        scan.transport = client_->transport();
        const auto pong = off_thread([scan] { return bc::net::direct_request(scan); });
        QCOMPARE(pong.status, 200);
        QVERIFY(bc::api::ping::read_pong(Json::parse(pong.body)).ok);

        ClientConnection no_token(std::make_shared<bc::net::AgentTransport>(),
                                  QString::fromLatin1(kHost), port_);
        QCOMPARE(bc::api::error_text(call(no_token, "/api/system/live", "GET")),
                 QStringLiteral("Missing X-Auth-Token"));
        QVERIFY(off_thread([&no_token] { return no_token.ping(); }));  // ping needs none
        const ClientConnection wrong(
            std::make_shared<bc::net::AgentTransport>(QStringLiteral("a wrong token")),
            QString::fromLatin1(kHost), port_);
        const auto refused = off_thread([&wrong] { return bc::api::files::list(wrong, "/"); });
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Invalid X-Auth-Token"));
        QVERIFY(off_thread([this] { return bc::api::files::list(*client_, "/"); }).ok());
    }

    void thumbnails_and_capture() {
        const auto thumb = off_thread([this] { return bc::test::fetch_thumbnail(*client_); });
        QCOMPARE(thumb.error, QString());
        QCOMPARE(thumb.kind, bc::api::screen::Thumbnail::Kind::Image);
        QVERIFY(thumb.image.width() <= 230 && thumb.image.height() <= 150);
        QVERIFY(thumb.image.width() == 230 || thumb.image.height() == 150);
        const auto capture = direct(*client_, QStringLiteral("/api/screen/capture"));
        QCOMPARE(capture.status, 200);
        QCOMPARE(capture.header("Content-Type"), std::string("image/jpeg"));
        QVERIFY(!QImage::fromData(QByteArray::fromStdString(capture.body)).isNull());
    }

    void system_figures() {
        const auto live = off_thread([this] { return bc::api::system::live(*client_); });
        QVERIFY(live.ok);
        QVERIFY(live.invalid.isEmpty());
        QVERIFY(live.sample.memory > 0 && live.sample.memory <= 100);
        const auto info = off_thread([this] { return bc::api::system::info(*client_); });
        QVERIFY(info.ok());
        QVERIFY(bc::api::system::info_percent(info.value(), "disk") > 0);
        QVERIFY(bc::api::system::uptime_text(info.value()) != QLatin1String("N/A"));
    }

    void file_round_trip() {
        std::string bytes(300000, '\0');
        std::mt19937 random(7);
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string b64 = QByteArray::fromStdString(bytes).toBase64().toStdString();
        QVERIFY(off_thread([&] { return bc::api::files::make_folder(*client_, "/up"); }).ok());
        QVERIFY(off_thread([&] {
                    return bc::api::files::write_base64(*client_, "/up/blob.bin", b64);
                }).ok());
        QCOMPARE(read_text(root_ + "/up/blob.bin"), bytes);
        const auto items = off_thread([&] { return bc::api::files::list(*client_, "/up"); });
        QVERIFY(items.ok());
        QCOMPARE(items.value().size(), 1u);
        QCOMPARE(items.value()[0]["size"], Json(300000));
        const QString local = dir_.path() + QStringLiteral("/downloaded.bin");
        const auto got = off_thread([&] {
            return bc::transfer::download_to_file(
                bc::api::files::download_request(*client_, "/up/blob.bin"), local);
        });
        QVERIFY2(got.ok, qPrintable(got.error));
        QCOMPARE(read_text(local.toStdString()), bytes);
        QVERIFY(off_thread([&] { return bc::api::files::remove(*client_, "/up"); }).ok());
        QVERIFY(!std::filesystem::exists(root_ + "/up"));
        // A missing file downloads nothing and says why.
        const auto missing = off_thread([&] {
            return bc::transfer::download_to_file(
                bc::api::files::download_request(*client_, "/up/blob.bin"), local + ".2");
        });
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.contains(QLatin1String("No such file or folder")));
    }

    void commands_with_and_without_root() {
        const Json plain =
            call(*client_, "/api/terminal/execute", "POST",
                 Json{{"command", "id -u"}, {"as_root", false}, {"password", ""}, {"cwd", "/tmp"}});
        QVERIFY(bc::api::succeeded(plain));
        QCOMPARE(plain["stdout"],
                 Json(geteuid() == 0 ? "65534\n" : std::to_string(geteuid()) + "\n"));
        QCOMPARE(bc::api::succeeded(
                     call(*client_, "/api/terminal/root", "POST", Json{{"password", "guess"}})),
                 false);
        QVERIFY(bc::api::succeeded(
            call(*client_, "/api/terminal/root", "POST", Json{{"password", kRootPassword}})));
        const Json root = call(*client_, "/api/terminal/execute", "POST",
                               Json{{"command", "id -u"},
                                    {"as_root", true},
                                    {"password", kRootPassword},
                                    {"cwd", "/tmp"}});
        if (geteuid() == 0)
            QCOMPARE(root["stdout"], Json("0\n"));
        else
            QVERIFY(bc::api::error_text(root).contains(QLatin1String("does not run as root")));
        const Json wrong = call(
            *client_, "/api/terminal/execute", "POST",
            Json{{"command", "id -u"}, {"as_root", true}, {"password", "guess"}, {"cwd", "/tmp"}});
        QCOMPARE(bc::api::error_text(wrong), QStringLiteral("The root password was not accepted"));
        const Json history = call(*client_, "/api/history/commands", "GET");
        QVERIFY(history["commands"].size() >= 2u);
        // A harmless lock command, run for real.
        QVERIFY(bc::api::succeeded(call(*client_, "/api/control/lock", "POST")));
        QCOMPARE(read_text(dir_.path().toStdString() + "/lock-log"), std::string("locked\n"));
        QCOMPARE(bc::api::error_text(call(*client_, "/api/control/reboot", "POST")),
                 QStringLiteral("Reboot failed"));
    }

    // Whatever a command starts ends with it: a new session (setsid), a
    // double fork and nohup all escape a kill of the command's process
    // group, and must not outlive its time-out or its end.
    void commands_leave_nothing_behind_data() {
        QTest::addColumn<bool>("as_root");
        QTest::addColumn<bool>("times_out");
        QTest::newRow("as the user, time-out") << false << true;
        QTest::newRow("as root, time-out") << true << true;
        QTest::newRow("as the user, ends at once") << false << false;
        QTest::newRow("as root, ends at once") << true << false;
    }
    void commands_leave_nothing_behind() {
        QFETCH(bool, as_root);
        QFETCH(bool, times_out);
        if (as_root && geteuid() != 0) QSKIP("root mode needs the agent to run as root");
        std::mt19937 random(std::random_device{}());
        std::vector<std::string> marks;
        for (int i = 0; i < 3; ++i)
            marks.push_back("77." + std::to_string(100000 + random() % 900000));
        const std::string command = "setsid sh -c 'echo started-1; exec sleep " + marks[0] +
                                    "' & " + "(sh -c 'echo started-2; exec sleep " + marks[1] +
                                    "' &); " + "nohup sh -c 'echo started-3; exec sleep " +
                                    marks[2] + "' & " + (times_out ? "sleep 30" : "sleep 1");
        const Json reply = call(*client_, "/api/terminal/execute", "POST",
                                Json{{"command", command},
                                     {"as_root", as_root},
                                     {"password", as_root ? kRootPassword : ""},
                                     {"cwd", "/tmp"}});
        std::vector<pid_t> left;
        for (const std::string& mark : marks)
            for (const pid_t pid : sleeping(mark)) left.push_back(pid);
        for (const pid_t pid : left) ::kill(pid, SIGKILL);  // ours: started by this case
        const std::string out = field(reply, "stdout", "");
        for (const char* started : {"started-1", "started-2", "started-3"})
            QVERIFY2(out.find(started) != std::string::npos, reply.dump().c_str());
        if (times_out)
            QVERIFY2(
                bc::api::error_text(reply).contains(QLatin1String("did not finish within 3 s")),
                reply.dump().c_str());
        else
            QVERIFY2(bc::api::succeeded(reply), reply.dump().c_str());
        QVERIFY2(
            left.empty(),
            qPrintable(QStringLiteral("%1 of the command's processes still run").arg(left.size())));
    }

    // A command sees its three pipes and nothing else of the agent: no
    // console's connection, no socket, no file the agent holds.
    void commands_inherit_no_descriptors_data() {
        QTest::addColumn<bool>("as_root");
        QTest::newRow("as the user") << false;
        QTest::newRow("as root") << true;
    }
    void commands_inherit_no_descriptors() {
        QFETCH(bool, as_root);
        if (as_root && geteuid() != 0) QSKIP("root mode needs the agent to run as root");
        const Json reply = call(*client_, "/api/terminal/execute", "POST",
                                Json{{"command", "ls -l /proc/self/fd"},
                                     {"as_root", as_root},
                                     {"password", as_root ? kRootPassword : ""},
                                     {"cwd", "/tmp"}});
        QVERIFY2(bc::api::succeeded(reply), reply.dump().c_str());
        const QString listing = QString::fromStdString(field(reply, "stdout", ""));
        QStringList fds;
        for (const QString& line : listing.split(QLatin1Char('\n'))) {
            const qsizetype arrow = line.indexOf(QLatin1String(" -> "));
            if (arrow < 0) continue;
            const QString fd = line.left(arrow).section(QLatin1Char(' '), -1);
            const QString target = line.mid(arrow + 4);
            // Beyond the pipes only ls's own descriptor of the folder it lists.
            if (fd.toInt() > 2 && !(target.startsWith(QLatin1String("/proc/")) &&
                                    target.endsWith(QLatin1String("/fd"))))
                fds << fd + QStringLiteral(" -> ") + target;
        }
        QVERIFY2(listing.contains(QLatin1String("0 -> /dev/null")), qPrintable(listing));
        QVERIFY2(fds.isEmpty(), qPrintable(fds.join(QLatin1String(", "))));
    }

    void usb_event_injected() {
        {
            std::ofstream fifo(fifo_);
            fifo << "{\"action\": \"add\", \"vendor_id\": \"0781\", \"product_id\": \"5567\", "
                    "\"vendor_name\": \"SanDisk\", \"product_name\": \"Cruzer\"}"
                 << "\n";
        }
        Json alerts;
        QTRY_VERIFY_WITH_TIMEOUT(
            (alerts = call(*client_, "/api/usb/alerts", "GET")["alerts"], alerts.size() == 1u),
            5000);
        QCOMPARE(alerts[0]["product_name"], Json("Cruzer"));
        QCOMPARE(alerts[0]["acknowledged"], Json(0));
        QVERIFY(bc::api::succeeded(call(*client_, "/api/usb/acknowledge", "POST")));
        QCOMPARE(call(*client_, "/api/usb/alerts", "GET")["alerts"].size(), 0u);
    }

    void quiz_pushed_answered_collected() {
        const Json test{
            {"id", "1a2b3c4d"},
            {"name", "Integration quiz"},
            {"duration_seconds", 300},
            {"questions",
             {{{"id", 1},
               {"text", "Capital of France?"},
               {"options", {"Rome", "Paris", "Oslo", "Bern"}},
               {"correct", 1}},
              {{"id", 2}, {"text", "2+3?"}, {"options", {"4", "5", "6", "7"}}, {"correct", 1}},
              {{"id", 3},
               {"text", "Blue + yellow?"},
               {"options", {"Green", "Red", "Pink", "Grey"}},
               {"correct", 0}}}},
            {"created", "2024-05-01 09:00"}};
        const auto pushed = direct(*client_, QStringLiteral("/api/test/start"), test.dump());
        QCOMPARE(pushed.status, 200);
        QTRY_VERIFY(session_->quiz() != nullptr);
        bc::session::QuizWindow* quiz = session_->quiz();
        QCOMPARE(quiz->question_count(), 3);
        QVERIFY(!quiz->start_button()->isEnabled());
        quiz->name_entry()->setText(QStringLiteral("Ann Example"));
        quiz->usn_entry()->setText(QStringLiteral("1XY22CS042"));
        QVERIFY(quiz->start_button()->isEnabled());
        quiz->start_button()->click();
        QVERIFY(quiz->timer_label()->text().startsWith(QLatin1String("Time left: 0")));
        quiz->question(0)->button(1)->click();  // right
        quiz->question(1)->button(0)->click();  // wrong
        quiz->question(2)->button(0)->click();  // right
        quiz->submit_button()->click();
        QVERIFY(quiz->handed_in());
        Json result;
        QTRY_VERIFY_WITH_TIMEOUT(
            (result = Json::parse(direct(*client_, QStringLiteral("/api/test/result")).body),
             !result.value("result", Json::object()).empty()),
            5000);
        QCOMPARE(result["success"], Json(true));
        QCOMPARE(result["result"]["student_name"], Json("Ann Example"));
        QCOMPARE(result["result"]["student_usn"], Json("1XY22CS042"));
        QCOMPARE(result["result"]["score"], Json(2));
        QCOMPARE(result["result"]["total"], Json(3));
        QCOMPARE(result["result"]["answers"], Json({1, 0, 0}));
        const Json board{{"test_name", "Integration quiz"}, {"leaderboard", {result["result"]}}};
        QCOMPARE(direct(*client_, QStringLiteral("/api/test/leaderboard"), board.dump()).status,
                 200);
        QTRY_VERIFY(session_->leaderboard() != nullptr);
        QCOMPARE(session_->leaderboard()->rows(), 1);
    }

    // The VNC password reaches the server through an owner-only file that
    // it removes, never through its command line.
    void vnc_password_never_on_a_command_line() {
        const std::string d = dir_.path().toStdString();
        const Json started =
            call(*client_, "/api/vnc/start", "POST", Json{{"password", "pw-4-vnc"}});
        QVERIFY2(bc::api::succeeded(started), started.dump().c_str());
        QCOMPARE(started["host"], Json(kHost));
        QCOMPARE(started["vnc_port"], Json(5901));
        QCOMPARE(read_text(d + "/vnc-password"), std::string("pw-4-vnc\n"));
        QCOMPARE(read_text(d + "/vnc-mode"), std::string("600\n"));
        const std::string args = read_text(d + "/vnc-args");
        QVERIFY(args.find("pw-4-vnc") == std::string::npos);
        QVERIFY(args.find("-rfbport 5900 -passwdfile rm:") != std::string::npos);
        QVERIFY(bc::api::succeeded(call(*client_, "/api/vnc/stop", "POST")));
    }

    // The server listens only where the agent does (bind), and not for
    // good: it leaves with its viewers, or when none came in time.
    void vnc_server_listens_where_the_agent_listens() {
        const std::string d = dir_.path().toStdString();
        std::filesystem::remove(d + "/vnc-args");
        const Json started =
            call(*client_, "/api/vnc/start", "POST", Json{{"password", "pw-4-vnc"}});
        QVERIFY2(bc::api::succeeded(started), started.dump().c_str());
        const std::string args = read_text(d + "/vnc-args");
        QVERIFY2(args.find(std::string("-listen ") + kHost + " -noipv6") != std::string::npos,
                 args.c_str());
        QVERIFY2(args.find("-once -timeout 120") != std::string::npos, args.c_str());
        QVERIFY2(args.find("-forever") == std::string::npos, args.c_str());
        QVERIFY(bc::api::succeeded(call(*client_, "/api/vnc/stop", "POST")));
    }

    void bad_input_keeps_serving_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");  // empty: a GET
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("NUL in a query")
            << "/api/files/list?path=%2Freadme%00.txt" << QByteArray() << 400 << "NUL byte";
        QTest::newRow("dot dot") << "/api/files/download?path=%2F..%2F..%2Fetc%2Fpasswd"
                                 << QByteArray() << 400 << "\"..\"";
        QTest::newRow("not JSON") << "/api/files/write" << QByteArray("{not json") << 400
                                  << "not valid JSON";
        QTest::newRow("wrong types")
            << "/api/files/rename" << QByteArray("{\"old_path\": 1, \"new_path\": []}") << 400
            << "must be text";
        QTest::newRow("invalid base64")
            << "/api/files/write"
            << QByteArray(
                   "{\"path\": \"/readme.txt\", \"content\": \"!!\", \"encoding\": \"base64\"}")
            << 400 << "not valid Base64";
        QTest::newRow("over the body limit")
            << "/api/files/write"
            << QByteArray("{\"path\": \"/big\", \"content\": \"") + QByteArray(3 << 20, 'A') + "\"}"
            << 413 << "larger than the agent's limit of 2 MiB";
        QTest::newRow("unknown endpoint")
            << "/api/../etc/passwd" << QByteArray() << 404 << "No such endpoint";
    }
    void bad_input_keeps_serving() {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const auto reply =
            direct(*client_, endpoint,
                   body.isEmpty() ? std::nullopt : std::optional<std::string>(body.toStdString()));
        QCOMPARE(reply.status, status);
        const Json j = Json::parse(reply.body, nullptr, false);
        QCOMPARE(field(j, "success", true), false);
        QVERIFY2(QString::fromStdString(field(j, "error", "")).contains(error), reply.body.c_str());
        QCOMPARE(read_text(root_ + "/readme.txt"), std::string("shared folder\n"));
        QVERIFY(!std::filesystem::exists(root_ + "/big"));
        QVERIFY(off_thread([this] { return client_->ping(); }));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestAgentIntegration test;
    QTEST_SET_MAIN_SOURCE_PATH
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}
#include "test_agent_integration.moc"
