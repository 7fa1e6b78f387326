// The thumbnail refresh of a whole room, at the window's own 3 s cadence,
// next to a bare loop doing the same work in the same run.
//
//   bench_thumbnails [--agents 25,100,250] [--cycles 4] [--unchanged] [--rebuild] [--tls]
//
// --tls measures each room twice in the same run: over the plain protocol
// and over the paired TLS link (the agents speak TLS 1.3 only and take only
// the console's certificate; the console pins their key, as after a first
// ping), and prints the TLS link's CPU per round against the plain one's
// and its new connections per fetch (handshakes must not repeat: a kept
// connection carries the next fetch). The bare loop then speaks TLS too.
//
// --rebuild times only the whole rebuild of list and tiles (which adds no
// longer run; _update_client_list and _update_tiles still do it).
//
// For each room size the bench starts a child process (itself, with
// --serve) that runs that many fake agents on 127.0.0.2 and up
// (bench/room_agents.h). Their thumbnails change at every request (a counter
// drawn into each), so the console's skip of unchanged pictures cannot
// flatter its figure; with --unchanged every agent serves the same picture
// every time, which the console does not decode again.
//
// The console: its window, in this process on the offscreen platform (no
// discovery listener, no USB polling: the rounds of thumbnails alone), adds
// every agent with _add_client and then lets its thumbnail timer run.
//
// The bare loop, against the same agents right after: 16 threads, each with
// one libcurl easy handle that keeps a connection to each of its agents,
// every 3 s GET the same thumbnail URL of each agent, parse the JSON
// (nlohmann), decode the Base64 and the PNG (Qt) - the work a fetch cannot
// do without, and nothing of a window.
//
// Reported per room size:
//   - the adds: their wall time in all, the UI thread's CPU in all while they
//     ran and its longest stall (the pings run on workers, so this is the
//     adds' own work: the list entry and the tile of each client);
//   - per round (one fetch per agent): the console's CPU (this process, the
//     agents run in a child), the UI thread's share, both net of an idle
//     baseline taken with every client disconnected; the bare loop's CPU net
//     of the process's idle while the UI thread is blocked, as the bare loop
//     blocks it; and the ratio of the two. Console rounds, idle and bare
//     loop take turns three times; each figure is the least gross CPU of its
//     three less the least idle rate, which leaves out most of what other
//     programs on the machine cost (they only ever add to it);
//   - the UI thread's longest stall while rounds run: the largest gap
//     between ticks of a 5 ms timer, less the 5 ms; its 99th percentile; and
//     the most CPU time the UI thread spent between two ticks, which a
//     loaded machine does not stretch (a gap also holds the time the thread
//     waited for a core);
//   - new TCP connections per fetch as the agents saw them, console and bare
//     loop;
//   - this process's peak resident memory (VmHWM) while the console ran that
//     room (the bare loop comes after the figure is taken).

#include <curl/curl.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "console_application.h"
#include "fake_agent.h"
#include "features/overview/overview_tab.h"
#include "features/roster/roster_actions.h"
#include "keys/console_key.h"
#include "main_window.h"
#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "net/curl_transfer.h"
#include "room_agents.h"
#include "theme.h"
#include "util/console.h"
#include "util/memory_tuning.h"
#include "util/workers.h"
#include "widgets/client_list.h"
#include "widgets/client_tile.h"

namespace {

using bench::reset_peak;
using bench::status_kib;

// No discovery listener: the agents are added by hand.
bc::ui::WindowOptions quiet_window() {
    bc::ui::WindowOptions options;
    options.discovery_port = 0;
    options.usb_poll_interval_ms = 0;  // the rounds of thumbnails alone
    return options;
}

using bench::kFirstHost;
using bench::kThumbnailPath;

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// --- the console's side -----------------------------------------------------

// The key pairs of a TLS run: the console's, and one the room's agents all
// use (pinned per address, as the console pins each agent).
struct TlsKeys {
    QTemporaryDir dir;
    bc::ConsoleKey console;
    bc::ConsoleKey agents;

