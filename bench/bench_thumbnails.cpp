// The thumbnail refresh of a whole room, at the window's own 3 s cadence.
//
//   bench_thumbnails [--agents 20,25,100,250] [--cycles 4] [--rebuild]
//
// --rebuild times only the rebuild of list and tiles that every add runs.
//
// For each room size the bench starts a child process (itself, with
// --serve) that runs that many fake agents on 127.0.0.2 and up, each
// answering /api/ping and /api/screen/thumbnail with the same PNG as Base64.
// The console's window, in this process on the offscreen platform, adds
// every agent with _add_client and then lets its thumbnail timer run.
//
// Reported per room size:
//   - the adds: all of them, and the longest one (its ping and the rebuild of
//     list and tiles are blocking on the UI thread by design);
//   - per thumbnail cycle (3 s): the console's CPU (CLOCK_PROCESS_CPUTIME_ID,
//     this process only, so the agents' CPU is not in it), the UI thread's
//     CPU (CLOCK_THREAD_CPUTIME_ID), both also net of an idle baseline taken
//     with every client disconnected (no thumbnail fetches then: what is left
//     is the live-data timer, the other timers and the probe itself), and the
//     agents' own CPU (getrusage in the child);
//   - the UI thread's longest stall: the largest gap between ticks of a 5 ms
//     timer while cycles run, less the 5 ms; and its 99th percentile;
//   - fetches per cycle and new TCP connections per fetch as the agents saw
//     them: the agent link's pool keeps connections for 20 hosts at most.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_application.h"
#include "fake_agent.h"
#include "features/overview/overview_tab.h"
#include "features/roster/roster_actions.h"
#include "main_window.h"
#include "widgets/client_list.h"
#include "widgets/client_tile.h"
#include "theme.h"
#include "util/console.h"
#include "util/workers.h"

namespace {

// No discovery listener: the agents are added by hand.
bc::ui::WindowOptions quiet_window() {
    bc::ui::WindowOptions options;
    options.discovery_port = 0;
    options.usb_poll_interval_ms = 0;  // the rounds of thumbnails alone
    return options;
}

constexpr const char* kThumbnailPath = "/api/screen/thumbnail";
constexpr int kFirstHost = 2;  // 127.0.0.2 and up

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A screen-like picture: a gradient with windows and text-like rows, which
// compresses about as badly as a desktop does.
std::string thumbnail_base64() {
    QImage image(230, 150, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 230, 150);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(200, 120, 60));
    p.fillRect(image.rect(), sky);
    std::mt19937 rng(7);
    for (int w = 0; w < 6; ++w) {
        const QRect r(int(rng() % 150), int(rng() % 90), 60 + int(rng() % 60), 40 + int(rng() % 40));
        p.fillRect(r, QColor(240, 240, 240));
        for (int y = r.top() + 4; y < r.bottom() - 2; y += 4)
            for (int x = r.left() + 3; x < r.right() - 3; x += 2)
                if (rng() % 3) p.fillRect(x, y, 1, 2, QColor(int(rng() % 80), 40, 40));
    }
    p.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toBase64().toStdString();
}

// --- the agents' side: the child process ---------------------------------

int serve(int count) {
    const std::string thumbnail = thumbnail_base64();
    std::vector<std::unique_ptr<bc::test::FakeAgent>> agents;
    agents.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        agents.push_back(
            std::make_unique<bc::test::FakeAgent>("127.0.0." + std::to_string(kFirstHost + i)));
        agents.back()->reply("GET", kThumbnailPath,
                             bc::test::AgentReply::json({{"success", true}, {"thumbnail", thumbnail}}));
    }
    std::string ready = "ready " + std::to_string(thumbnail.size());
    for (const auto& a : agents) ready += " " + std::to_string(a->port());
    std::cout << ready << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stats") {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
            std::size_t requests = 0, connections = 0;
            for (const auto& a : agents) {
                requests += a->requests(kThumbnailPath).size();
                connections += a->connection_count();
            }
            std::cout << cpu << " " << requests << " " << connections << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}

// --- the console's side -----------------------------------------------------

struct AgentStats {
    double cpu_ms = 0;
    double requests = 0;
    double connections = 0;
};

class AgentProcess {
public:
    explicit AgentProcess(int count) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--serve"), QString::number(count)});
        const QStringList words = read_line(120000).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) != QLatin1String("ready")) throw std::runtime_error("agents did not start");
        thumbnail_bytes = words.value(1).toInt();
        for (int i = 2; i < words.size(); ++i) ports.push_back(words[i].toInt());
    }
    ~AgentProcess() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60000)) process_.kill();
    }
    AgentStats stats() {
        process_.write("stats\n");
        const QStringList words = read_line(30000).split(QLatin1Char(' '));
        return {words.value(0).toDouble(), words.value(1).toDouble(), words.value(2).toDouble()};
    }

    std::vector<int> ports;
    int thumbnail_bytes = 0;

