#include "broadcast/frame_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "keys/console_key.h"

namespace bc::broadcast {
namespace {

using FrameClock = std::chrono::steady_clock;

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

// Whether `fd` became ready for `events` before `deadline`; false as well
// once `wake` is readable: the server is stopping.
bool ready_before(int fd, short events, FrameClock::time_point deadline, int wake) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FrameClock::now())
                .count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

std::string ssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string fingerprint_of(X509* certificate) { return certificate_fingerprint(certificate); }

// An encrypted key would make OpenSSL ask on the terminal.
int no_passphrase(char*, int, int, void*) { return 0; }

// One accepted connection as httplib reads and writes it, plain or TLS:
// every wait bounded by the server's time-outs and cut short by a stop.
class FrameConnection : public httplib::Stream {
  public:
    FrameConnection(int fd, SSL* ssl, int wake, std::chrono::seconds read_timeout,
                    std::chrono::seconds write_timeout)
        : fd_(fd), ssl_(ssl), wake_(wake), read_(read_timeout), write_(write_timeout) {}

    bool is_readable() const override {
        return (ssl_ && SSL_pending(ssl_) > 0) ||
               ready_before(fd_, POLLIN, FrameClock::now() + read_, wake_);
    }
    bool is_writable() const override {
        return ready_before(fd_, POLLOUT, FrameClock::now() + write_, wake_);
    }
    ssize_t read(char* ptr, size_t size) override {
        return transfer(FrameClock::now() + read_, [&]() -> ssize_t {
            if (!ssl_) return ::recv(fd_, ptr, size, 0);
            return SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        });
    }
    ssize_t write(const char* ptr, size_t size) override {
        return transfer(FrameClock::now() + write_, [&]() -> ssize_t {
            if (!ssl_) return ::send(fd_, ptr, size, MSG_NOSIGNAL);
            return SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        });
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    // One recv/send or SSL_read/SSL_write, again while the socket would
    // block and the deadline allows.
    template <typename Step>
    ssize_t transfer(FrameClock::time_point deadline, Step step) {
        for (;;) {
            const ssize_t n = step();
            short wait_for = 0;
            if (!ssl_) {
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                wait_for = POLLIN | POLLOUT;
            } else {
                if (n > 0) return n;
                const int error = SSL_get_error(ssl_, static_cast<int>(n));
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                if (error == SSL_ERROR_WANT_READ)
                    wait_for = POLLIN;
                else if (error == SSL_ERROR_WANT_WRITE)
                    wait_for = POLLOUT;
                else
                    return -1;
            }
            if (!ready_before(fd_, wait_for, deadline, wake_)) return -1;
        }
    }
    template <typename Name>
    void address_of(Name name, std::string& ip, int& port) const {
        sockaddr_in where{};
        socklen_t len = sizeof where;
        char text[INET_ADDRSTRLEN] = {};
        if (name(fd_, reinterpret_cast<sockaddr*>(&where), &len) == 0 &&
            ::inet_ntop(AF_INET, &where.sin_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(where.sin_port);
        }
    }

    int fd_;
    SSL* ssl_;
    int wake_;
    std::chrono::seconds read_;
    std::chrono::seconds write_;
};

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
        // Over TLS the server's own thread accepts and hands each connection
        // here; httplib answers it as it answers its own.
        void answer(httplib::Stream& connection) {
            bool closed = false;
            process_request(connection, true, closed, [](httplib::Request&) {});
        }
    };

    static constexpr std::chrono::seconds kWriteTimeout{5};

    std::shared_ptr<const FrameSlot> frames;
    Server server;
    std::thread thread;
    std::atomic<bool> finished{false};

    std::optional<Tls> tls;
    SSL_CTX* context = nullptr;
    int listener = -1;
    int wake = -1;  // an eventfd, readable once stop() is called
    // Whether the connection being answered is plain HTTP that is not
    // allowed; the server's thread only.
    bool refuse_plain = false;

