// Our agent's two hottest paths, each next to a reference doing the same
// work in the same run:
//
//   bench_agent [--seconds 5] [--consoles 100]
//
// 1. The thumbnail endpoint: captures and encodes per second through the
//    whole agent path (Agent::handle, the session socket, the session
//    helper brindlecove-session in a process of its own as in a real login,
//    its capture, scaling to 230 x 150, JPEG, Base64, the JSON reply),
//    against the same capture, scaling and encoding called directly in this
//    process. Both capture the same platform's screen (offscreen, or Xvfb
//    with QT_QPA_PLATFORM=xcb and DISPLAY set).
// 2. Ping: 100 consoles' worth of "/api/ping" requests per second, each
//    console a thread with a keep-alive connection, against our agent's
//    server on 127.0.0.2 and against a bare cpp-httplib server on 127.0.0.3
//    that answers the same JSON without routing, access or handlers.
// Everything stays on loopback.

#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent.h"
#include "server.h"

using namespace bc::agent;

namespace {

double seconds_arg(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    return fallback;
}

// The reference: what the helper does for one thumbnail, called directly.
std::string direct_thumbnail() {
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    image = image.scaled(230, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return buffer.data().toBase64().toStdString();
}

struct Rate {
    long long count = 0;
    double seconds = 0;
    double per_second() const { return seconds > 0 ? static_cast<double>(count) / seconds : 0; }
};

Rate ping_storm(const std::string& host, int port, int consoles, double seconds) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long long> done{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < consoles; ++i) {
        threads.emplace_back([&] {
            httplib::Client client(host, port);
            client.set_keep_alive(true);
            client.set_connection_timeout(5, 0);
            while (!go) std::this_thread::yield();
            while (!stop) {
                auto res = client.Get("/api/ping");
                if (res && res->status == 200)
                    ++done;
                else
                    ++failed;
            }
        });
    }
    QElapsedTimer clock;
    go = true;
    clock.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long counted = done.load();
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    stop = true;
    for (auto& t : threads) t.join();
    if (failed) std::printf("  (%lld failed requests)\n", failed.load());
    return Rate{counted, elapsed};
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = seconds_arg(argc, argv, "--seconds", 5);
    const int consoles = static_cast<int>(seconds_arg(argc, argv, "--consoles", 100));

    QTemporaryDir dir;
    AgentConfig config;
    config.password = "bench";
    config.files_root = dir.path().toStdString();
    Services services;
    services.files = FileSystem::open(config.files_root).value();
    services.stats = std::make_shared<SystemStats>();
    services.history = std::make_shared<CommandHistory>();
    services.quiz = std::make_shared<QuizState>();
    services.usb = std::make_shared<UsbLog>();
    services.dns = std::make_shared<DnsLog>();
    const std::string socket = dir.path().toStdString() + "/session.sock";
    SessionHub::Options link_rules;
    link_rules.socket_path = socket;
    link_rules.helper_path = BRINDLECOVE_BIN_DIR "/brindlecove-session";
    link_rules.logind_check = false;
    auto hub = std::make_shared<SessionHub>(std::move(link_rules), nullptr);
    services.session = hub;
    std::string error;
    if (!hub->start(error)) {
        std::fprintf(stderr, "session socket: %s\n", error.c_str());
        return 1;
    }
    Agent agent(config, services);
    QProcess helper;
    helper.setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-session"));
    helper.setArguments({QStringLiteral("--socket"), QString::fromStdString(socket)});
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
    QElapsedTimer waited;
    waited.start();
    while (!hub->connected()) {
        if (waited.elapsed() > 10000) {
            std::fprintf(stderr, "the session helper did not connect\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("Thumbnail endpoint, %s screen %dx%d, %.0f s each:\n",
                qPrintable(QGuiApplication::platformName()), screen.width(), screen.height(),
                seconds);
    Request thumb;
    thumb.method = "GET";
    thumb.path = "/api/screen/thumbnail";
    thumb.headers["x-auth-token"] = "bench";
    Rate ours;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        const Reply r = agent.handle(thumb);
        if (r.status != 200) {
            std::fprintf(stderr, "thumbnail failed: %s\n", r.body.c_str());
            return 1;
        }
        ++ours.count;
    }
    ours.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    Rate reference;
    clock.restart();
    while (clock.elapsed() < seconds * 1000) {
        if (direct_thumbnail().empty()) return 1;
        ++reference.count;
    }
    reference.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("  agent endpoint     %8.1f captures+encodes/s\n", ours.per_second());
    std::printf("  direct, in process %8.1f captures+encodes/s\n", reference.per_second());
    std::printf("  ratio ours/reference %.2f\n", ours.per_second() / reference.per_second());

    Server server(agent);
    if (!server.start("127.0.0.2", 0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    httplib::Server bare;
    bare.new_task_queue = [] { return new httplib::ThreadPool(128); };  // as the agent
    const std::string pong = bc::Json{{"success", true}, {"hostname", agent.hostname()}}.dump();
    bare.Get("/api/ping", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(pong, "application/json");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.3");
    std::thread bare_thread([&] { bare.listen_after_bind(); });

    std::printf("Ping, %d consoles with a keep-alive connection each, %.0f s each:\n", consoles,
                seconds);
    const Rate agent_pings = ping_storm("127.0.0.2", server.port(), consoles, seconds);
    const Rate bare_pings = ping_storm("127.0.0.3", bare_port, consoles, seconds);
    std::printf("  agent server       %10.0f requests/s\n", agent_pings.per_second());
    std::printf("  bare cpp-httplib   %10.0f requests/s\n", bare_pings.per_second());
    std::printf("  ratio ours/reference %.2f\n",
                agent_pings.per_second() / bare_pings.per_second());
    server.stop();
    bare.stop();
    bare_thread.join();
    helper.terminate();
    helper.waitForFinished(5000);
    return 0;
}
