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
//    server on 127.0.0.2 and against a bare Beast server on 127.0.0.3 (the
//    same library, one I/O thread) that answers the same bytes without
//    limits, routing, access or handler threads.
// 3. Upload: a 190 MiB file as the console sends it (Base64 in JSON,
//    streamed) to the agent's server in this process; the process's
//    resident memory peak over its start, sampled.
// Everything stays on loopback.

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>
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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The reference server: Beast on one I/O thread, every request answered
// with `reply` as it stands.
class BareServer {
  public:
    BareServer(const std::string& host, std::string reply) : reply_(std::move(reply)) {
        const asio::ip::tcp::endpoint at(asio::ip::make_address(host), 0);
        acceptor_.open(at.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BareServer() {
        io_.stop();
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            http::request<http::string_body> request;
            co_await http::async_read(socket, buffer, request,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            co_await asio::async_write(socket, asio::buffer(reply_),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    std::string reply_;
    asio::io_context io_{1};
    asio::ip::tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

// The raw bytes of our server's answer to a ping.
std::string ping_reply(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string ask = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
        (void)::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
            const auto end = reply.find("\r\n\r\n");
            const auto length = reply.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                reply.size() >= end + 4 + std::stoul(reply.substr(length + 16)))
                break;
        }
    }
    ::close(fd);
    return reply;
}

long long rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

// A `size` byte upload to /api/files/write, sent in pieces as the console
// streams one; the resident peak over the start (MiB) while it goes.
double upload_peak(int port, long long size, int& status) {
    std::atomic<bool> done{false};
    std::atomic<long long> peak{0};
    const long long base = rss_kb();
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), rss_kb());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::string prefix =
        "{\"path\": \"/upload.bin\", \"encoding\": \"base64\", \"content\": \"";
    const std::string suffix = "\"}";
    const long long length =
        static_cast<long long>(prefix.size() + suffix.size()) + (size + 2) / 3 * 4;
    httplib::Client client("127.0.0.2", port);
    client.set_read_timeout(300, 0);
    client.set_write_timeout(300, 0);
    std::string piece(3 * 65536, '\0');
    const auto res = client.Post(
        "/api/files/write", {{"X-Auth-Token", "bench"}}, static_cast<size_t>(length),
        [&](size_t offset, size_t, httplib::DataSink& sink) {
            // offset is in the body's bytes: prefix, Base64 groups, suffix.
            if (offset == 0) return sink.write(prefix.data(), prefix.size());
            const long long encoded_at = static_cast<long long>(offset - prefix.size());
            const long long at = encoded_at / 4 * 3;
            if (at >= size) return sink.write(suffix.data(), suffix.size());
            piece.resize(static_cast<std::size_t>(std::min<long long>(3 * 65536, size - at)));
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((at + static_cast<long long>(i)) * 7);
            const std::string text =
                QByteArray::fromRawData(piece.data(), static_cast<qsizetype>(piece.size()))
                    .toBase64()
                    .toStdString();
            return sink.write(text.data(), text.size());
        },
        "application/json");
    status = res ? res->status : 0;
    done = true;
    sampler.join();
    return static_cast<double>(std::max(peak.load(), base) - base) / 1024.0;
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
    // The consoles stand for as many machines, all on this one address.
    config.max_connections_per_address = 1024;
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
    const std::string pong = ping_reply(server.port());
    if (pong.empty()) {
        std::fprintf(stderr, "no answer to a ping\n");
        return 1;
    }
    BareServer bare("127.0.0.3", pong);

    std::printf("Ping, %d consoles with a keep-alive connection each, %.0f s each:\n", consoles,
                seconds);
    const Rate agent_pings = ping_storm("127.0.0.2", server.port(), consoles, seconds);
    const Rate bare_pings = ping_storm("127.0.0.3", bare.port(), consoles, seconds);
    std::printf("  agent server       %10.0f requests/s\n", agent_pings.per_second());
    std::printf("  bare Beast         %10.0f requests/s\n", bare_pings.per_second());
    std::printf("  ratio ours/reference %.2f\n",
                agent_pings.per_second() / bare_pings.per_second());

    constexpr long long kUpload = 190LL << 20;
    int status = 0;
    QElapsedTimer upload_clock;
    upload_clock.start();
    const double grown = upload_peak(server.port(), kUpload, status);
    std::printf("Upload of %lld MiB (Base64 in JSON, streamed): status %d, %.1f s\n", kUpload >> 20,
                status, static_cast<double>(upload_clock.elapsed()) / 1000.0);
    std::printf("  resident peak over the start %8.1f MiB (goal: under 32)\n", grown);
    server.stop();
    helper.terminate();
    helper.waitForFinished(5000);
    return 0;
}
