// The console against a hostile lab network, two figures:
//
//   bench_hostile stream      peak memory of the console (a real window,
//                             offscreen) while one agent answers every
//                             request but the ping with a 700 MB body it
//                             streams as fast as it can, for 35 s; next to the
//                             same window with a well-behaved agent.
//   bench_hostile announcers  the longest UI stall while eight announces of
//                             an address that never answers are added; next
//                             to the same window idle.
//
// The hostile agent runs in a forked child, so its own memory is not counted.
// Loopback only: 127.0.0.2 (agents), 127.0.0.5 (the silent address), the
// discovery listener on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_application.h"
#include "fake_agent.h"
#include "features/roster/roster_actions.h"
#include "main_window.h"
#include "net/agent_transport.h"
#include "test_ports.h"
#include "theme.h"
#include "util/console.h"

namespace {

constexpr const char* kAgentHost = "127.0.0.2";
constexpr std::size_t kHostileBytes = 700u * 1024u * 1024u;

void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident and peak resident memory of this process, in MiB.
double status_mib(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
        }
    }
    return 0;
}

// A fake agent in a child process: answers the ping, and every other request
// with a body announced as 700 MB of "[" that it streams until the console
// gives up. Returns the child's pid; its port is written into *port.
pid_t start_agent(bool hostile, int* port) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        bc::test::FakeAgent agent(kAgentHost);
        const bc::Json fine = {{"success", true},
                               {"cpu_percent", 5},
                               {"memory_percent", 6},
                               {"disk_percent", 7},
                               {"uptime", "1 day"}};
        for (const char* path :
             {"/api/screen/thumbnail", "/api/system/live", "/api/system/info", "/api/files/list"}) {
            if (hostile) {
                agent.reply("GET", path, bc::test::AgentReply::endless(kHostileBytes));
            } else {
                agent.reply("GET", path, bc::test::AgentReply::json(fine));
            }
        }
        const int p = agent.port();
        if (::write(pipe_fd[1], &p, sizeof p) != sizeof p) ::_exit(1);
        ::close(pipe_fd[1]);
        for (;;) ::pause();
    }
    ::close(pipe_fd[1]);
    if (::read(pipe_fd[0], port, sizeof *port) != sizeof *port) *port = 0;
    ::close(pipe_fd[0]);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

struct MemoryRun {
    double start_mib = 0;
    double peak_mib = 0;
};

MemoryRun memory_run(bool hostile, int seconds) {
    int port = 0;
    const pid_t agent = start_agent(hostile, &port);
    MemoryRun run;
    {
        bc::ui::WindowOptions options;
        options.discovery_port = 0;
        bc::ui::BrindlecoveAdmin window(std::make_shared<bc::net::AgentTransport>(), options);
        window.show();
        run_for(500);
        run.start_mib = status_mib("VmRSS:");
        auto& roster = *window.findChild<bc::ui::RosterActions*>();
        roster._add_client(QString::fromLatin1(kAgentHost), port);
        while (roster.adding()) run_for(20);
        // A click on it: system information and the folder listing too.
        if (bc::ClientController* client = window.workspace().controllers().front())
            window.workspace()._select_client(client);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            run_for(100);
            run.peak_mib = std::max(run.peak_mib, status_mib("VmRSS:"));
        }
    }
    stop(agent);
    return run;
}

// The longest gap between the ticks of a 5 ms timer on the UI thread.
class StallProbe {
  public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, double(now - last_) / 1e6);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return longest_ - 5.0;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double longest_ = 0;
};

int free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void announce(int discovery_port, int agent_port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the sender is 127.0.0.1
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to = from;
    to.sin_port = htons(static_cast<uint16_t>(discovery_port));
    const std::string datagram = bc::Json{
        {"type", "brindlecove_announce"},
        {"ip", "127.0.0.5"},
        {"port", agent_port},
        {"hostname", "silent"}}.dump();
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

void announcers_run() {
    std::vector<std::unique_ptr<bc::test::UnresponsivePort>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(std::make_unique<bc::test::UnresponsivePort>("127.0.0.5"));
    const int discovery_port = free_udp_port();
    bc::ui::WindowOptions options;
    options.discovery_port = discovery_port;
    options.discovery_address = QStringLiteral("127.0.0.1");
    bc::ui::BrindlecoveAdmin window(std::make_shared<bc::net::AgentTransport>(), options);
    window.show();
    run_for(1000);

    StallProbe probe;
    probe.start();
    run_for(5000);
    const double idle = probe.stop();

    auto& roster = *window.findChild<bc::ui::RosterActions*>();
    probe.start();
    for (const auto& port : silent) announce(discovery_port, port->port());
    QElapsedTimer clock;
    clock.start();
    run_for(500);
    while (roster.adding() && clock.elapsed() < 120000) run_for(20);
    const double adding = probe.stop();
    std::printf("announcers: 8 silent addresses added in %.1f s (%zu in the roster)\n",
                double(clock.elapsed()) / 1000.0, window.workspace().roster().size());
    std::printf("  longest UI stall: %.1f ms while adding, %.1f ms idle (ratio %.2f)\n", adding,
                idle, idle > 0 ? adding / idle : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    bc::set_console_sink([](const std::string&) {});  // the add lines, a thousand errors
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stream") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 35;
        const MemoryRun fine = memory_run(false, seconds);
        const MemoryRun hostile = memory_run(true, seconds);
        std::printf("stream: %d s, peak RSS of the console\n", seconds);
        std::printf("  well-behaved agent: %.0f MiB (%.0f at start)\n", fine.peak_mib,
                    fine.start_mib);
        std::printf("  hostile agent:      %.0f MiB (%.0f at start), ratio %.2f\n",
                    hostile.peak_mib, hostile.start_mib,
                    fine.peak_mib > 0 ? hostile.peak_mib / fine.peak_mib : 0.0);
        return 0;
    }
    if (mode == "announcers") {
        announcers_run();
        return 0;
    }
    std::fprintf(stderr, "usage: bench_hostile stream [seconds] | announcers\n");
    return 2;
}
