// The real agent's DNS history on a machine of the test's own: a network
// namespace (fixtures/in-netns.sh) with loopback and one end of a veth
// pair, whose other end is in a second namespace that stands in for the
// lab network. A query sent there arrives here from outside, one sent on
// loopback here is this machine's own; on loopback alone every packet is
// both sent and received, so the two could not be told apart.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <fstream>
#include <future>

#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "socket_guard.h"

using bc::ClientConnection;
using bc::Json;

namespace {

constexpr const char* kPassword = "dns-token";
constexpr const char* kOutside = "bcdns1";  // the lab network's end of the veth pair

// A DNS query message for `name`, type A.
std::string dns_query(const std::string& name) {
    std::string m("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        m += static_cast<char>(dot - start);
        m += name.substr(start, dot - start);
        start = dot + 1;
    }
    m += std::string("\x00\x00\x01\x00\x01", 5);
    return m;
}

// An Ethernet frame with an IPv4/UDP packet from `from` to `to`, port 53.
std::string forged_frame(const char* from, const char* to, const std::string& payload) {
    std::string frame(14, '\xff');  // to every host of the link
    frame[6] = '\x02';              // a locally administered sender
    frame[12] = '\x08';
    frame[13] = '\x00';
    std::string ip(20, '\0');
    ip[0] = 0x45;
    const std::size_t total = 20 + 8 + payload.size();
    ip[2] = static_cast<char>(total >> 8);
    ip[3] = static_cast<char>(total & 0xff);
    ip[8] = 64;
    ip[9] = 17;
    in_addr a{};
    inet_pton(AF_INET, from, &a);
    ip.replace(12, 4, reinterpret_cast<const char*>(&a), 4);
    inet_pton(AF_INET, to, &a);
    ip.replace(16, 4, reinterpret_cast<const char*>(&a), 4);
    std::string udp(8, '\0');
    udp[0] = '\xc3';
    udp[1] = '\x50';
    udp[3] = 53;
    udp[4] = static_cast<char>((8 + payload.size()) >> 8);
    udp[5] = static_cast<char>((8 + payload.size()) & 0xff);
    return frame + ip + udp + payload;
}

int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Sends look-ups on loopback from `from` to a resolver that is not there:
// the capture sees them leave, nothing answers.
bool send_lookups(const char* from, const std::vector<std::string>& names) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    resolver.sin_port = htons(53);
    inet_pton(AF_INET, "127.0.0.53", &resolver.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
    for (const std::string& name : names) {
        const std::string q = dns_query(name);
        if (!ok) break;
        ok = ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&resolver),
                      sizeof resolver) == static_cast<ssize_t>(q.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace

class TestAgentDns : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess outside_;  // holds the lab network's namespace
    QProcess agent_;
    QByteArray agent_log_;
    std::unique_ptr<ClientConnection> client_;

    void read_log() { agent_log_ += agent_.readAllStandardError(); }

    std::vector<std::string> listed() {
        const Json reply = client_->api_call(QStringLiteral("/api/dns/history"),
                                             QStringLiteral("GET"), nullptr, 8.0);
        std::vector<std::string> domains;
        const auto history = reply.find("history");
        if (history == reply.end() || !history->is_array()) return domains;
        for (const Json& e : *history)
            if (e.is_object() && e.contains("domain") && e["domain"].is_string())
                domains.push_back(e["domain"].get<std::string>());
        return domains;
    }

    static bool has(const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    }

    // Sends forged frames into this machine from the other namespace, on a
    // thread that enters it (a namespace is a thread's own).
    bool send_from_outside(const std::vector<std::string>& frames) {
        const std::string ns = "/proc/" + std::to_string(outside_.processId()) + "/ns/net";
        auto sent = std::async(std::launch::async, [&] {
            const int ns_fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns_fd < 0 || setns(ns_fd, CLONE_NEWNET) != 0) return false;
            ::close(ns_fd);
            const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = static_cast<int>(if_nametoindex(kOutside));
            to.sll_halen = ETH_ALEN;
            std::memset(to.sll_addr, 0xff, ETH_ALEN);
            bool ok = to.sll_ifindex > 0;
            for (const std::string& f : frames) {
                if (!ok) break;
                ok = ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to),
                              sizeof to) == static_cast<ssize_t>(f.size());
            }
            ::close(fd);
            return ok;
        });
        return sent.get();
    }

  private Q_SLOTS:
    void initTestCase() {
        if (qgetenv("BC_IN_NETNS") != "1")
            QSKIP(
                "needs a network namespace of its own (tests/fixtures/in-netns.sh could not "
                "make one here)");
        if (geteuid() != 0) QSKIP("needs root: a second network namespace, a veth pair, capture");
        outside_.start(QStringLiteral("unshare"),
                       {QStringLiteral("-n"), QStringLiteral("sleep"), QStringLiteral("600")});
        QVERIFY(outside_.waitForStarted());
        const auto ns_of = [](const std::string& pid) {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
        };
        const std::string pid = std::to_string(outside_.processId());
        QTRY_VERIFY(ns_of(pid) != ns_of("self") && !ns_of(pid).empty());
        if (run(QStringLiteral("ip"),
                {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("bcdns0"),
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                 QStringLiteral("name"), QLatin1String(kOutside), QStringLiteral("netns"),
                 QString::fromStdString(pid)}) != 0)
            QSKIP("no veth pair can be made here");
        QCOMPARE(run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                            QStringLiteral("bcdns0"), QStringLiteral("up")}),
                 0);
        QCOMPARE(run(QStringLiteral("nsenter"),
                     {QStringLiteral("-t"), QString::fromStdString(pid), QStringLiteral("-n"),
                      QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                      QLatin1String(kOutside), QStringLiteral("up")}),
                 0);

        const std::string d = dir_.path().toStdString();
        const std::string conf = d + "/agent.conf";
        std::ofstream(conf) << "password = " << kPassword
                            << "\nport = 0\nbind = 127.0.0.1\nhostname = dns-agent\n"
                               "announce_broadcast = no\nsession_socket = "
                            << d
                            << "/session.sock\nsession_check = none\n"
                               "dns_capture = yes\nusb_source = none\n";
        // The agent's key and trusted set stay in the sandbox, never /var/lib;
        // these tests speak plain HTTP, which the agent then keeps open.
        std::ofstream(conf, std::ios::app) << "key_dir = " << d << "/keys\ntrusted_consoles = " << d
                                           << "/consoles\nallow_plain_consoles = yes\n";
        chmod(conf.c_str(), 0600);
        agent_.setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-agent"));
        agent_.setArguments({QStringLiteral("--config"), QString::fromStdString(conf)});
        agent_.start();
        QVERIFY(agent_.waitForStarted());
        const QByteArray serving = "Serving on 127.0.0.1:";
        QTRY_VERIFY_WITH_TIMEOUT((read_log(), agent_log_.contains(serving)), 10000);
        QVERIFY2(agent_log_.contains("DNS capture on"), agent_log_.constData());
        const qsizetype at = agent_log_.indexOf(serving) + serving.size();
        const int port = agent_log_.mid(at, agent_log_.indexOf('\n', at) - at).toInt();
        client_ = std::make_unique<ClientConnection>(
            std::make_shared<bc::net::AgentTransport>(QString::fromLatin1(kPassword)),
            QStringLiteral("127.0.0.1"), port);
    }

    void cleanupTestCase() {
        if (agent_.state() != QProcess::NotRunning) {
            agent_.terminate();
            QVERIFY(agent_.waitForFinished(10000));
        }
        if (outside_.state() != QProcess::NotRunning) {
            outside_.kill();  // its namespace goes with it, and the veth pair too
            outside_.waitForFinished(5000);
        }
    }

    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // Queries that arrive from the network, even with a loopback sender or
    // to this machine, are another host's or forged; this machine's own are
    // listed.
    void only_own_lookups_are_listed() {
        std::vector<std::string> forged;
        for (const char* from : {"127.0.0.3", "127.0.0.1", "192.0.2.9"})
            forged.push_back(forged_frame(from, "127.0.0.1", dns_query("forged.test")));
        QVERIFY(send_from_outside(forged));
        QVERIFY(send_lookups("127.0.0.1", {"own.test"}));
        QTRY_VERIFY_WITH_TIMEOUT(has(listed(), "own.test"), 10000);
        QVERIFY(send_from_outside(forged));
        QVERIFY(send_lookups("127.0.0.1", {"own-again.test"}));
        QTRY_VERIFY_WITH_TIMEOUT(has(listed(), "own-again.test"), 10000);
        QVERIFY(!has(listed(), "forged.test"));
    }

    // A flood of look-ups from one address takes a bounded share of the
    // history: the earlier ones, and those of other addresses, stay.
    void flood_keeps_the_history() {
        std::vector<std::string> real, flood;
        for (int i = 0; i < 5; ++i) real.push_back("real-" + std::to_string(i) + ".test");
        for (int i = 0; i < 30000; ++i) flood.push_back("flood-" + std::to_string(i) + ".test");
        QVERIFY(send_lookups("127.0.0.1", real));
        QTRY_VERIFY_WITH_TIMEOUT(has(listed(), real.back()), 10000);
        QVERIFY(send_lookups("127.0.0.4", flood));
        // The capture's buffer may be full for a while and drop it: sent
        // again until listed, as a resolver asks again.
        QTRY_VERIFY_WITH_TIMEOUT(
            (send_lookups("127.0.0.1", {"after-flood.test"}), has(listed(), "after-flood.test")),
            20000);
        const auto list = listed();
        for (const std::string& name : real) QVERIFY2(has(list, name), name.c_str());
        const auto flooded = std::count_if(list.begin(), list.end(), [](const std::string& n) {
            return n.rfind("flood-", 0) == 0;
        });
        // The burst and a steady rate: far less than the history holds.
        QVERIFY2(flooded < 2000, qPrintable(QString::number(flooded)));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestAgentDns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}
#include "test_agent_dns.moc"
