// The agent's HTTP server against hostile clients: the real brindlecove-agent
// on loopback, raw sockets from several 127.0.0.x addresses. Heads refused
// before their bodies, bodies bounded whether announced or chunked, a
// thousand dripping connections that leave a ping from elsewhere answered,
// and an upload that the agent's memory does not grow with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "agent_test_support.h"

using bc::Json;
using bc::agent::test::write_text;

namespace {

constexpr const char* kHost = "127.0.0.2";
constexpr const char* kPassword = "server-test-token";
constexpr int kHeadTimeout = 3;  // s, the agent's head_timeout here
constexpr int kPerAddress = 16;  // its max_connections_per_address
constexpr long long kMiB = 1 << 20;

// Sanitizers keep freed memory aside and run the agent several times
// slower: the sizes are smaller and the memory bounds are not theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr long long kMaxBodyMb = kSanitized ? 24 : 256;  // its max_body_mb
const QString kTooLarge =
    QStringLiteral("The request is larger than the agent's limit of %1 MiB (max_body_mb)")
        .arg(kMaxBodyMb);

// A connection to the agent from `from`; -1 when it cannot be made.
int connect_from(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in here{};
    here.sin_family = AF_INET;
    inet_pton(AF_INET, from, &here.sin_addr);
    sockaddr_in there{};
    there.sin_family = AF_INET;
    there.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kHost, &there.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Answer {
    int status = 0;  // 0: no whole reply came
    std::string body;
    bool closed = false;  // the agent ended the connection
};

// One reply (head and Content-Length body), waiting at most `wait_ms`.
Answer read_answer(int fd, int wait_ms) {
    Answer answer;
    std::string data;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = data.find("Content-Length: ");
            const std::size_t length =
                at == std::string::npos || at > end ? 0 : std::stoul(data.substr(at + 16));
            if (data.size() >= end + 4 + length) {
                answer.status = std::stoi(data.substr(9, 3));
                answer.body = data.substr(end + 4, length);
                return answer;
            }
        }
        const int left = wait_ms - static_cast<int>(clock.elapsed());
        if (left <= 0) return answer;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            answer.closed = true;
            return answer;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the agent has closed the connection, waiting at most `wait_ms`.
bool closed_by_agent(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

std::string head(const std::string& method, const std::string& path, bool token,
                 const std::string& fields) {
    return method + " " + path + " HTTP/1.1\r\nHost: " + kHost + "\r\n" +
           (token ? std::string("X-Auth-Token: ") + kPassword + "\r\n" : std::string()) + fields +
           "\r\n";
}

// A kilobyte count of the agent's /proc status line `name` ("VmRSS").
long long status_kb(qint64 pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

// The agent's highest resident size while it lives, sampled.
class RssPeak {
  public:
    explicit RssPeak(qint64 pid) : pid_(pid), base_(status_kb(pid, "VmRSS")) {
        thread_ = std::thread([this] {
            while (!done_) {
                peak_ = std::max(peak_.load(), status_kb(pid_, "VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~RssPeak() { stop(); }
    // Its growth over the start, in MiB.
    double stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return static_cast<double>(std::max(peak_.load(), base_) - base_) / 1024.0;
    }

  private:
    qint64 pid_;
    long long base_;
    std::atomic<long long> peak_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The bytes of a test upload: a pattern no run of which repeats soon.
char pattern(long long at) { return static_cast<char>((at * 7 + at / 251) % 256); }

std::string base64(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

}  // namespace

class TestAgentServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string root_;
    QProcess agent_;
    QByteArray log_;
    int port_ = 0;

    // A ping from `from` on a connection of its own: its status, or 0.
    int ping(const char* from, int wait_ms) {
        const int fd = connect_from(from, port_);
        if (fd < 0) return 0;
        send_all(fd, head("GET", "/api/ping", false, ""));
        const int status = read_answer(fd, wait_ms).status;
        ::close(fd);
        return status;
    }

  private Q_SLOTS:
    void initTestCase() {
        // A thousand connections of this process's own.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
        setrlimit(RLIMIT_NOFILE, &files);
        QVERIFY(files.rlim_cur >= 1200);

        const std::string d = dir_.path().toStdString();
        root_ = d + "/share";
        write_text(root_ + "/readme.txt", "shared folder\n");
        const std::string conf = d + "/agent.conf";
        write_text(conf, std::string("password = ") + kPassword + "\nport = 0\nbind = " + kHost +
                             "\nhostname = server-agent\nannounce_broadcast = no\n"
                             "files_root = " +
                             root_ + "\nmax_body_mb = " + std::to_string(kMaxBodyMb) +
                             "\nsession_socket = " + d +
                             "/session.sock\nsession_check = none\ndns_capture = no\n"
                             "usb_source = fifo:" +
                             d + "/usb.fifo\nrun_as_user = nobody\n" +
                             "head_timeout = " + std::to_string(kHeadTimeout) +
                             "\nmax_connections_per_address = " + std::to_string(kPerAddress) +
                             "\n");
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
        QTRY_VERIFY_WITH_TIMEOUT((log_ += agent_.readAllStandardError(), log_.contains(serving)),
                                 10000);
        const qsizetype at = log_.indexOf(serving) + serving.size();
        port_ = log_.mid(at, log_.indexOf('\n', at) - at).toInt();
        QVERIFY(port_ > 0);
        QCOMPARE(ping("127.0.0.3", 5000), 200);
    }

    void cleanupTestCase() {
        agent_.terminate();
        QVERIFY(agent_.waitForFinished(10000));
        log_ += agent_.readAllStandardError();
        QVERIFY(!log_.contains(kPassword));
        // The agent under a sanitizer reports on its standard error.
        QVERIFY2(!log_.contains("Sanitizer") && !log_.contains("runtime error"), log_.constData());
    }

    // A head the agent refuses is answered at once, without the body it
    // announces ever being sent, and that connection is then closed.
    void refused_on_head_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString big = QStringLiteral("Content-Length: %1\r\n").arg(100 * kMiB);
        const QString chunked = QStringLiteral("Transfer-Encoding: chunked\r\n");
        QTest::newRow("no token, 100 MiB announced")
            << "POST"
            << "/api/files/write" << false << big << 401 << "Missing X-Auth-Token";
        QTest::newRow("no token, chunked")
            << "POST"
            << "/api/files/write" << false << chunked << 401 << "Missing X-Auth-Token";
        QTest::newRow("no token, a command")
            << "POST"
            << "/api/terminal/execute" << false << big << 401 << "Missing X-Auth-Token";
        QTest::newRow("no such endpoint")
            << "POST"
            << "/api/nope" << true << chunked << 404 << "No such endpoint: /api/nope";
        QTest::newRow("wrong method")
            << "PUT"
            << "/api/files/write" << true << big << 405 << "Method PUT is not allowed here";
        QTest::newRow("upload over max_body_mb")
            << "POST"
            << "/api/files/write" << true
            << QStringLiteral("Content-Length: %1\r\n").arg((kMaxBodyMb + 1) * kMiB) << 413
            << kTooLarge;
        QTest::newRow("a command's body over 1 MiB")
            << "POST"
            << "/api/terminal/execute" << true
            << QStringLiteral("Content-Length: %1\r\n").arg(2 * kMiB) << 413
            << "The request is larger than the agent's limit of 1 MiB for /api/terminal/execute";
    }
    void refused_on_head() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, token);
        QFETCH(QString, fields);
        QFETCH(int, status);
        QFETCH(QString, error);
        const int fd = connect_from("127.0.0.4", port_);
        QVERIFY(fd >= 0);
        QVERIFY(send_all(
            fd, head(method.toStdString(), path.toStdString(), token, fields.toStdString())));
        const Answer answer = read_answer(fd, 5000);
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(Json::parse(answer.body)["error"].get<std::string>()),
                 error);
        QVERIFY(closed_by_agent(fd, 5000));
        ::close(fd);
    }

    // A chunked body that passes the limit is refused as soon as it does,
    // like one announced too large.
    void chunked_over_the_limit_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<long long>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("an upload") << "/api/files/write" << (kMaxBodyMb + 4) * kMiB << kTooLarge;
        QTest::newRow("a command")
            << "/api/terminal/execute" << 3 * kMiB
            << "The request is larger than the agent's limit of 1 MiB for /api/terminal/execute";
    }
    void chunked_over_the_limit() {
        QFETCH(QString, path);
        QFETCH(long long, bytes);
        QFETCH(QString, error);
        const int fd = connect_from("127.0.0.5", port_);
        QVERIFY(fd >= 0);
        QVERIFY(
            send_all(fd, head("POST", path.toStdString(), true, "Transfer-Encoding: chunked\r\n")));
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        long long sent = 0;
        while (sent < bytes && send_all(fd, chunk)) sent += 0x10000;
        if (sent >= bytes) send_all(fd, "0\r\n\r\n");
        const Answer answer = read_answer(fd, 20000);
        QCOMPARE(answer.status, 413);
        QCOMPARE(QString::fromStdString(Json::parse(answer.body)["error"].get<std::string>()),
                 error);
        ::close(fd);
        QCOMPARE(ping("127.0.0.5", 5000), 200);
    }

    // A chunked body without a token is never read: the agent answers 401
    // or closes once the head is in, and its memory stays where it was.
    void unauthenticated_chunked_body() {
        const long long total = kSanitized ? 64 * kMiB : 512 * kMiB;
        RssPeak peak(agent_.processId());
        const int fd = connect_from("127.0.0.6", port_);
        QVERIFY(fd >= 0);
        QVERIFY(send_all(fd, head("POST", "/api/files/write", false,
                                  "Content-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n")));
        const std::string chunk = "100000\r\n" + std::string(kMiB, 'A') + "\r\n";
        long long sent = 0;
        while (sent < total && send_all(fd, chunk)) sent += kMiB;
        const Answer answer = read_answer(fd, 5000);
        ::close(fd);
        const double grown = peak.stop();
        qInfo("sent %lld MiB of %lld, answer %d, agent grew by %.1f MiB", sent / kMiB, total / kMiB,
              answer.status, grown);
        QVERIFY2(sent < total, "the agent took the whole body");
        QVERIFY(answer.status == 401 || answer.closed);
        if (!kSanitized) QVERIFY2(grown < 16, qPrintable(QString::number(grown)));
        QCOMPARE(ping("127.0.0.6", 5000), 200);
    }

    // A thousand connections that drip their heads, from ten addresses:
    // each address gets its few, each head its time in all, and a ping from
    // another address is answered within a second all along.
    void slow_loris() {
        constexpr int kAddresses = 10;
        constexpr int kEach = 100;
        std::vector<int> fds;
        std::vector<int> address_of;
        for (int a = 0; a < kAddresses; ++a) {
            const std::string from = "127.0.0." + std::to_string(20 + a);
            for (int i = 0; i < kEach; ++i) {
                const int fd = connect_from(from.c_str(), port_);
                if (fd < 0) continue;
                send_all(fd, "GET /api/ping HTTP/1.1\r\nX-Drip: ");
                fds.push_back(fd);
                address_of.push_back(a);
            }
        }
        QVERIFY(fds.size() >= 990u);
        std::vector<bool> open(fds.size(), true);
        const auto drip = [&] {
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (open[i] && ::send(fds[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN)
                    open[i] = false;
        };
        const auto still_open = [&](std::size_t i) -> bool {
            if (!open[i]) return false;
            pollfd p{fds[i], POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char c;
                if (::recv(fds[i], &c, 1, MSG_DONTWAIT) <= 0) open[i] = false;
            }
            return open[i];
        };

        QElapsedTimer clock;
        clock.start();
        int slowest = 0;
        bool checked_per_address = false;
        while (clock.elapsed() < (kHeadTimeout - 1) * 1000) {
            drip();
            QElapsedTimer one;
            one.start();
            QCOMPARE(ping("127.0.0.40", 1000), 200);
            slowest = std::max(slowest, static_cast<int>(one.elapsed()));
            if (!checked_per_address && clock.elapsed() > 500) {
                checked_per_address = true;
                std::vector<int> per(kAddresses, 0);
                for (std::size_t i = 0; i < fds.size(); ++i)
                    if (still_open(i)) ++per[static_cast<std::size_t>(address_of[i])];
                for (const int n : per) QVERIFY2(n <= kPerAddress, qPrintable(QString::number(n)));
            }
            QTest::qWait(200);
        }
        QVERIFY(checked_per_address);
        qInfo("slowest ping among %zu dripping connections: %d ms", fds.size(), slowest);
        // However it drips, a head gets head_timeout seconds in all.
        QTRY_VERIFY_WITH_TIMEOUT((drip(),
                                  [&] {
                                      for (std::size_t i = 0; i < fds.size(); ++i)
                                          if (still_open(i)) return false;
                                      return true;
                                  }()),
                                 (kHeadTimeout + 5) * 1000);
        for (const int fd : fds) ::close(fd);
        QCOMPARE(ping("127.0.0.20", 5000), 200);
    }

    // An upload of 190 MiB is decoded into its file as it arrives: the
    // agent's memory grows by a few MiB, not by the file.
    void upload_memory() {
        const long long size = kSanitized ? 16 * kMiB : 190 * kMiB;
        constexpr long long kPiece = 3 * 65536;  // Base64 groups whole
        const std::string prefix =
            "{\"path\": \"/big.bin\", \"encoding\": \"base64\", \"content\": \"";
        const std::string suffix = "\"}";
        const long long encoded = (size + 2) / 3 * 4;
        RssPeak peak(agent_.processId());
        const int fd = connect_from("127.0.0.7", port_);
        QVERIFY(fd >= 0);
        QVERIFY(
            send_all(fd, head("POST", "/api/files/write", true,
                              "Content-Type: application/json\r\nContent-Length: " +
                                  std::to_string(static_cast<long long>(prefix.size()) + encoded +
                                                 static_cast<long long>(suffix.size())) +
                                  "\r\n") +
                             prefix));
        std::string piece;
        for (long long at = 0; at < size; at += kPiece) {
            piece.resize(static_cast<std::size_t>(std::min(kPiece, size - at)));
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = pattern(at + static_cast<long long>(i));
            QVERIFY(send_all(fd, base64(piece)));
        }
        QVERIFY(send_all(fd, suffix));
        const Answer answer = read_answer(fd, 120000);
        ::close(fd);
        const double grown = peak.stop();
        qInfo("a %lld MiB upload: the agent grew by %.1f MiB", size / kMiB, grown);
        QCOMPARE(answer.status, 200);
        QCOMPARE(Json::parse(answer.body)["size"].get<long long>(), size);
        if (!kSanitized) QVERIFY2(grown < 32, qPrintable(QString::number(grown)));

        std::ifstream in(root_ + "/big.bin", std::ios::binary);
        std::string back(static_cast<std::size_t>(kPiece), '\0');
        for (long long at = 0; at < size; at += kPiece) {
            in.read(back.data(), kPiece);
            const auto n = in.gcount();
            QVERIFY(n == std::min(kPiece, size - at));
            for (std::streamsize i = 0; i < n; ++i)
                if (back[static_cast<std::size_t>(i)] != pattern(at + i))
                    QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(at + i)));
        }
        std::filesystem::remove(root_ + "/big.bin");
    }
};

QTEST_GUILESS_MAIN(TestAgentServer)
#include "test_agent_server.moc"
