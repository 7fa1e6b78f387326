// The agent's platform pieces on their own: the configuration file and
// command line, the announce datagram, DNS frames, desktop entries, the
// session link's lines, the process runner and the root password check
// through PAM (a PAM service of the test's own, never the machine's root
// password).

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent_test_support.h"
#include "announcer.h"
#include "config.h"
#include "platform/desktop_apps.h"
#include "platform/dns.h"
#include "platform/process.h"
#include "platform/root_auth.h"
#include "platform/session_hub.h"
#include "platform/system_stats.h"
#include "platform/usb.h"
#include "protocol/announce.h"
#include "protocol/session.h"

using bc::Json;
using namespace bc::agent;
using bc::agent::test::write_text;

namespace {

// A DNS query message for `name` with record type `type`.
std::string dns_query(const std::string& name, unsigned type, bool answer = false) {
    std::string m = {'\x12', '\x34', static_cast<char>(answer ? 0x81 : 0x01),
                     '\x00', '\x00', '\x01',
                     '\x00', '\x00', '\x00',
                     '\x00', '\x00', '\x00'};
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        m += static_cast<char>(dot - start);
        m += name.substr(start, dot - start);
        start = dot + 1;
    }
    m += '\0';
    m += static_cast<char>(type >> 8);
    m += static_cast<char>(type & 0xff);
    m += std::string("\x00\x01", 2);
    return m;
}

// An IPv4/UDP packet to port 53 carrying `payload`.
std::string ipv4_udp(const std::string& payload, int dst_port = 53) {
    std::string p(20, '\0');
    p[0] = 0x45;
    p[9] = 17;
    std::string udp(8, '\0');
    udp[2] = static_cast<char>(dst_port >> 8);
    udp[3] = static_cast<char>(dst_port & 0xff);
    return p + udp + payload;
}