    ~Impl() {
        if (context) SSL_CTX_free(context);
    }
    Result<void> make_context();
    void serve_connections();
    void serve(int fd);
};

namespace {

// The client's certificate in place of a chain: its fingerprint must be one
// the owner accepts.
int check_client_certificate(X509_STORE_CTX* store, void* arg) {
    const auto* tls = static_cast<const FrameServer::Tls*>(arg);
    const std::string fingerprint = fingerprint_of(X509_STORE_CTX_get0_cert(store));
    if (!fingerprint.empty() && tls->accepts && tls->accepts(fingerprint)) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

}  // namespace

Result<void> FrameServer::Impl::make_context() {
    if (context) return {};
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (!made) return Failure{QString::fromStdString("Cannot set TLS up: " + ssl_reason())};
    context = made;
    SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(made, TLS1_3_VERSION);
    // Every connection shows its certificate again: a key the owner no
    // longer accepts is refused at once.
    SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(made, 0);
    SSL_CTX_set_options(made, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(made, check_client_certificate, &*tls);

    BIO* certificate_text =
        BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
    X509* certificate = certificate_text
                            ? PEM_read_bio_X509(certificate_text, nullptr, no_passphrase, nullptr)
                            : nullptr;
    BIO_free(certificate_text);
    BIO* key_text =
        BIO_new_mem_buf(tls->private_key_pem.data(), static_cast<int>(tls->private_key_pem.size()));
    EVP_PKEY* key =
        key_text ? PEM_read_bio_PrivateKey(key_text, nullptr, no_passphrase, nullptr) : nullptr;
    BIO_free(key_text);
    const bool usable = certificate && key && SSL_CTX_use_certificate(made, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(made, key) == 1 &&
                        SSL_CTX_check_private_key(made) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable)
        return Failure{
            QString::fromStdString("The console's key pair cannot be used: " + ssl_reason())};
    return {};
}

void FrameServer::Impl::serve_connections() {
    // A peer gone while its frame is written would raise SIGPIPE through
    // OpenSSL's own write(); blocked here, the write fails instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors, say: the waiting connections stay queued.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        serve(fd);
        ::close(fd);
    }
}

void FrameServer::Impl::serve(int fd) {
    const auto deadline = FrameClock::now() + std::chrono::seconds(kIdleTimeout);
    const std::chrono::seconds read_timeout(kIdleTimeout);
    if (!ready_before(fd, POLLIN, deadline, wake)) return;
    unsigned char first = 0;
    if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
    // Every TLS connection opens with a handshake record (type 22).
    if (first != 0x16) {
        refuse_plain = !tls->plain_allowed;
        FrameConnection plain(fd, nullptr, wake, read_timeout, kWriteTimeout);
        server.answer(plain);
        return;
    }
    SSL* ssl = SSL_new(context);
    if (!ssl) return;
    std::unique_ptr<SSL, decltype(&SSL_free)> owned(ssl, SSL_free);
    SSL_set_fd(ssl, fd);
    for (;;) {
        const int done = SSL_accept(ssl);
        if (done == 1) break;
        const int error = SSL_get_error(ssl, done);
        const short wait_for = error == SSL_ERROR_WANT_READ    ? POLLIN
                               : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                               : 0;
        if (wait_for == 0 || !ready_before(fd, wait_for, deadline, wake)) {
            ERR_clear_error();
            return;
        }
    }
    refuse_plain = false;
    FrameConnection secure(fd, ssl, wake, read_timeout, kWriteTimeout);
    server.answer(secure);
    SSL_shutdown(ssl);  // our close_notify; the peer's is not awaited
    ERR_clear_error();
}

FrameServer::FrameServer(std::shared_ptr<const FrameSlot> frames, std::optional<Tls> tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->frames = std::move(frames);
    impl_->tls = std::move(tls);
    Impl::Server& server = impl_->server;
    // One worker: one request at a time, answered in the order they came.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);  // "Connection: close" after each response
    server.set_keep_alive_timeout(kIdleTimeout);
    server.set_read_timeout(kIdleTimeout, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(64 * 1024);
    const Impl* impl = impl_.get();
    server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (impl->refuse_plain) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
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
    if (impl_->tls) {
        if (Result<void> made = impl_->make_context(); !made) return made;
    }
    Result<int> fd = listen_on(address, port);
    if (!fd) return Failure{fd.error()};
    port_ = bound_port(fd.value());
    if (impl_->tls) {
        impl_->wake = ::eventfd(0, EFD_CLOEXEC);
        if (impl_->wake < 0) {
            const int error = errno;
            ::close(fd.value());
            return Failure{QString::fromLocal8Bit(std::strerror(error))};
        }
        impl_->listener = fd.value();
        // httplib takes a server without its socket for one shutting down,
        // and cuts every frame short.
        impl_->server.adopt(fd.value());
        impl_->thread = std::thread([this] { impl_->serve_connections(); });
        return {};
    }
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
    if (impl_->tls) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(impl_->wake, &one, sizeof one);
        impl_->thread.join();
        impl_->server.adopt(-1);
        ::close(impl_->listener);
        ::close(impl_->wake);
        impl_->listener = impl_->wake = -1;
        return;
    }
    // httplib's stop() does nothing before its accept loop runs.
    while (!impl_->server.is_running() && !impl_->finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
    impl_->thread.join();
}

}  // namespace bc::broadcast
