#include "broadcast/frame_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace bc::broadcast {
namespace {

// A listening IPv4 socket on address:port, or the system's reason.
Result<int> listen_on(const std::string& address, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return Failure{
            QStringLiteral("Invalid IPv4 address: %1").arg(QString::fromStdString(address))};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failure{QString::fromLocal8Bit(std::strerror(errno))};
    // As every HTTP server does: a restart binds the port again at once,
    // while the last broadcast's connections linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure{QString::fromLocal8Bit(std::strerror(error))};
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace

struct FrameServer::Impl {
    // httplib binds with a backlog of 5, which drops the connection attempts of
    // a room of agents polling at once; the server takes a socket made here.
    // Nested here rather than file-local: a unity build compiles this file as
    // an include, where GCC warns of a member of a file-local type
    // (-Wsubobject-linkage).
    class Server : public httplib::Server {
      public:
        void adopt(int fd) { svr_sock_ = fd; }
    };

    std::shared_ptr<const FrameSlot> frames;
    Server server;
    std::thread thread;
    std::atomic<bool> finished{false};
};

FrameServer::FrameServer(std::shared_ptr<const FrameSlot> frames)
    : impl_(std::make_unique<Impl>()) {
    impl_->frames = std::move(frames);
    Impl::Server& server = impl_->server;
    // One worker: one request at a time, answered in the order they came.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);  // "Connection: close" after each response
    server.set_keep_alive_timeout(kIdleTimeout);
    server.set_read_timeout(kIdleTimeout, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(64 * 1024);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
        res.status = 501;
        return httplib::Server::HandlerResponse::Handled;
    });
    const std::shared_ptr<const FrameSlot> slot = impl_->frames;
    server.Get(".*", [slot](const httplib::Request& req, httplib::Response& res) {
        // The raw target: a query string or an encoded character makes it
        // another path.
        if (req.target != "/frame") {
            res.status = 404;
            return;
        }
        const Frame frame = slot->get();
        if (!frame) {
            res.status = 503;
            return;
        }
        res.status = 200;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content_provider(frame->size(), "image/jpeg",
                                 [frame](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(frame->data() + offset,
                                                       std::min(length, frame->size() - offset));
                                 });
    });
}

FrameServer::~FrameServer() { stop(); }

Result<void> FrameServer::start(const std::string& address, int port) {
    if (impl_->thread.joinable()) return Failure{QStringLiteral("Server already running")};
    Result<int> fd = listen_on(address, port);
    if (!fd) return Failure{fd.error()};
    port_ = bound_port(fd.value());
    impl_->server.adopt(fd.value());
    impl_->finished = false;
    impl_->thread = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->finished = true;
    });
    return {};
}

void FrameServer::stop() {
    if (!impl_->thread.joinable()) return;
    // httplib's stop() does nothing before its accept loop runs.
    while (!impl_->server.is_running() && !impl_->finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
    impl_->thread.join();
}

}  // namespace bc::broadcast
