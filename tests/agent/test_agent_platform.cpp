// The agent's platform pieces on their own: the configuration file and
// command line, the announce datagram, DNS frames, desktop entries, the
// session link's lines, the process runner and the root password check
// through PAM (a PAM service of the test's own, never the machine's root
// password).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <csignal>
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
namespace wire = bc::protocol::session;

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

// This program, which stands in for the session helper in the hubs of
// these tests.
std::string this_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A hub on a socket in `dir` that takes this program's links, one per uid.
SessionHub::Options hub_rules(const QTemporaryDir& dir, std::string helper = this_program()) {
    SessionHub::Options rules;
    rules.socket_path = dir.path().toStdString() + "/session.sock";
    rules.helper_path = std::move(helper);
    rules.logind_check = false;
    return rules;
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

void send_text(int fd, const std::string& text) {
    QCOMPARE(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Sends `text` to a hub that may have refused the link already, and so
// closed it.
void offer_text(int fd, const std::string& text) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    QVERIFY(sent == static_cast<ssize_t>(text.size()) ||
            (sent < 0 && (errno == EPIPE || errno == ECONNRESET)));
}

std::string hello_line() { return wire::event_line(wire::HelloEvent{}.to_json()); }

// A quiz handed in under a name of the sender's choosing.
std::string hand_in_line() {
    return wire::event_line(
        wire::TestResultEvent{"ab12cd34", "Mallory", "0XX00XX000", {1, 0}}.to_json());
}

// One line from the hub, within 10 s; "" when none came.
std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (char c = 0; std::chrono::steady_clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::recv(fd, &c, 1, 0) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// Whether the hub closes the link within 10 s (whatever it sent first is
// skipped).
bool closed_by_hub(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// A process of `uid` that links to the hub at `socket` and says hello.
// It ends with 0 once the pipe `end` is closed, with 1 when the hub closes
// the link first.
pid_t link_as(uid_t uid, const std::string& socket, const int (&end)[2]) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const std::string hello = hello_line();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe in the child of a threaded process.
    ::close(end[1]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    // A hub that refused the link may have closed it already.
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0)
        ::_exit(errno == EPIPE || errno == ECONNRESET ? 1 : 5);
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {end[0], POLLIN, 0}};
        if (::poll(p, 2, 30000) <= 0) ::_exit(6);
        char byte = 0;
        if (p[1].revents) ::_exit(0);
        if (::recv(fd, &byte, 1, 0) <= 0) ::_exit(1);
    }
}

// The exit code of child `pid`, waited for 20 s at most.
int exit_code_of(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Under a sanitizer every cycle costs several times as much.
constexpr int kChurnCycles = kSanitized ? 20000 : 100000;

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
        QTest::newRow("relative helper") << "session_helper = brindlecove-session"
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

    // Only what this machine sends is its own look-up: the cooked header of
    // the "any" device says which way a frame went.
    void dns_direction_data() {
        QTest::addColumn<int>("link");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("own");
        const auto v1 = [](unsigned packet_type, unsigned hardware) {
            QByteArray h(16, '\0');
            h[1] = static_cast<char>(packet_type);
            h[2] = static_cast<char>(hardware >> 8);
            h[3] = static_cast<char>(hardware & 0xff);
            return h;
        };
        const auto v2 = [](unsigned packet_type, unsigned hardware) {
            QByteArray h(20, '\0');
            h[8] = static_cast<char>(hardware >> 8);
            h[9] = static_cast<char>(hardware & 0xff);
            h[10] = static_cast<char>(packet_type);
            return h;
        };
        QTest::newRow("sent, Ethernet") << 113 << v1(4, 1) << true;
        QTest::newRow("received, Ethernet") << 113 << v1(0, 1) << false;
        QTest::newRow("to another host, Ethernet") << 113 << v1(3, 1) << false;
        QTest::newRow("broadcast received") << 113 << v1(1, 1) << false;
        QTest::newRow("loopback") << 113 << v1(0, 772) << true;
        QTest::newRow("v2 sent") << 276 << v2(4, 1) << true;
        QTest::newRow("v2 received") << 276 << v2(0, 1) << false;
        QTest::newRow("v2 loopback") << 276 << v2(0, 772) << true;
        QTest::newRow("Ethernet device: its direction") << 1 << QByteArray(14, '\0') << true;
    }
    void dns_direction() {
        QFETCH(int, link);
        QFETCH(QByteArray, header);
        QFETCH(bool, own);
        const QByteArray frame =
            header + QByteArray::fromStdString(ipv4_udp(dns_query("x.test", 1)));
        QCOMPARE(sent_by_this_machine(
                     link, std::string_view(frame.constData(), static_cast<size_t>(frame.size()))),
                 own);
    }

    // One source address gets a burst and then a steady rate, so a flood
    // cannot push the others' look-ups out of the history.
    void dns_flood() {
        std::string packet = ipv4_udp(dns_query("x.test", 1));
        const char from[] = {'\xc0', '\x00', '\x02', '\x07'};  // 192.0.2.7
        packet.replace(12, 4, from, 4);
        const auto parsed = parse_dns_frame(12, packet);
        QVERIFY(parsed);
        QCOMPARE(QString::fromStdString(parsed->source), QStringLiteral("192.0.2.7"));

        DnsLog log(1000, DnsRate{10, 2});
        const auto t = std::chrono::system_clock::now();
        log.record({"real.test", "A", "192.0.2.1"}, t);
        for (int i = 0; i <= 5000; ++i)
            log.record({"flood" + std::to_string(i) + ".test", "A", "192.0.2.7"},
                       t + std::chrono::milliseconds(i));  // 5,000 in 5 s
        QCOMPARE(log.size(), 1u + 10 + 10);                // the burst, then 2 a second
        log.record({"later.test", "A", "192.0.2.1"}, t + std::chrono::seconds(5));
        const auto entries = log.entries();
        QCOMPARE(entries.front().domain, std::string("real.test"));
        QCOMPARE(entries.back().domain, std::string("later.test"));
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
        SessionHub hub(hub_rules(dir), [&events](const Json&) { ++events; });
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
        SessionHub hub(hub_rules(dir), [&events](const Json&) { ++events; });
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
        SessionHub hub(hub_rules(dir), nullptr);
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

    // Only the helper's own file is the helper: a link to it is, a copy of
    // it (the same bytes in another file) or another program is not. What a
    // refused link sent before it was refused is never read.
    void session_links_only_from_the_helper_data() {
        QTest::addColumn<QString>("helper");  // what the hub is told the helper is
        QTest::addColumn<bool>("taken");
        QTest::newRow("this program") << "self" << true;
        QTest::newRow("a link to this program") << "link" << true;
        QTest::newRow("a copy of this program") << "copy" << false;
        QTest::newRow("another program") << "/bin/sh" << false;
        QTest::newRow("no such program") << "missing" << false;
    }
    void session_links_only_from_the_helper() {
        QFETCH(QString, helper);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const std::string d = dir.path().toStdString();
        std::string path = helper.toStdString();
        if (helper == "self") path = this_program();
        if (helper == "link") std::filesystem::create_symlink(this_program(), path = d + "/link");
        if (helper == "copy") std::filesystem::copy_file(this_program(), path = d + "/copy");
        if (helper == "missing") path = d + "/missing";
        std::atomic<int> events{0};
        SessionHub hub(hub_rules(dir, path), [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int fd = connect_session(hub);
        QVERIFY(fd >= 0);
        offer_text(fd, hand_in_line());
        if (taken) {
            QTRY_COMPARE(events.load(), 1);
            QVERIFY(hub.connected());
        } else {
            QVERIFY(closed_by_hub(fd));
            QCOMPARE(events.load(), 0);
            QVERIFY(!hub.connected());
        }
        ::close(fd);
    }

    // One link per session: a newcomer waits, unread, while the link of
    // its session is pinged. It is refused while that link answers, and
    // takes the place of one that does not answer in time.
    void session_link_kept_while_it_answers() {
        QTemporaryDir dir;
        std::atomic<int> events{0};
        auto rules = hub_rules(dir);
        // Long enough for this test to answer on a loaded machine under a
        // sanitizer, short enough to wait for once.
        rules.probe_timeout = std::chrono::seconds(3);
        SessionHub hub(std::move(rules), [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int first = connect_session(hub);
        send_text(first, hello_line());
        QTRY_COMPARE(events.load(), 1);

        const int second = connect_session(hub);
        send_text(second, hand_in_line());
        const Json ping = Json::parse(read_line(first));
        QCOMPARE(ping["op"], Json("ping"));
        send_text(first,
                  wire::answer_line(wire::MessageAnswer{}.to_json(), ping["id"].get<long long>()));
        QVERIFY(closed_by_hub(second));
        QCOMPARE(events.load(), 1);  // the hand-in was never read

        const int third = connect_session(hub);
        send_text(third, hand_in_line());
        QCOMPARE(Json::parse(read_line(first))["op"], Json("ping"));  // left unanswered
        QVERIFY(closed_by_hub(first));
        QTRY_COMPARE(events.load(), 2);  // the third's, read once it was taken
        auto asked = std::async(std::launch::async, [&hub] {
            return hub.call(wire::CaptureOp{}.to_json(), std::chrono::seconds(10));
        });
        const Json op = Json::parse(read_line(third));
        QCOMPARE(op["op"], Json("capture"));
        send_text(third, wire::answer_line(Json{{"success", true}, {"image", "eA=="}},
                                           op["id"].get<long long>()));
        QVERIFY(asked.get().ok());
        for (const int fd : {first, second, third}) ::close(fd);
    }

    // A link that closes gives its place to the newcomer at once, however
    // long the ping may wait.
    void session_link_replaced_once_closed() {
        QTemporaryDir dir;
        std::atomic<int> events{0};
        auto rules = hub_rules(dir);
        rules.probe_timeout = std::chrono::minutes(10);
        SessionHub hub(std::move(rules), [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const int first = connect_session(hub);
        send_text(first, hello_line());
        QTRY_COMPARE(events.load(), 1);
        const int second = connect_session(hub);
        send_text(second, hello_line());
        QCOMPARE(Json::parse(read_line(first))["op"], Json("ping"));
        QCOMPARE(events.load(), 1);
        // Its last words still count.
        send_text(first, hand_in_line());
        ::close(first);
        QTRY_COMPARE(events.load(), 3);
        QVERIFY(hub.connected());
        ::close(second);
    }

    // At most kMaxLinks sessions at once: one more is refused, and no link
    // is dropped for it. Each link comes from a process of a uid of its
    // own, which only root can make.
    void session_links_capped() {
        if (geteuid() != 0) QSKIP("links from other users need root");
        QTemporaryDir dir;
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0711) == 0);
        std::atomic<int> events{0};
        SessionHub hub(hub_rules(dir), [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        int end[2];
        QVERIFY(::pipe2(end, O_CLOEXEC) == 0);
        std::vector<pid_t> links;
        for (std::size_t i = 0; i <= SessionHub::kMaxLinks; ++i) {
            links.push_back(link_as(static_cast<uid_t>(61000 + i), hub.socket_path(), end));
            QVERIFY(links.back() > 0);
            if (i < SessionHub::kMaxLinks) QTRY_COMPARE(events.load(), static_cast<int>(i + 1));
        }
        QCOMPARE(exit_code_of(links.back()), 1);  // closed by the hub
        ::close(end[1]);
        links.pop_back();
        for (const pid_t pid : links) QCOMPARE(exit_code_of(pid), 0);  // open to the end
        ::close(end[0]);
        QCOMPARE(events.load(), static_cast<int>(SessionHub::kMaxLinks));
    }

    // Links that come and go by the 100,000, taken or refused, leave the
    // hub as it was: its one thread, and neither memory nor mappings grow.
    void session_link_churn_data() {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken") << true;
        QTest::newRow("refused") << false;
    }
    void session_link_churn() {
        QFETCH(bool, taken);
        QTemporaryDir dir;
        std::atomic<int> events{0};
        SessionHub hub(hub_rules(dir, taken ? this_program() : "/bin/sh"),
                       [&events](const Json&) { ++events; });
        std::string error;
        QVERIFY2(hub.start(error), error.c_str());
        const auto cycles = [&hub](int count) {
            // A taken link logs two lines: not into the test's output.
            const int saved = ::dup(2);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, 2);
            bool all = true;
            for (int i = 0; i < count && all; ++i) {
                const int fd = connect_session(hub);
                all = fd >= 0;
                if (all) ::close(fd);
            }
            ::dup2(saved, 2);
            ::close(saved);
            ::close(null);
            return all;
        };
        // Links are taken in the order they came: once the last is read,
        // or refused, every one before it was.
        const auto settled = [&hub, &events, taken] {
            const int fd = connect_session(hub);
            if (taken) {
                const int before = events.load();
                send_text(fd, hello_line());
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (events.load() == before && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ::close(fd);
                return events.load() > before;
            }
            const bool closed = closed_by_hub(fd);
            ::close(fd);
            return closed;
        };
        QVERIFY(cycles(2000));  // the allocator's pools and the log's buffers settle
        QVERIFY(settled());
        const int threads = thread_count();
        const int mappings = mapping_count();
        const long rss = rss_kib();
        QVERIFY(cycles(kChurnCycles));
        QVERIFY(settled());
        qInfo("%d cycles: threads %d -> %d, mappings %d -> %d, VmRSS %ld -> %ld KiB", kChurnCycles,
              threads, thread_count(), mappings, mapping_count(), rss, rss_kib());
        QCOMPARE(thread_count(), threads);
        QVERIFY(mapping_count() <= mappings + 8);
        // AddressSanitizer keeps freed memory aside (its quarantine) by design.
        if (!kSanitized) QVERIFY(rss_kib() <= rss + 4096);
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
        QCOMPARE(auth.check("127.0.0.2", "open sesame"), RootAuthenticator::Verdict::Accepted);
        QCOMPARE(auth.check("127.0.0.2", "wrong"), RootAuthenticator::Verdict::Refused);
        QCOMPARE(auth.check("127.0.0.2", ""), RootAuthenticator::Verdict::Refused);
        // A service that does not exist in the folder refuses.
        PamRootAuthenticator missing("no-such-service", folder + "/pam.d");
        QCOMPARE(missing.check("127.0.0.2", "open sesame"), RootAuthenticator::Verdict::Refused);
    }

    void pam_lockout() {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        write_text(folder + "/pam.d/deny",
                   "auth required pam_deny.so\naccount required pam_permit.so\n");
        PamRootAuthenticator auth("deny", folder + "/pam.d");
        for (int i = 0; i < PamRootAuthenticator::kMaxFailures; ++i)
            QCOMPARE(auth.check("127.0.0.2", "guess"), RootAuthenticator::Verdict::Refused);
        QCOMPARE(auth.check("127.0.0.2", "guess"), RootAuthenticator::Verdict::LockedOut);
    }
};

QTEST_GUILESS_MAIN(TestAgentPlatform)
#include "test_agent_platform.moc"