private:
    QString read_line(int timeout_ms) {
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine()) {
            if (t.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning) return {};
            process_.waitForReadyRead(100);
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    QProcess process_;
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
            // How much of a long gap the UI thread spent running: busy, or
            // waiting for a core or a lock?
            if (gap > kLongGap) {
                long_gap_ms_ += gap;
                long_gap_cpu_ms_ += cpu - last_cpu_;
            }
            last_ = now;
            last_cpu_ = cpu;
        });
    }
    static constexpr double kLongGap = 25.0;  // ms

    void start() {
        gaps_.clear();
        long_gap_ms_ = long_gap_cpu_ms_ = 0;
        clock_.start();
        last_ = 0;
        last_cpu_ = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        timer_.start();
    }
    // Share of the long gaps' time that the UI thread was on a core.
    double long_gap_busy() const { return long_gap_ms_ > 0 ? long_gap_cpu_ms_ / long_gap_ms_ : 0; }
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
    double long_gap_ms_ = 0, long_gap_cpu_ms_ = 0;
    std::vector<double> gaps_;
};

struct Row {
    int agents = 0;
    double add_total_ms = 0, add_longest_ms = 0, first_cycle_ms = 0;
    double cpu = 0, cpu_base = 0, ui_cpu = 0, ui_base = 0, agents_cpu = 0, window_ms = 0;
    double stall = 0, p99 = 0, fetches = 0, conn_per_fetch = 0, idle_stall = 0;
    long long_gaps = 0;
    double long_gap_busy = 0;
    int errors = 0;
    int thumbnail_bytes = 0;
};

Row measure(int count, int cycles) {
    Row row;
    row.agents = count;
    AgentProcess agents(count);
    row.thumbnail_bytes = agents.thumbnail_bytes;

    auto window = std::make_unique<bc::ui::BrindlecoveAdmin>(quiet_window());
    window->show();
    auto& roster = *window->findChild<bc::ui::RosterActions*>();

    // The adds, each an event of its own as when announcements come in.
    QElapsedTimer adding;
    adding.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer one;
        one.start();
        roster._add_client(QStringLiteral("127.0.0.%1").arg(kFirstHost + i), agents.ports[std::size_t(i)]);
        row.add_longest_ms = std::max(row.add_longest_ms, double(one.nsecsElapsed()) / 1e6);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    while (roster.adding()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    row.add_total_ms = double(adding.elapsed());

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

    // Cycles with fetches.
    const std::vector<qint64> at_start = pictures();
    StallProbe probe;
    const AgentStats a0 = agents.stats();
    const double p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), u0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    probe.start();
    const int window_ms = cycles * bc::THUMBNAIL_INTERVAL;
    run_for(window_ms);
    probe.stop();
    const double p1 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), u1 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const AgentStats a1 = agents.stats();
    // Per fetch: the window holds three or four timer ticks depending on
    // where it starts, so the figures are taken per fetch and scaled to a
    // cycle of one fetch per agent.
    row.fetches = a1.requests - a0.requests;
    row.cpu = p1 - p0;
    row.ui_cpu = u1 - u0;
    row.agents_cpu = a1.cpu_ms - a0.cpu_ms;
    row.window_ms = window_ms;
    row.stall = probe.max() - 5.0;
    row.p99 = probe.percentile(0.99);
    row.long_gaps = probe.longer_than(StallProbe::kLongGap);
    row.long_gap_busy = probe.long_gap_busy();
    row.conn_per_fetch = a1.requests > a0.requests
                             ? (a1.connections - a0.connections) / (a1.requests - a0.requests)
                             : 0;
    const std::vector<qint64> at_end = pictures();
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (!clients[i]->connected || at_end[i] == at_start[i]) ++row.errors;

    // Baseline: no client is connected, so no thumbnail is fetched.
    for (const auto& c : clients) c->connected = false;
    run_for(bc::THUMBNAIL_INTERVAL);
    const double b0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), v0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    probe.start();
    const int idle_ms = 2 * bc::THUMBNAIL_INTERVAL;
    run_for(idle_ms);
    probe.stop();
    // Idle CPU per ms, to be taken off the window's CPU.
    row.cpu_base = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - b0) / idle_ms;
    row.ui_base = (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - v0) / idle_ms;
    row.idle_stall = probe.max() - 5.0;

    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bc::wait_for_workers(20000);
    return row;
}