    static std::unique_ptr<TlsKeys> make() {
        auto keys = std::make_unique<TlsKeys>();
        const QString console_dir = keys->dir.filePath(QStringLiteral("console"));
        const QString agents_dir = keys->dir.filePath(QStringLiteral("agents"));
        QDir().mkpath(console_dir);
        QDir().mkpath(agents_dir);
        auto console = bc::ConsoleKey::load_or_make(console_dir);
        auto agents = bc::ConsoleKey::load_or_make(agents_dir);
        if (!console || !agents) throw std::runtime_error("cannot make the key pairs");
        keys->console = console.value();
        keys->agents = agents.value();
        return keys;
    }
    // The room child's arguments.
    QStringList room_args() const {
        return {QStringLiteral("--tls"), dir.filePath(QStringLiteral("agents")),
                console.fingerprint()};
    }
};

struct AgentStats {
    double cpu_ms = 0;
    double requests = 0;
    double connections = 0;
};

class AgentProcess {
  public:
    AgentProcess(int count, bool changing, const QStringList& tls_args)
        : room_(count, changing, tls_args) {
        const QStringList words = room_.ready_line().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        thumbnail_bytes = words.value(1).toInt();
        for (int i = 2; i < words.size(); ++i) ports.push_back(words[i].toInt());
    }
    AgentStats stats() {
        const QStringList words = room_.ask("stats").split(QLatin1Char(' '));
        return {words.value(0).toDouble(), words.value(1).toDouble(), words.value(2).toDouble()};
    }

    std::vector<int> ports;
    int thumbnail_bytes = 0;

  private:
    bench::RoomProcess room_;
};

void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool run_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        run_for(20);
    }
    return true;
}

// Gaps between ticks of a 5 ms timer on the UI thread.
class StallProbe {
  public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            const double gap = double(now - last_) / 1e6;
            gaps_.push_back(gap);
            // How much of a gap the UI thread spent running, rather than
            // waiting for a core: on a loaded machine the longest gap grows,
            // its CPU time does not.
            max_busy_ms_ = std::max(max_busy_ms_, cpu - last_cpu_);
            last_ = now;
            last_cpu_ = cpu;
        });
    }
    static constexpr double kLongGap = 25.0;  // ms

    void start() {
        gaps_.clear();
        max_busy_ms_ = 0;
        clock_.start();
        last_ = 0;
        last_cpu_ = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        timer_.start();
    }
    // The most CPU time the UI thread spent between two ticks.
    double max_busy() const { return max_busy_ms_; }
    void stop() { timer_.stop(); }
    double max() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
    long longer_than(double ms) const {
        return long(std::count_if(gaps_.begin(), gaps_.end(), [ms](double g) { return g > ms; }));
    }
    double percentile(double p) const {
        if (gaps_.empty()) return 0;
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double last_cpu_ = 0;
    double max_busy_ms_ = 0;
    std::vector<double> gaps_;
};

struct Row {
    int agents = 0;
    bool tls = false;
    double add_total_ms = 0, add_ui_cpu_ms = 0, add_stall = 0, first_cycle_ms = 0;
    double agents_cpu = 0, window_ms = 0;
    double stall = 0, p99 = 0, fetches = 0, conn_per_fetch = 0, idle_stall = 0;
    long long_gaps = 0;
    double busy = 0;  // the most UI-thread CPU between two ticks while rounds ran
    int errors = 0;
    int thumbnail_bytes = 0;
    double peak_mib = 0;
    // The bare loop.
    double bare_window_ms = 0, bare_fetches = 0, bare_conn = 0;
    int bare_errors = 0;

    // ms of CPU per round of one fetch per agent, net of the idle rate: the
    // least over the repeats.
    double best_console = 0, best_ui = 0, best_bare = 0;
    double console_round() const { return best_console; }
    double ui_round() const { return best_ui; }
    double bare_round() const { return best_bare; }
};

// --- the bare loop ------------------------------------------------------------

