// Who may be the desktop session, against the real brindlecove-agent and
// the real brindlecove-session of this build (offscreen): another program
// that connects like the helper is refused and never asked, and what it
// sends is never taken; a second helper for the same session (here, the
// same uid: no logind) waits until the first is gone, closed or silent;
// and links that come and go by the thousand leave the agent as it was.

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/session.h"

using bc::Json;
namespace wire = bc::protocol::session;

namespace {

constexpr const char* kHost = "127.0.0.3";
constexpr const char* kPassword = "links-token";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Under a sanitizer the agent takes several times as long for each link.
constexpr int kChurnCycles = kSanitized ? 20000 : 100000;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A test the console pushes; the hand-ins below are for it.
const Json kQuiz{{"id", "5e5510a5"},
                 {"name", "Links quiz"},
                 {"duration_seconds", 300},
                 {"questions",
                  {{{"id", 1}, {"text", "2+3?"}, {"options", {"4", "5"}}, {"correct", 1}},
                   {{"id", 2}, {"text", "2*3?"}, {"options", {"6", "5"}}, {"correct", 0}}}},
                 {"created", "2024-05-01 09:00"}};

// The session's end of the link, from this program; -1 when it cannot be.
int connect_to(const std::string& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the agent closes the link within 10 s.
bool closed_by_agent(int fd) {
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

// One figure of /proc/PID/status ("VmRSS", "Threads").
long status_figure(qint64 pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

long mapping_count(qint64 pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

long count_of(const std::string& text, const std::string& part) {
    long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

class TestSessionLinks : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string socket_;
    std::string log_;
    QProcess agent_;
    int port_ = 0;
    std::vector<std::unique_ptr<QProcess>> helpers_;
    QProcess* taken_ = nullptr;  // the helper whose link the agent has

    std::string uid() const { return std::to_string(geteuid()); }
    std::string link_of(const QProcess* helper) const {
        return "uid " + uid() + ", pid " + std::to_string(helper->processId());
    }

    // Whether `text` shows in the agent's log within `ms`.
    bool logged(const std::string& text, int ms = 15000) const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (read_text(log_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        qWarning("not in the agent's log: %s\n--- log:\n%s", text.c_str(), read_text(log_).c_str());
        return false;
    }

    QProcess* start_helper() {
        auto helper = std::make_unique<QProcess>();
        helper->setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-session"));
        helper->setArguments({QStringLiteral("--socket"), QString::fromStdString(socket_)});
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start();
        if (!helper->waitForStarted()) return nullptr;
        helpers_.push_back(std::move(helper));
        return helpers_.back().get();
    }

    static void stop(QProcess* helper) {
        helper->terminate();
        if (!helper->waitForFinished(10000)) helper->kill();
        helper->waitForFinished(5000);
    }

    httplib::Headers token() const { return {{"X-Auth-Token", kPassword}}; }
    // The status and body of a request to the agent; 0 when none came.
    std::pair<int, Json> get(const std::string& path) const {
        httplib::Client client(kHost, port_);
        client.set_read_timeout(20, 0);
        const auto reply = client.Get(path.c_str(), token());
        if (!reply) return {0, nullptr};
        return {reply->status, Json::parse(reply->body, nullptr, false)};
    }
    int post(const std::string& path, const Json& body) const {
        httplib::Client client(kHost, port_);
        client.set_read_timeout(20, 0);
        const auto reply = client.Post(path.c_str(), token(), body.dump(), "application/json");
        return reply ? reply->status : 0;
    }
    // A thumbnail: only a real session answers one.
    int thumbnail_status() const { return get("/api/screen/thumbnail").first; }

  private Q_SLOTS:
    void initTestCase() {
        const std::string d = dir_.path().toStdString();
        socket_ = d + "/session.sock";
        log_ = d + "/agent.log";
        std::filesystem::create_directories(d + "/share");
        // No session_helper: the agent's own default, the helper beside it.
        const std::string conf = d + "/agent.conf";
        write_text(conf, std::string("password = ") + kPassword + "\nport = 0\nbind = " + kHost +
                             "\nannounce_interval = 0\nfiles_root = " + d +
                             "/share\nsession_socket = " + socket_ +
                             "\nsession_check = none\ndns_capture = no\nusb_source = none\n");
        // The agent's key and trusted set stay in the sandbox, never /var/lib;
        // these tests speak plain HTTP, which the agent then keeps open.
        std::ofstream(conf, std::ios::app) << "key_dir = " << d << "/keys\ntrusted_consoles = " << d
                                           << "/consoles\nallow_plain_consoles = yes\n";
        ::chmod(conf.c_str(), 0600);
        agent_.setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-agent"));
        agent_.setArguments({QStringLiteral("--config"), QString::fromStdString(conf)});
        // A file, so that no pipe fills while the test is busy elsewhere.
        agent_.setStandardErrorFile(QString::fromStdString(log_));
        agent_.start();
        QVERIFY(agent_.waitForStarted());
        const std::string serving = std::string("Serving on ") + kHost + ":";
        QVERIFY(logged(serving));
        const std::string log = read_text(log_);
        port_ = std::atoi(log.c_str() + log.find(serving) + serving.size());
        QVERIFY(port_ > 0);

        taken_ = start_helper();
        QVERIFY(taken_);
        QVERIFY(logged("Desktop session connected: " + link_of(taken_) + "\n"));
        QCOMPARE(thumbnail_status(), 200);
    }

    void cleanupTestCase() {
        for (const auto& helper : helpers_) stop(helper.get());
        agent_.terminate();
        QVERIFY(agent_.waitForFinished(10000));
        QVERIFY(read_text(log_).find(kPassword) == std::string::npos);
    }

    // A program of the student's that connects like the helper is refused
    // before anything of it is read: the quiz it hands in under a name of
    // its choosing is not taken, and the helper is still the one asked.
    void another_program_refused() {
        QCOMPARE(post("/api/test/start", kQuiz), 200);
        const int fd = connect_to(socket_);
        QVERIFY(fd >= 0);
        const std::string hand_in = wire::event_line(
            wire::TestResultEvent{"5e5510a5", "Mallory", "0XX00XX000", {1, 0}}.to_json());
        // The agent may have refused the link already: then it is closed.
        const ssize_t sent = ::send(fd, hand_in.data(), hand_in.size(), MSG_NOSIGNAL);
        QVERIFY(sent == static_cast<ssize_t>(hand_in.size()) ||
                (sent < 0 && (errno == EPIPE || errno == ECONNRESET)));
        QVERIFY(closed_by_agent(fd));
        ::close(fd);
        QVERIFY(logged("Session refused: uid " + uid() + ", pid " + std::to_string(getpid()) +
                       ", program " + std::filesystem::read_symlink("/proc/self/exe").string() +
                       " is not the session helper (" BRINDLECOVE_BIN_DIR "/brindlecove-session)"));
        QCOMPARE(thumbnail_status(), 200);
        const auto [status, result] = get("/api/test/result");
        QCOMPARE(status, 200);
        QCOMPARE(result["result"], Json::object());
    }

    // A second helper for the same session is refused while the first
    // answers, and is taken once the first has gone.
    void second_helper_waits_for_the_first() {
        QProcess* first = taken_;
        QProcess* second = start_helper();
        QVERIFY(second);
        QVERIFY(logged("Session refused: " + link_of(second) +
                       ": a link of the same session is up (pid " +
                       std::to_string(first->processId()) + ")"));
        QCOMPARE(thumbnail_status(), 200);
        QVERIFY(read_text(log_).find("Desktop session connected: " + link_of(second)) ==
                std::string::npos);
        const std::string gone = "Desktop session disconnected: " + link_of(first) + "\n";
        stop(first);
        QVERIFY(logged(gone));
        // Taken at the helper's next try, every 3 s.
        QVERIFY(logged("Desktop session connected: " + link_of(second) + "\n"));
        taken_ = second;
        QCOMPARE(thumbnail_status(), 200);
    }

    // A helper that stopped reading (here: stopped) gives its place to a
    // newcomer once it leaves the ping unanswered.
    void silent_helper_replaced() {
        QProcess* silent = taken_;
        QVERIFY(::kill(static_cast<pid_t>(silent->processId()), SIGSTOP) == 0);
        QProcess* newcomer = start_helper();
        QVERIFY(newcomer);
        QVERIFY(logged("Desktop session did not answer in time: " + link_of(silent) + "\n"));
        QVERIFY(logged("Desktop session connected: " + link_of(newcomer) + "\n"));
        taken_ = newcomer;
        QCOMPARE(thumbnail_status(), 200);
        ::kill(static_cast<pid_t>(silent->processId()), SIGCONT);
        stop(silent);
    }

    // Links that come and go, as fast as one program can make them, leave
    // the agent with the threads, mappings and memory it had; refusals of
    // one kind make a line a minute, not one each; the helper stays.
    void churn_leaves_the_agent_as_it_was() {
        const qint64 pid = agent_.processId();
        const auto cycles = [this](int count) {
            for (int i = 0; i < count; ++i) {
                const int fd = connect_to(socket_);
                if (fd < 0) return false;
                ::close(fd);
            }
            // Links are taken in the order they came.
            const int last = connect_to(socket_);
            const bool closed = last >= 0 && closed_by_agent(last);
            ::close(last);
            return closed;
        };
        QVERIFY(cycles(2000));  // the allocator's pools settle
        const long threads = status_figure(pid, "Threads");
        const long rss = status_figure(pid, "VmRSS");
        const long mappings = mapping_count(pid);
        const long refusals = count_of(read_text(log_), "Session refused");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(cycles(kChurnCycles));
        const long minutes = clock.elapsed() / 60000 + 1;
        qInfo(
            "%d links: threads %ld -> %ld, mappings %ld -> %ld, VmRSS %ld -> %ld KiB, "
            "%ld refusal lines",
            kChurnCycles, threads, status_figure(pid, "Threads"), mappings, mapping_count(pid), rss,
            status_figure(pid, "VmRSS"), count_of(read_text(log_), "Session refused") - refusals);
        QCOMPARE(status_figure(pid, "Threads"), threads);
        QVERIFY(mapping_count(pid) <= mappings + 8);
        // AddressSanitizer keeps freed memory aside (its quarantine) by design.
        if (!kSanitized) QVERIFY(status_figure(pid, "VmRSS") <= rss + 4096);
        // The first of a minute and the count of the rest.
        QVERIFY(count_of(read_text(log_), "Session refused") - refusals <= 2 * minutes);
        QCOMPARE(thumbnail_status(), 200);
    }
};

QTEST_GUILESS_MAIN(TestSessionLinks)
#include "test_session_links.moc"