// A session's end of the link: connected to the hub's socket, -1 when it
// cannot be.
int connect_session(const SessionHub& hub) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, hub.socket_path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Threads of this process, and its memory mappings: a thread that ended
// but was never joined keeps its stack mapped.
int thread_count() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}
int mapping_count() {
    std::ifstream maps("/proc/self/maps");
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

class TestAgentPlatform : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void config_lines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::newRow("comments and blanks") << "# x\n\n  port = 6000  \n"
                                             << "";
        QTest::newRow("all kinds")
            << "announce_to = 127.0.0.1, 127.0.0.2:7000\nannounce_broadcast = no\n"
               "max_body_mb = 10\nsession_check = none\nusb_source = fifo:/tmp/x\n"
            << "";
        QTest::newRow("unknown key") << "colour = red"
                                     << "unknown key \"colour\"";
        QTest::newRow("no equals") << "port 6000"
                                   << "expected \"key = value\"";
        QTest::newRow("port not a number") << "port = many"
                                           << "\"many\" is not a whole number";
        QTest::newRow("port out of range") << "port = 70000"
                                           << "outside 0..65535";
        QTest::newRow("target not IPv4") << "announce_to = console.local"
                                         << "not an IPv4 address";
        QTest::newRow("bad yes/no") << "dns_capture = maybe"
                                    << "not yes or no";
        QTest::newRow("relative root") << "files_root = srv"
                                       << "must be absolute";
        QTest::newRow("empty command") << "lock_command = "
                                       << "the command is empty";
        QTest::newRow("bad usb source") << "usb_source = serial"
                                        << "not udev, none or fifo:/path";
        QTest::newRow("server limits")
            << "max_connections_per_address = 4\nmax_connections = 64\nmax_head_kb = 8\n"
               "head_timeout = 2\nbody_timeout = 5\nkeep_alive_timeout = 1\n"
            << "";
        QTest::newRow("no connections at all") << "max_connections = 0"
                                               << "outside 1..100000";
        QTest::newRow("head too large a bound") << "max_head_kb = 2048"
                                                << "outside 1..1024";
        QTest::newRow("head time zero") << "head_timeout = 0"
                                        << "outside 1..3600";
    }
    void config_lines() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        AgentConfig config;
        const auto ok = apply_file_text(config, text.toStdString(), "agent.conf");
        QCOMPARE(ok.ok(), error.isEmpty());
        if (!error.isEmpty()) QVERIFY2(ok.error().contains(error), qPrintable(ok.error()));
    }

    void config_values() {
        AgentConfig c;
        QVERIFY(apply_file_text(c,
                                "password = p w # not a comment\nannounce_to = 127.0.0.3:7000\n"
                                "max_body_mb = 3\nsession_check = none\n",
                                "f")
                    .ok());
        QCOMPARE(c.password, std::string("p w # not a comment"));
        QCOMPARE(c.announce_to.size(), 1u);
        QCOMPARE(c.announce_to[0].port, 7000);
        QCOMPARE(c.max_body_bytes, 3LL << 20);
        QCOMPARE(c.session_logind_check, false);
        QVERIFY(apply_file_text(c, "max_head_kb = 8\n", "f").ok());
        QCOMPARE(c.max_head_bytes, 8LL << 10);
    }

    // The file holds the password: it must be the owner's alone.
    void config_file_permissions_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("group may read") << 0640 << false;
        QTest::newRow("others may read") << 0604 << false;
        QTest::newRow("others may write") << 0602 << false;
    }
    void config_file_permissions() {
        QFETCH(int, mode);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/agent.conf";
        write_text(path, "password = pw\n");
        QCOMPARE(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
        AgentConfig c;
        const auto ok = load_file(c, path, true);
        QCOMPARE(ok.ok(), accepted);
        QCOMPARE(c.password, accepted ? std::string("pw") : std::string());
        if (!accepted) QVERIFY(ok.error().contains(QLatin1String("owner-only")));
    }

    void config_file_link_refused() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/agent.conf";
        write_text(path + ".real", "password = pw\n");
        chmod((path + ".real").c_str(), 0600);
        std::filesystem::create_symlink(path + ".real", path);
        AgentConfig c;
        QVERIFY(!load_file(c, path, true).ok());
    }

    void command_line() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/agent.conf";
        write_text(path, "password = pw\nport = 6000\n");
        chmod(path.c_str(), 0600);
        auto parsed =
            parse_command_line({"--config", path, "--port=6001", "--announce-to", "127.0.0.5",
                                "--announce_to", "127.0.0.6:7000", "--files-root", "/srv"});
        QVERIFY2(parsed.ok(), qPrintable(parsed.error()));
        QCOMPARE(parsed.value().config.password, std::string("pw"));
        QCOMPARE(parsed.value().config.port, 6001);
        QCOMPARE(parsed.value().config.announce_to.size(), 2u);
        QCOMPARE(parsed.value().config.files_root, std::string("/srv"));
        QVERIFY(parse_command_line({"--config", path, "--password", "x"})
                    .error()
                    .contains(QLatin1String("never from the command line")));
        QVERIFY(!parse_command_line({"--config", dir.path().toStdString() + "/none"}).ok());
        QVERIFY(!parse_command_line({"--config", path, "--colour", "red"}).ok());
        QVERIFY(!parse_command_line({"--config", path, "--port"}).ok());
        QVERIFY(parse_command_line({"--help"}).value().help);
    }

    void split_commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("plain") << "systemctl reboot" << QStringList{"systemctl", "reboot"};
        QTest::newRow("blanks") << "  loginctl   lock-sessions "
                                << QStringList{"loginctl", "lock-sessions"};
        QTest::newRow("quoted") << "/bin/sh -c \"exit 3\""
                                << QStringList{"/bin/sh", "-c", "exit 3"};
        QTest::newRow("empty quoted") << "a \"\" b" << QStringList{"a", "", "b"};
        QTest::newRow("no shell meaning")
            << "echo $(id); rm" << QStringList{"echo", "$(id);", "rm"};
    }
    void split_commands() {
        QFETCH(QString, command);
        QFETCH(QStringList, argv);
        QStringList got;
        for (const auto& a : split_command(command.toStdString())) got << QString::fromStdString(a);
        QCOMPARE(got, argv);
    }

    // The datagram the console's own parser reads as an announce.
    void announce_datagram_round_trip() {
        const std::string d = bc::announce_datagram("10.0.0.7", 6000, "lab-pc-07");
        const auto parsed =
            bc::parse_announce(QByteArray::fromStdString(d), QStringLiteral("10.0.0.7"));
        QVERIFY(parsed.is_announce());
        QCOMPARE(parsed.announce.key(), QStringLiteral("10.0.0.7:6000"));
        QCOMPARE(parsed.announce.name, QStringLiteral("lab-pc-07"));
        const std::string long_name(5000, 'n');
        const std::string big = bc::announce_datagram("10.0.0.7", 6000, long_name);
        QVERIFY(big.size() <= bc::MAX_ANNOUNCE_BYTES);
        QVERIFY(bc::parse_announce(QByteArray::fromStdString(big), QStringLiteral("10.0.0.7"))
                    .is_announce());
    }

    void dns_messages_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("link");
        QTest::addColumn<QString>("domain");  // empty: no question
        QTest::addColumn<QString>("type");
        const auto bytes = [](const std::string& s) {
            return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
        };
        const std::string q = ipv4_udp(dns_query("www.example.org", 1));
        QTest::newRow("raw IPv4") << bytes(q) << 12 << "www.example.org"
                                  << "A";
        QTest::newRow("cooked") << bytes(std::string(16, '\0') + q) << 113 << "www.example.org"
                                << "A";
        QTest::newRow("cooked v2")
            << bytes(std::string(20, '\0') + ipv4_udp(dns_query("a.b", 28))) << 276 << "a.b"
            << "AAAA";
        std::string eth(12, '\0');
        eth += std::string("\x08\x00", 2);
        QTest::newRow("ethernet") << bytes(eth + ipv4_udp(dns_query("x.test", 65))) << 1 << "x.test"
                                  << "HTTPS";
        QTest::newRow("unknown type")
            << bytes(ipv4_udp(dns_query("x.test", 65280))) << 12 << "x.test"
            << "TYPE65280";
        QTest::newRow("an answer") << bytes(ipv4_udp(dns_query("x.test", 1, true))) << 12 << ""
                                   << "";
        QTest::newRow("another port") << bytes(ipv4_udp(dns_query("x.test", 1), 5353)) << 12 << ""
                                      << "";
        QTest::newRow("cut short") << bytes(q.substr(0, q.size() - 3)) << 12 << ""
                                   << "";
        std::string ptr = ipv4_udp(dns_query("x.test", 1));
        ptr[28 + 12] = static_cast<char>(0xc0);  // a compression pointer in the question
        QTest::newRow("pointer") << bytes(ptr) << 12 << ""
                                 << "";
        std::string ctrl = ipv4_udp(dns_query("ab.test", 1));
        ctrl[28 + 13] = '\x1b';
        QTest::newRow("control character") << bytes(ctrl) << 12 << ""
                                           << "";
        QTest::newRow("empty") << QByteArray() << 12 << ""
                               << "";
    }
    void dns_messages() {
        QFETCH(QByteArray, frame);
        QFETCH(int, link);
        QFETCH(QString, domain);
        QFETCH(QString, type);
        const auto q = parse_dns_frame(
            link, std::string_view(frame.constData(), static_cast<size_t>(frame.size())));
        QCOMPARE(q.has_value(), !domain.isEmpty());
        if (q) {
            QCOMPARE(QString::fromStdString(q->domain), domain);
            QCOMPARE(QString::fromStdString(q->query_type), type);
        }
    }

    void dns_log() {
        DnsLog log(3);
        const auto t = std::chrono::system_clock::now();
        log.record({"a.test", "A"}, t);
        log.record({"a.test", "A"}, t + std::chrono::milliseconds(200));  // the stub forwarding it
        QCOMPARE(log.size(), 1u);
        log.record({"a.test", "A"}, t + std::chrono::seconds(2));
        log.record({"b.test", "A"}, t + std::chrono::seconds(3));
        log.record({"c.test", "A"}, t + std::chrono::seconds(4));
        QCOMPARE(log.size(), 3u);  // the oldest went
        QCOMPARE(log.entries().back().domain, std::string("c.test"));
    }

    void desktop_entries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");  // empty: not listed
        QTest::addColumn<QString>("category");
        QTest::newRow("plain")
            << "[Desktop Entry]\nType=Application\nName=Editor\nCategories=GTK;Development;\n"
            << "Editor"
            << "Development";
        QTest::newRow("audio video")
            << "[Desktop Entry]\nType=Application\nName=Player\nCategories=AudioVideo;\n"
            << "Player"
            << "Multimedia";
        QTest::newRow("no main category")
            << "[Desktop Entry]\nType=Application\nName=X\nCategories=Qt;\n"
            << "X"
            << "Qt";
        QTest::newRow("no categories") << "[Desktop Entry]\nType=Application\nName=X\n"
                                       << "X"
                                       << "";
        QTest::newRow("hidden") << "[Desktop Entry]\nType=Application\nName=X\nNoDisplay=true\n"
                                << ""
                                << "";
        QTest::newRow("a link") << "[Desktop Entry]\nType=Link\nName=X\n"
                                << ""
                                << "";
        QTest::newRow("other group")
            << "[Desktop Action new]\nName=New\n[Desktop Entry]\nType=Application\nName=App\n"
            << "App"
            << "";
        QTest::newRow("localised names only")
            << "[Desktop Entry]\nType=Application\nName[de]=Rechner\n"
            << ""
            << "";
    }
    void desktop_entries() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, category);
        const auto app = parse_desktop_entry(text.toStdString(), "x.desktop");
        QCOMPARE(app.has_value(), !name.isEmpty());
        if (app) {
            QCOMPARE(QString::fromStdString(app->name), name);
            QCOMPARE(QString::fromStdString(app->category), category);
        }
    }

    // An id in an earlier data folder hides the same id later on.
    void desktop_folders() {
        QTemporaryDir dir;
        const std::string a = dir.path().toStdString() + "/a", b = dir.path().toStdString() + "/b";
        write_text(a + "/applications/x.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
        write_text(b + "/applications/x.desktop",
                   "[Desktop Entry]\nType=Application\nName=System\n");
        write_text(b + "/applications/kde/y.desktop",
                   "[Desktop Entry]\nType=Application\nName=Deep\n");
        write_text(b + "/applications/z.desktop", "[Desktop Entry]\nType=Application\nName=Gone\n");
        write_text(a + "/applications/z.desktop",
                   "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
        const auto apps = list_apps({a, b});
        QCOMPARE(apps.size(), 2u);
        QCOMPARE(apps[0].name, std::string("Deep"));
        QCOMPARE(apps[0].id, std::string("kde-y.desktop"));
        QCOMPARE(apps[1].name, std::string("Mine"));
    }

    void system_parsers() {
        QVERIFY(!parse_cpu_times("intr 1 2\n").has_value());
        const auto t = parse_cpu_times("cpu  10 0 10 70 10 0 0 0 0 0\ncpu0 1 1 1 1\n");
        QCOMPARE(t->total, 100ull);
        QCOMPARE(t->busy, 20ull);
        QVERIFY(!parse_meminfo("MemFree: 5 kB\n").has_value());
        const auto old =
            parse_meminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 5 kB\n");
        QCOMPARE(old->available, 20 * 1024LL);
        QCOMPARE(format_uptime(59), std::string("0:00:59"));
        QCOMPARE(format_uptime(86400), std::string("1 day, 0:00:00"));
        QCOMPARE(format_uptime(3 * 86400 + 3725), std::string("3 days, 1:02:05"));
        QCOMPARE(parse_os_release("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
                 std::string("Debian GNU/Linux 12 (bookworm)"));
    }

    // The CPU model from a /proc of the test's own; a line with a model
    // name but no text after its colon gives none instead of failing.
    void cpu_model_data() {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<QString>("model");
        QTest::newRow("named") << QByteArray("processor\t: 0\nmodel name\t: Test CPU 3000\n")
                               << "Test CPU 3000";
        QTest::newRow("nothing after the colon") << QByteArray("model name\t:\n") << "";
        QTest::newRow("blanks after the colon") << QByteArray("model name\t:  \t\n") << "";
        QTest::newRow("no colon") << QByteArray("model name\n") << "";
        QTest::newRow("no model line") << QByteArray("processor\t: 0\n") << "";
    }
    void cpu_model() {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, model);
        QTemporaryDir proc;
        auto put = [&](const char* name, const QByteArray& text) {
            QFile file(proc.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        put("cpuinfo", cpuinfo);
        put("stat", "cpu  10 0 10 70 10 0 0 0 0 0\n");
        put("meminfo", "MemTotal: 100 kB\nMemAvailable: 50 kB\n");
        put("uptime", "3725.5 100.0\n");
        SystemStats stats(proc.path().toStdString(), proc.path().toStdString(), "pc-test");
        const auto info = stats.info();
        QCOMPARE(QString::fromStdString(info.cpu.model), model);
        QCOMPARE(info.uptime, std::string("1:02:05"));
    }

    void usb_event_lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("event");
        QTest::newRow("add") << "{\"action\": \"add\", \"vendor_id\": \"0781\"}" << true;
        QTest::newRow("remove") << "{\"action\": \"remove\"}" << true;
        QTest::newRow("other action") << "{\"action\": \"bind\"}" << false;
        QTest::newRow("not JSON") << "add 0781" << false;
        QTest::newRow("an array") << "[1]" << false;
        QTest::newRow("nested too deep")
            << "{\"action\": \"add\", \"x\": " + QString(64, '[') + QString(64, ']') + "}" << false;
    }
    void usb_event_lines() {
        QFETCH(QString, line);
        QFETCH(bool, event);
        QCOMPARE(parse_usb_event_line(line.toStdString()).has_value(), event);
    }

    void usb_names_cleaned() {
        const auto e = parse_usb_event_line(
            "{\"action\": \"add\", \"product_name\": \"Evil\\u001b[2J\\nName\"}");
        QCOMPARE(e->product_name, std::string("Evil [2J Name"));
    }

    // The session runs as the student: a line nested deeper than the
    // parser's bound is dropped, event and answer alike, and the good
    // answer after it is the one taken.
    void session_lines_nested_too_deep_are_dropped() {
        QTemporaryDir dir;
        std::atomic<int> events{0};
        SessionHub hub(dir.path().toStdString() + "/session.sock", false,
                       [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, hub.socket_path().c_str());
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QTRY_VERIFY(hub.connected());

        auto answer = std::async(std::launch::async, [&hub] {
            return hub.call(Json{{"op", "ping"}}, std::chrono::seconds(10));
        });
        std::string request;
        for (char c = 0; ::read(fd, &c, 1) == 1 && c != '\n';) request += c;
        const std::string id = std::to_string(bc::field(Json::parse(request), "id", 0LL));
        const std::string deep =
            std::string(64, '[') + std::string(64, ']');  // 65 levels with its object
        for (const std::string& line :
             {"{\"event\": \"test_result\", \"x\": " + deep + "}\n",
              "{\"id\": " + id + ", \"success\": true, \"x\": " + deep + "}\n",
              "{\"id\": " + id + ", \"success\": true, \"x\": 64}\n"})
            QCOMPARE(::send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
        const auto got = answer.get();
        QVERIFY(got.ok());
        QCOMPARE(got.value()["x"], Json(64));
        QCOMPARE(events.load(), 0);  // read before the answer, and dropped
        ::close(fd);
    }

    // Sessions that come and go leave nothing behind: after 2,000 links
    // opened, greeted and closed, the hub holds no more threads (nor
    // thread stacks) than before the first.
    void session_links_that_close_leave_no_threads() {
        QTemporaryDir dir;
        std::atomic<int> events{0};
        SessionHub hub(dir.path().toStdString() + "/session.sock", false,
                       [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int threads = thread_count();
        const int mappings = mapping_count();
        int most_threads = threads;
        const std::string hello = "{\"event\": \"hello\", \"version\": 1}\n";
        for (int i = 1; i <= 2000; ++i) {
            const int fd = connect_session(hub);
            QVERIFY(fd >= 0);
            QCOMPARE(::send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
            // Read by the hub, so the link was taken before it closes.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (events.load() < i && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            QCOMPARE(events.load(), i);
            ::close(fd);
            most_threads = std::max(most_threads, thread_count());
        }
        QTRY_VERIFY(!hub.connected());
        qInfo("threads: %d before, at most %d during, %d after; mappings %d before, %d after",
              threads, most_threads, thread_count(), mappings, mapping_count());
        QVERIFY(most_threads <= threads + 1);
        QVERIFY(thread_count() <= threads);
        QVERIFY(mapping_count() <= mappings + 64);
    }

    // What the session cannot take is refused before it is sent, and a
    // session that stops reading holds a caller no longer than its time-out.
    void session_ops_bounded() {
        QTemporaryDir dir;
        SessionHub hub(dir.path().toStdString() + "/session.sock", false, nullptr);
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int fd = connect_session(hub);
        QVERIFY(fd >= 0);
        QTRY_VERIFY(hub.connected());
        const std::string big(bc::protocol::session::kMaxOpLine, 'x');
        const auto refused =
            hub.call(Json{{"op", "open_url"}, {"url", big}}, std::chrono::seconds(5));
        QCOMPARE(refused.error().status, 413);
        char byte = 0;
        QCOMPARE(::recv(fd, &byte, 1, MSG_DONTWAIT), static_cast<ssize_t>(-1));  // nothing came
        // Never read: the socket's buffer fills and the op waits no longer
        // than it may.
        const std::string filler(bc::protocol::session::kMaxOpLine - 100, 'x');
        const auto stuck =
            hub.call(Json{{"op", "open_url"}, {"url", filler}}, std::chrono::milliseconds(300));
        const auto again =
            hub.call(Json{{"op", "open_url"}, {"url", filler}}, std::chrono::milliseconds(300));
        QCOMPARE(stuck.ok() || again.ok(), false);
        QCOMPARE(again.error().status, 504);
        ::close(fd);
    }

    // A newer session takes the place of the oldest beyond kMaxLinks, whose
    // link the hub closes.
    void session_links_capped() {
        QTemporaryDir dir;
        std::atomic<int> events{0};
        SessionHub hub(dir.path().toStdString() + "/session.sock", false,
                       [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const std::string hello = "{\"event\": \"hello\", \"version\": 1}\n";
        std::vector<int> fds;
        for (std::size_t i = 0; i <= SessionHub::kMaxLinks; ++i) {
            fds.push_back(connect_session(hub));
            QCOMPARE(::send(fds.back(), hello.data(), hello.size(), 0),
                     static_cast<ssize_t>(hello.size()));
            QTRY_COMPARE(events.load(), static_cast<int>(i + 1));
        }
        char byte = 0;
        QCOMPARE(::recv(fds.front(), &byte, 1, 0), static_cast<ssize_t>(0));  // the oldest: closed
        QCOMPARE(::recv(fds.back(), &byte, 1, MSG_DONTWAIT),
                 static_cast<ssize_t>(-1));  // the newest: open
        for (const int fd : fds) ::close(fd);
    }

    void process_output_cap() {
        ProcessOptions o;
        o.max_output = 1000;
        o.cwd = "/";
        auto r = run_process({"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"}, o);
        QVERIFY(r.ok());
        QCOMPARE(r.value().out.size(), 1000u);
        QVERIFY(r.value().truncated);
        QCOMPARE(r.value().exit_code, 0);
    }

    // A time-out ends the whole group, children included.
    void process_group_killed() {
        QTemporaryDir dir;
        const std::string marker = dir.path().toStdString() + "/late";
        ProcessOptions o;
        o.cwd = "/";
        o.timeout = std::chrono::milliseconds(300);
        auto r = run_process({"/bin/sh", "-c", "(sleep 1; touch " + marker + ") & sleep 5"}, o);
        QVERIFY(r.value().timed_out);
        QTest::qWait(1500);
        QVERIFY(!std::filesystem::exists(marker));
    }

    void process_missing_program() {
        ProcessOptions o;
        o.cwd = "/";
        auto r = run_process({"/no/such/program"}, o);
        QVERIFY(r.ok());
        QCOMPARE(r.value().exit_code, 127);
    }

    // The real PAM path: a service file of the test's own in a folder of
    // its own, whose check runs a script that accepts one password.
    void pam_root_check() {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        const std::string script = folder + "/check.sh";
        write_text(script, "#!/bin/sh\nread -r pw\n[ \"$pw\" = \"open sesame\" ]\n");
        chmod(script.c_str(), 0755);
        write_text(folder + "/pam.d/brindlecove-test",
                   "auth required pam_exec.so expose_authtok quiet " + script +
                       "\naccount required pam_permit.so\n");
        PamRootAuthenticator auth("brindlecove-test", folder + "/pam.d");
        QCOMPARE(auth.check("open sesame"), RootAuthenticator::Verdict::Accepted);
        QCOMPARE(auth.check("wrong"), RootAuthenticator::Verdict::Refused);
        QCOMPARE(auth.check(""), RootAuthenticator::Verdict::Refused);
        // A service that does not exist in the folder refuses.
        PamRootAuthenticator missing("no-such-service", folder + "/pam.d");
        QCOMPARE(missing.check("open sesame"), RootAuthenticator::Verdict::Refused);
    }

    void pam_lockout() {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        write_text(folder + "/pam.d/deny",
                   "auth required pam_deny.so\naccount required pam_permit.so\n");
        PamRootAuthenticator auth("deny", folder + "/pam.d");
        for (int i = 0; i < PamRootAuthenticator::kMaxFailures; ++i)
            QCOMPARE(auth.check("guess"), RootAuthenticator::Verdict::Refused);
        QCOMPARE(auth.check("guess"), RootAuthenticator::Verdict::LockedOut);
    }
};

QTEST_GUILESS_MAIN(TestAgentPlatform)
#include "test_agent_platform.moc"