size_t append_body(char* data, size_t size, size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

// 16 threads; thread t fetches agents t, t + 16, ... once every 3 s, on one
// easy handle that keeps a connection to each of them. After the first
// round (which opens the connections) `measured` runs `rounds` more and
// `warmed` is called between the two, with every thread waiting.
struct BareLoop {
    static constexpr int kThreads = 16;

    BareLoop(const std::vector<int>& ports, int rounds, const std::function<void()>& warmed,
             const TlsKeys* tls) {
        std::latch first_round(kThreads);
        std::latch go(1);
        std::atomic<int> failed{0};
        std::atomic<long> fetched{0};
        const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<std::string> urls;
                for (std::size_t i = std::size_t(t); i < ports.size(); i += kThreads)
                    urls.push_back((tls ? "https://" : "http://") + bench::agent_host(int(i)) +
                                   ":" + std::to_string(ports[i]) + kThumbnailPath +
                                   "?width=230&height=150");
                if (urls.empty()) {
                    first_round.count_down();
                    return;
                }
                CURL* easy = curl_easy_init();
                curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, long(urls.size()));
                curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(easy, CURLOPT_PROXY, "");
                curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 8000L);
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
                if (tls) {
                    // The same link as the console's: TLS 1.3, its certificate, the
                    // agents' self-signed one taken (the console checks its pin).
                    curl_blob cert{const_cast<char*>(tls->console.certificate_pem().constData()),
                                   std::size_t(tls->console.certificate_pem().size()),
                                   CURL_BLOB_COPY};
                    curl_blob key{const_cast<char*>(tls->console.private_key_pem().constData()),
                                  std::size_t(tls->console.private_key_pem().size()),
                                  CURL_BLOB_COPY};
                    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
                    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
                    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
                    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
                    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
                    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
                    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
                }
                std::string body;
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
                for (int round = 0; round <= rounds; ++round) {
                    if (round == 1) {
                        first_round.count_down();
                        go.wait();
                    }
                    std::this_thread::sleep_until(
                        start + round * std::chrono::milliseconds(bc::THUMBNAIL_INTERVAL));
                    for (const std::string& url : urls) {
                        body.clear();
                        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                        bool ok = curl_easy_perform(easy) == CURLE_OK;
                        if (ok) {
                            const nlohmann::json reply =
                                nlohmann::json::parse(body, nullptr, false);
                            const auto it =
                                reply.is_object() ? reply.find("thumbnail") : reply.end();
                            ok = reply.is_object() && it != reply.end() && it->is_string();
                            if (ok) {
                                const std::string& text = it->get_ref<const std::string&>();
                                const QByteArray bytes = QByteArray::fromBase64(
                                    QByteArray::fromRawData(text.data(), qsizetype(text.size())));
                                QImage image;
                                ok = image.loadFromData(bytes, "PNG") && image.width() == 230;
                            }
                        }
                        if (!ok) ++failed;
                        if (round > 0) ++fetched;
                    }
                }
                curl_easy_cleanup(easy);
            });
        }
        first_round.wait();
        warmed();
        go.count_down();
        for (std::thread& thread : threads) thread.join();
        errors = failed.load();
        fetches = fetched.load();
    }
    int errors = 0;
    long fetches = 0;
};

