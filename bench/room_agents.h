#pragma once
// A room of fake agents for the benchmarks, run in a child process of its
// own (so its CPU and memory stay apart from the console's): agent i on
// 127.0.0.(2 + i), each answering /api/ping and /api/screen/thumbnail and,
// when asked, announcing itself to the console every 3 s from its own
// address, as real agents do.
//
// Thumbnails: screen-like pictures as Base64 PNG. Changing ones carry a
// counter drawn into them that steps at every request of that agent, so no
// two fetches of a client in a row bring the same bytes (the console's
// skip of unchanged pictures cannot flatter a figure); unchanged ones are
// the same picture at every request.
//
// The child talks over stdin and stdout: it prints "ready {bytes of the
// first thumbnail} {port}..." once every agent listens, and answers
// "stats" with "{its CPU ms} {thumbnail requests} {connections}",
// "announce {port}" by starting the announces, "quit" by ending.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent.h"

namespace bench {

inline constexpr const char* kThumbnailPath = "/api/screen/thumbnail";
inline constexpr int kFirstHost = 2;  // 127.0.0.2 and up
inline constexpr int kVariants = 16;  // counter values that changing pictures cycle through

inline std::string agent_host(int i) { return "127.0.0." + std::to_string(kFirstHost + i); }

// A screen-like picture: a gradient with windows and text-like rows, which
// compresses about as badly as a desktop does, and the counter in a corner.
inline std::string thumbnail_base64(int counter) {
    QImage image(230, 150, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 230, 150);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(200, 120, 60));
    p.fillRect(image.rect(), sky);
    std::mt19937 rng(7);
    for (int w = 0; w < 6; ++w) {
        const QRect r(int(rng() % 150), int(rng() % 90), 60 + int(rng() % 60),
                      40 + int(rng() % 40));
        p.fillRect(r, QColor(240, 240, 240));
        for (int y = r.top() + 4; y < r.bottom() - 2; y += 4)
            for (int x = r.left() + 3; x < r.right() - 3; x += 2)
                if (rng() % 3) p.fillRect(x, y, 1, 2, QColor(int(rng() % 80), 40, 40));
    }
    if (counter >= 0) {
        // The counter as a row of 8 bits, so it needs no font.
        for (int bit = 0; bit < 8; ++bit)
            p.fillRect(4 + bit * 6, 140, 5, 6, (counter >> bit) & 1 ? Qt::white : Qt::black);
    }
    p.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toBase64().toStdString();
}

// The reply bodies an agent cycles through.
inline std::vector<std::string> thumbnail_replies(bool changing) {
    std::vector<std::string> out;
    for (int i = 0; i < (changing ? kVariants : 1); ++i)
        out.push_back(
            bc::Json{{"success", true}, {"thumbnail", thumbnail_base64(changing ? i : -1)}}.dump());
    return out;
}

// The announces of every agent, each from its own address, every 3 s.
class Announcers {
  public:
    Announcers(const std::vector<std::unique_ptr<bc::test::FakeAgent>>& agents, int to_port) {
        for (const auto& agent : agents) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, agent->host().c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd);
                continue;
            }
            const std::string datagram = bc::Json{{"type", "brindlecove_announce"},
                                                  {"ip", agent->host()},
                                                  {"port", agent->port()},
                                                  {"hostname", "lab-pc-" + agent->host().substr(8)}}
                                             .dump();
            senders_.push_back({fd, datagram});
        }
        thread_ = std::thread([this, to_port] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(to_port));
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            while (!stop_.load()) {
                for (const Sender& s : senders_) {
                    (void)!::sendto(s.fd, s.datagram.data(), s.datagram.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    // Spread over the 3 s, as agents started at different times do.
                    std::this_thread::sleep_for(std::chrono::milliseconds(3000) /
                                                std::max<std::size_t>(1, senders_.size()));
                    if (stop_.load()) break;
                }
            }
        });
    }
    ~Announcers() {
        stop_ = true;
        thread_.join();
        for (const Sender& s : senders_) ::close(s.fd);
    }

  private:
    struct Sender {
        int fd;
        std::string datagram;
    };
    std::vector<Sender> senders_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The child's main: `count` agents, changing or unchanged pictures; with
// `tls`, each speaks TLS only (the one key pair for all), as our agents do
// to a paired console.
inline int serve_room(int count, bool changing,
                      const std::optional<bc::test::FakeAgentTls>& tls = std::nullopt) {
    const std::vector<std::string> replies = thumbnail_replies(changing);
    std::vector<std::unique_ptr<bc::test::FakeAgent>> agents;
    std::vector<std::unique_ptr<std::atomic<unsigned>>> counters;
    agents.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        agents.push_back(tls ? std::make_unique<bc::test::FakeAgent>(agent_host(i), *tls)
                             : std::make_unique<bc::test::FakeAgent>(agent_host(i)));
        agents.back()->set_hostname("lab-pc-" + std::to_string(i));
        counters.push_back(std::make_unique<std::atomic<unsigned>>(unsigned(i)));
        auto* counter = counters.back().get();
        agents.back()->on("GET", kThumbnailPath,
                          [&replies, counter](const bc::test::LoggedRequest&) {
                              return bc::test::AgentReply::text(
                                  replies[(*counter)++ % replies.size()], "application/json");
                          });
    }
    const auto first = bc::Json::parse(replies.front());
    std::string ready = "ready " + std::to_string(first["thumbnail"].get<std::string>().size());
    for (const auto& a : agents) ready += " " + std::to_string(a->port());
    std::cout << ready << std::endl;

    std::unique_ptr<Announcers> announcers;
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
        } else if (line.rfind("announce ", 0) == 0) {
            if (!announcers)
                announcers = std::make_unique<Announcers>(agents, std::stoi(line.substr(9)));
            std::cout << "announcing" << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}

// The parent's side: the room as a child process (this program again, with
// --serve), spoken to one line at a time.
class RoomProcess {
  public:
    // `tls_args`: "--tls {folder of the agents' key pair} {console fingerprint}".
    RoomProcess(int count, bool changing, const QStringList& tls_args = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--serve"), QString::number(count)};
        if (!changing) args << QStringLiteral("--unchanged");
        args << tls_args;
        process_.start(QCoreApplication::applicationFilePath(), args);
        ready_ = read_line(120000);
        if (!ready_.startsWith(QLatin1String("ready")))
            throw std::runtime_error("agents did not start");
    }
    ~RoomProcess() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60000)) process_.kill();
    }
    RoomProcess(const RoomProcess&) = delete;
    RoomProcess& operator=(const RoomProcess&) = delete;

    // "ready {bytes of the first thumbnail} {port}..."
    const QString& ready_line() const { return ready_; }
    // Sends one command ("stats", "announce {port}") and returns its answer.
    QString ask(const QByteArray& command, int timeout_ms = 30000) {
        process_.write(command + '\n');
        return read_line(timeout_ms);
    }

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
    QString ready_;
};

}  // namespace bench