// The rebuild that every add runs, with `count` clients already in the
// roster (no agents needed): list, tiles, then the event processing after
// it (deleting the old widgets, layout, painting).
void measure_rebuild(int count) {
    bc::ui::BrindlecoveAdmin window(quiet_window());
    window.show();
    auto& list = *window.findChild<bc::ui::ClientList*>();
    auto& overview = *window.findChild<bc::ui::OverviewTab*>();
    // The roster filled without a rebuild per client, then rebuilt once.
    window.workspace().blockSignals(true);
    for (int i = 0; i < count; ++i) {
        auto client = std::make_shared<bc::ClientConnection>(QStringLiteral("127.0.0.%1").arg(2 + i % 250),
                                                             1 + i);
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
    std::printf("rebuild with %3d clients: list %6.1f ms, tiles %6.1f ms, then deleting the old "
                "widgets %6.1f ms, layout and painting %6.1f ms\n",
                count, list_ms / kRounds, tiles_ms / kRounds, delete_ms / kRounds,
                after_ms / kRounds);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {20, 25, 100, 250};
    int cycles = 4;
    bool rebuild_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--serve" && i + 1 < argc) return serve(std::atoi(argv[i + 1]));
        if (arg == "--agents" && i + 1 < argc) {
            sizes.clear();
            for (const QString& s : QString::fromUtf8(argv[++i]).split(QLatin1Char(',')))
                sizes.push_back(s.toInt());
        } else if (arg == "--rebuild") {
            rebuild_only = true;
        } else if (arg == "--cycles" && i + 1 < argc) {
            cycles = std::max(1, std::atoi(argv[++i]));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bc::set_console_sink([](const std::string&) {});  // the add lines of hundreds of clients

    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);

    if (rebuild_only) {
        for (int count : sizes) measure_rebuild(count);
        return 0;
    }
    std::vector<Row> rows;
    for (int count : sizes) {
        std::fprintf(stderr, "measuring %d agents...\n", count);
        rows.push_back(measure(count, cycles));
    }

    std::printf("thumbnail: %d bytes of Base64 PNG; %d s of fetching per room size\n\n",
                rows.empty() ? 0 : rows.front().thumbnail_bytes, cycles * bc::THUMBNAIL_INTERVAL / 1000);
    std::printf("%6s | %8s %8s %8s | %9s %9s %9s | %8s %8s | %8s %7s %6s %5s %8s | %7s %7s | %9s | %s\n",
                "agents", "adds ms", "max add", "1st cyc", "cpu/fetch", "cpu/cycle", "idle/3s",
                "ui/fetch", "ui/cycle", "stall ms", "p99 gap", ">25ms", "busy", "idle st", "fetches",
                "conn/f", "agent/cyc", "stale");
    for (const Row& r : rows) {
        const double f = std::max(1.0, r.fetches);
        const double net = (r.cpu - r.cpu_base * r.window_ms) / f;      // ms per fetch
        const double ui_net = (r.ui_cpu - r.ui_base * r.window_ms) / f;  // ms per fetch
        std::printf(
            "%6d | %8.0f %8.1f %8.0f | %9.2f %9.1f %9.1f | %8.3f %8.1f | %8.1f %7.1f %6ld %4.0f%% %8.1f | "
            "%7.0f %7.2f | %9.1f | %d\n",
            r.agents, r.add_total_ms, r.add_longest_ms, r.first_cycle_ms, net, net * r.agents,
            r.cpu_base * bc::THUMBNAIL_INTERVAL, ui_net, ui_net * r.agents, r.stall, r.p99,
            r.long_gaps, r.long_gap_busy * 100, r.idle_stall, r.fetches, r.conn_per_fetch,
            r.agents_cpu / f * r.agents, r.errors);
    }
    std::printf(
        "\ncpu/fetch, cpu/cycle: the console's CPU (this process; the agents run in a child) in ms\n"
        "  per fetch and per cycle of one fetch per agent, net of the idle rate; idle/3s: that\n"
        "  rate (timers, charts, the probe) per 3 s. ui/...: the same for the UI thread alone.\n"
        "stall: longest gap of a 5 ms UI-thread timer less 5 ms while fetching; >25ms: gaps\n"
        "  longer than 25 ms; busy: share of those gaps the UI thread was running; idle st: the longest stall without fetches. conn/f: new TCP\n"
        "  connections per fetch. agent/cyc: the fake agents' CPU per cycle. stale: tiles that\n"
        "  got no new picture while fetching.\n");
    return 0;
}