Row measure(int count, int cycles, bool changing, const TlsKeys* tls) {
    Row row;
    row.agents = count;
    row.tls = tls != nullptr;
    AgentProcess agents(count, changing, tls ? tls->room_args() : QStringList());
    row.thumbnail_bytes = agents.thumbnail_bytes;

    reset_peak();
    std::shared_ptr<bc::net::AgentTransport> transport;
    if (tls) {
        // The console as after a first ping of each agent: its key pinned.
        auto links = std::make_shared<bc::net::AgentLinks>();
        for (int i = 0; i < count; ++i)
            links->learn(QStringLiteral("127.0.0.%1:%2")
                             .arg(kFirstHost + i)
                             .arg(agents.ports[std::size_t(i)]),
                         QStringLiteral("lab-pc-%1").arg(i), tls->agents.fingerprint(),
                         agents.ports[std::size_t(i)]);
        transport = std::make_shared<bc::net::AgentTransport>(QString(), links, tls->console);
    } else {
        transport = std::make_shared<bc::net::AgentTransport>();
    }
    auto window = std::make_unique<bc::ui::BrindlecoveAdmin>(transport, quiet_window());
    window->show();
    run_for(300);  // the window's first layout and painting, before any agent comes
    auto& roster = *window->findChild<bc::ui::RosterActions*>();

    // The adds, each an event of its own as when announcements come in.
    StallProbe adds_probe;
    adds_probe.start();
    QElapsedTimer adding;
    adding.start();
    const double add_cpu0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < count; ++i) {
        roster._add_client(QStringLiteral("127.0.0.%1").arg(kFirstHost + i),
                           agents.ports[std::size_t(i)]);
        QCoreApplication::processEvents();
    }
    while (roster.adding()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    row.add_ui_cpu_ms = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - add_cpu0;
    row.add_total_ms = double(adding.elapsed());
    adds_probe.stop();
    row.add_stall = adds_probe.max() - 5.0;

    const std::vector<bc::ClientPtr> clients = window->workspace().roster().snapshot();
    auto& overview = *window->findChild<bc::ui::OverviewTab*>();
    auto pictures = [&] {
        std::vector<qint64> keys;
        for (const auto& c : clients) {
            const bc::ui::ClientTile* tile = overview.tile(window->workspace().controller(c));
            QLabel* label = tile ? tile->thumbnail_label() : nullptr;
            keys.push_back(label ? label->pixmap().cacheKey() : 0);
        }
        return keys;
    };
    auto all_new_since = [&](const std::vector<qint64>& before) {
        const std::vector<qint64> now = pictures();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] == 0 || now[i] == before[i]) return false;
        return true;
    };

    QElapsedTimer first;
    first.start();
    const std::vector<qint64> none(clients.size(), 0);
    run_until([&] { return all_new_since(none); }, 30000);
    row.first_cycle_ms = double(first.elapsed());
    run_for(3000);  // one more cycle to settle

    // Rounds of the console, an idle baseline, rounds of the bare loop, each
    // kRepeats times in turn; the least of each is taken, which leaves out
    // what other programs on the machine cost them.
    constexpr int kRepeats = 3;
    const int window_ms = cycles * bc::THUMBNAIL_INTERVAL;
    row.window_ms = row.bare_window_ms = window_ms;
    // Per repeat: gross CPU and fetches of the console, of its UI thread and
    // of the bare loop, and the idle rates (per ms).
    struct Turn {
        double console, ui, fetches, bare, bare_fetches, bare_window;
    };
    std::vector<Turn> turns;
    double idle_min = 1e18, ui_idle_min = 1e18, blocked_idle_min = 1e18;
    StallProbe probe;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        // The console's rounds.
        const std::vector<qint64> at_start = pictures();
        const AgentStats a0 = agents.stats();
        const double p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), u0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        probe.start();
        run_for(window_ms);
        probe.stop();
        const double p1 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), u1 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        const AgentStats a1 = agents.stats();
        const double fetches = a1.requests - a0.requests;
        row.stall = std::max(row.stall, probe.max() - 5.0);
        row.p99 = std::max(row.p99, probe.percentile(0.99));
        row.busy = std::max(row.busy, probe.max_busy());
        row.long_gaps += probe.longer_than(StallProbe::kLongGap);
        if (fetches > 0)
            row.conn_per_fetch =
                std::max(row.conn_per_fetch, (a1.connections - a0.connections) / fetches);
        const std::vector<qint64> at_end = pictures();
        int stale = 0;
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!clients[i]->connected || at_end[i] == at_start[i]) ++stale;
        row.errors = std::max(row.errors, stale);
        row.peak_mib = std::max(row.peak_mib, double(status_kib("VmHWM")) / 1024);

        // Idle: no client is connected, so no thumbnail is fetched.
        for (const auto& c : clients) c->connected = false;
        run_for(bc::THUMBNAIL_INTERVAL);
        const double b0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), v0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        probe.start();
        run_for(window_ms);
        probe.stop();
        const double idle = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - b0) / window_ms;
        const double ui_idle = (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - v0) / window_ms;
        row.idle_stall = std::max(row.idle_stall, probe.max() - 5.0);

        // The bare loop, while the console sits idle beside it with its UI
        // thread blocked (as the bare loop blocks it): that idle first.
        const double s0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
        const double blocked_idle = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - s0) / window_ms;
        AgentStats c0;
        double q0 = 0;
        QElapsedTimer bare_clock;
        const BareLoop bare(
            agents.ports, cycles,
            [&] {
                c0 = agents.stats();
                q0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
                bare_clock.start();
            },
            tls);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::max<qint64>(0, window_ms - bare_clock.elapsed())));
        const double bare_cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - q0;
        const double bare_window = double(bare_clock.elapsed());
        const AgentStats c1 = agents.stats();
        row.bare_errors += bare.errors;
        if (c1.requests > c0.requests)
            row.bare_conn = std::max(
                row.bare_conn, (c1.connections - c0.connections) / (c1.requests - c0.requests));

        turns.push_back({p1 - p0, u1 - u0, fetches, bare_cpu, double(bare.fetches), bare_window});
        idle_min = std::min(idle_min, idle);
        ui_idle_min = std::min(ui_idle_min, ui_idle);
        blocked_idle_min = std::min(blocked_idle_min, blocked_idle);
        row.fetches += fetches;
        row.agents_cpu += a1.cpu_ms - a0.cpu_ms;
        row.bare_fetches += double(bare.fetches);

        // Back to the console's rounds.
        for (const auto& c : clients) c->connected = true;
        run_for(bc::THUMBNAIL_INTERVAL + 500);
    }
    // Other programs only ever add CPU: the least of each gross figure, less
    // the least idle rate, per fetch and scaled to a round of one per agent.
    auto net = [&](double total, double rate, double span_ms, double seen) {
        return (total - rate * span_ms) / std::max(1.0, seen) * count;
    };
    row.best_console = row.best_ui = row.best_bare = 1e18;
    for (const Turn& t : turns) {
        row.best_console =
            std::min(row.best_console, net(t.console, idle_min, window_ms, t.fetches));
        row.best_ui = std::min(row.best_ui, net(t.ui, ui_idle_min, window_ms, t.fetches));
        row.best_bare =
            std::min(row.best_bare, net(t.bare, blocked_idle_min, t.bare_window, t.bare_fetches));
    }

    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bc::wait_for_workers(20000);
    return row;
}

