// The network scan's sweep of a /24 subnet in which every address is
// silent, next to the time the design allows: 254 addresses, 50 probes at
// a time, 0.5 s each, make six rounds of 0.5 s = 3.0 s.
//
//   bench_scan [--runs 3]
//
// The bench makes its own network namespace (unshare -n, or -rn without
// root) and runs itself inside it with --in-netns: loopback up, the test
// subnet 10.77.0.0/24 on it, and an nftables rule that drops every packet
// to port 5695 of that subnet, so each connection attempt waits out its
// time-out as it would for a machine that is off. Nothing leaves the
// namespace. Needs unshare, ip and nft (scripts/install-deps).
//
// Measured in the same run, each --runs times (median reported):
//   ours       net::sweep("10.77.0") with its defaults: the 0.5 s TCP probe
//              on a pool of 50 threads;
//   reference  the same 254 connection attempts made the plainest way: six
//              rounds, each up to 50 non-blocking connects waited for
//              together with one poll() until 0.5 s are up;
// and the ratios ours / 3.0 s (goal: at most 1.10) and ours / reference.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/agent_transport.h"
#include "net/scan.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "10.77.0";
constexpr double kIdeal = 3.0;  // s: six rounds of 0.5 s

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "bench_scan: failed: %s\n", command.c_str());
    return false;
}

bool set_up_namespace() {
    return run("ip link set lo up") &&
           run(std::string("ip addr add ") + kPrefix + ".1/24 dev lo") &&
           run("nft add table inet bc_bench") &&
           run("nft add chain inet bc_bench out '{ type filter hook output priority 0; }'") &&
           run(std::string("nft add rule inet bc_bench out ip daddr ") + kPrefix +
               ".0/24 tcp dport 5695 drop");
}

// Six rounds of at most 50 connects, each round waited for with one poll().
double reference_sweep() {
    const auto start = Clock::now();
    for (int first = 1; first <= 254; first += 50) {
        std::vector<int> sockets;
        for (int i = first; i < first + 50 && i <= 254; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (s < 0) continue;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(5695);
            ::inet_pton(AF_INET, (std::string(kPrefix) + "." + std::to_string(i)).c_str(),
                        &address.sin_addr);
            ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            sockets.push_back(s);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        std::vector<pollfd> fds;
        for (int s : sockets) fds.push_back({s, POLLOUT, 0});
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) break;
            bool all = true;
            for (pollfd& fd : fds) {
                if (fd.revents) fd.fd = -1;  // done (it answered): stop watching it
                if (fd.fd >= 0) all = false;
            }
            if (all) break;
        }
        for (int s : sockets) ::close(s);
    }
    return seconds_since(start);
}

int measure(int runs) {
    if (!set_up_namespace()) return 1;
    std::printf(
        "subnet %s.0/24, every address silent (packets to port 5695 dropped), "
        "%d runs each\n",
        kPrefix, runs);
    std::printf("own address in this namespace: %s\n", qPrintable(bc::net::own_address()));
    std::vector<double> ours, reference;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const std::vector<bc::net::FoundAgent> found = bc::net::sweep(
            std::make_shared<bc::net::AgentTransport>(), QString::fromLatin1(kPrefix));
        ours.push_back(seconds_since(start));
        if (!found.empty()) {
            std::fprintf(stderr, "bench_scan: found %zu agents in a silent subnet\n", found.size());
            return 1;
        }
        reference.push_back(reference_sweep());
        std::printf("  run %d: ours %.3f s, reference %.3f s\n", r + 1, ours.back(),
                    reference.back());
    }
    const double o = median(ours);
    const double ref = median(reference);
    std::printf("\nmedian: ours %.3f s | reference %.3f s | six rounds of 0.5 s %.3f s\n", o, ref,
                kIdeal);
    std::printf("ratio ours / %.1f s = %.3f (goal at most 1.10: %s)\n", kIdeal, o / kIdeal,
                o / kIdeal <= 1.10 ? "met" : "missed");
    std::printf("ratio ours / reference = %.3f\n", o / ref);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 3;
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    if (at >= 0 && at + 1 < args.size()) runs = std::max(1, args[at + 1].toInt());
    if (args.contains(QStringLiteral("--in-netns"))) return measure(runs);

    // Into a namespace of its own, then this program again inside it.
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    for (const char* flags : {"-n", "-rn"}) {
        const std::string probe = std::string("unshare ") + flags + " true 2>/dev/null";
        if (std::system(probe.c_str()) != 0) continue;
        const std::string command = std::string("unshare ") + flags + " '" + self +
                                    "' --in-netns --runs " + std::to_string(runs);
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    std::fprintf(stderr,
                 "bench_scan: no network namespace can be made here (unshare -n and -rn "
                 "both fail); the sweep is not measured\n");
    return 2;
}