// The whole rebuild of list and tiles (no longer run by adds), with `count`
// clients already in the roster (no agents needed): list, tiles, then the
// event processing after it (deleting the old widgets, layout, painting).
void measure_rebuild(int count) {
    bc::ui::BrindlecoveAdmin window(std::make_shared<bc::net::AgentTransport>(), quiet_window());
    window.show();
    auto& list = *window.findChild<bc::ui::ClientList*>();
    auto& overview = *window.findChild<bc::ui::OverviewTab*>();
    // The roster filled without a rebuild per client, then rebuilt once.
    window.workspace().blockSignals(true);
    for (int i = 0; i < count; ++i) {
        auto client = std::make_shared<bc::ClientConnection>(
            window.workspace().transport(), QStringLiteral("127.0.0.%1").arg(2 + i % 250), 1 + i);
        client->set_hostname(QStringLiteral("lab-pc-%1").arg(i));
        window.workspace().add(client);  // not connected: the thumbnail timer leaves it alone
    }
    window.workspace().blockSignals(false);
    list._update_client_list();
    overview._update_tiles();
    run_for(100);
    double list_ms = 0, tiles_ms = 0, delete_ms = 0, after_ms = 0;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        list._update_client_list();
        list_ms += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        overview._update_tiles();
        tiles_ms += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete_ms += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        QCoreApplication::processEvents();
        after_ms += double(t.nsecsElapsed()) / 1e6;
    }
    std::printf(
        "rebuild with %3d clients: list %6.1f ms, tiles %6.1f ms, then deleting the old "
        "widgets %6.1f ms, layout and painting %6.1f ms\n",
        count, list_ms / kRounds, tiles_ms / kRounds, delete_ms / kRounds, after_ms / kRounds);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {25, 100, 250};
    int cycles = 4;
    bool rebuild_only = false;
    bool changing = true;
    bool with_tls = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--serve" && i + 1 < argc) {
            const int count = std::atoi(argv[i + 1]);
            bool unchanged = false;
            std::optional<bc::test::FakeAgentTls> agent_tls;
            for (int j = i + 2; j < argc; ++j) {
                const std::string option = argv[j];
                if (option == "--unchanged") unchanged = true;
                if (option == "--tls" && j + 2 < argc) {
                    const QString dir = QString::fromLocal8Bit(argv[j + 1]);
                    auto pair = bc::ConsoleKey::load_or_make(dir);
                    if (!pair) return 2;
                    agent_tls = bc::test::FakeAgentTls{pair.value().certificate_pem().toStdString(),
                                                       pair.value().private_key_pem().toStdString(),
                                                       {argv[j + 2]}};
                }
            }
            QCoreApplication app(argc, argv);
            return bench::serve_room(count, !unchanged, agent_tls);
        }
        if (arg == "--agents" && i + 1 < argc) {
            sizes.clear();
            for (const QString& s : QString::fromUtf8(argv[++i]).split(QLatin1Char(',')))
                sizes.push_back(s.toInt());
        } else if (arg == "--rebuild") {
            rebuild_only = true;
        } else if (arg == "--unchanged") {
            changing = false;
        } else if (arg == "--tls") {
            with_tls = true;
        } else if (arg == "--cycles" && i + 1 < argc) {
            cycles = std::max(1, std::atoi(argv[++i]));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bc::tune_allocator();  // as the console's main() does; the bare loop runs under it too
    bc::set_console_sink([](const std::string&) {});  // the add lines of hundreds of clients

    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    bc::net::ensure_curl_global();

    if (rebuild_only) {
        for (int count : sizes) measure_rebuild(count);
        return 0;
    }
    std::vector<Row> rows;
    const std::unique_ptr<TlsKeys> keys = with_tls ? TlsKeys::make() : nullptr;
    for (int count : sizes) {
        std::fprintf(stderr, "measuring %d agents...\n", count);
        rows.push_back(measure(count, cycles, changing, nullptr));
        if (keys) {
            std::fprintf(stderr, "measuring %d agents over TLS...\n", count);
            rows.push_back(measure(count, cycles, changing, keys.get()));
        }
    }

    std::printf("thumbnail: %d bytes of Base64 PNG, %s; %d s of rounds per room size\n\n",
                rows.empty() ? 0 : rows.front().thumbnail_bytes,
                changing ? "a new picture at every fetch" : "the same picture at every fetch",
                cycles * bc::THUMBNAIL_INTERVAL / 1000);
    std::printf(
        "%6s %5s | %8s %8s %8s | %9s %8s %9s %6s | %8s %7s %7s %6s %8s | %7s %7s %7s | %7s | %s\n",
        "agents", "link", "adds ms", "add ui", "add st", "cpu/round", "ui/round", "bare/rnd",
        "ratio", "stall ms", "busy ms", "p99 gap", ">25ms", "idle st", "fetches", "conn/f",
        "bare c/f", "peak MB", "stale");
    for (const Row& r : rows) {
        const double ours = r.console_round(), bare = r.bare_round();
        std::printf(
            "%6d %5s | %8.0f %8.0f %8.1f | %9.1f %8.1f %9.1f %5.2fx | %8.1f %7.1f %7.1f %6ld %8.1f "
            "| "
            "%7.0f %7.2f %7.2f | %7.1f | %d%s\n",
            r.agents, r.tls ? "TLS" : "plain", r.add_total_ms, r.add_ui_cpu_ms, r.add_stall, ours,
            r.ui_round(), bare, bare > 0 ? ours / bare : 0.0, r.stall, r.busy, r.p99, r.long_gaps,
            r.idle_stall, r.fetches, r.conn_per_fetch, r.bare_conn, r.peak_mib, r.errors,
            r.bare_errors ? " (bare loop failures!)" : "");
    }
    for (std::size_t i = 0; keys && i + 1 < rows.size(); i += 2) {
        const Row& plain = rows[i];
        const Row& tls = rows[i + 1];
        std::printf(
            "%d agents, TLS link to plain: cpu/round %.2fx (goal <= 1.30x), new connections "
            "per fetch %.3f (goal < 0.05)\n",
            plain.agents,
            plain.console_round() > 0 ? tls.console_round() / plain.console_round() : 0.0,
            tls.conn_per_fetch);
    }
    std::printf(
        "\nadds ms: wall time of all the adds; add ui: the UI thread's CPU ms in all while they "
        "ran;\n"
        "  add st: the UI thread's longest stall while they ran (pings run on workers).\n"
        "cpu/round: the console's CPU ms (this process; the agents run in a child) per round of\n"
        "  one fetch per agent, net of the idle rate; ui/round: the UI thread's part of it.\n"
        "bare/rnd: the bare loop's CPU ms per round, net of its idle rate; ratio: cpu/round to "
        "it.\n"
        "stall: longest gap of a 5 ms UI-thread timer less 5 ms while rounds run; busy: the\n"
        "  most CPU the UI thread spent between two ticks (a loaded machine stretches the gaps,\n"
        "  not this); >25ms: gaps longer than 25 ms; idle st: the longest stall without fetches.\n"
        "conn/f: new TCP connections per fetch (console, bare loop). peak MB: this process's\n"
        "  VmHWM while the console ran that room. stale: tiles that got no new picture.\n");
    return 0;
}
