// Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <utility>
// Its Asio turns coroutines on for clang only with libc++'s experimental
// header; clang 14 with libstdc++ (the fuzz build) has the standard one.
#if defined(__clang__) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#define BOOST_ASIO_HAS_STD_COROUTINE 1
#endif

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "keys.h"
#include "log.h"
#include "protocol/ping.h"
#include "server.h"

namespace bc::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes read off a connection at a time, and of a body handed to a
// streaming handler that may wait unread.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMaxQueued = 1024 * 1024;
// The slowest pace a body may keep on the whole, after its time-out.
constexpr long long kBodyFloorBytesPerSecond = 16 * 1024;
// Replies go out within this per write, or the connection is dropped.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Handlers run here, never on the I/O thread: commands and session calls
// block for seconds.
constexpr int kHandlerThreads = 32;
// A console not in the trusted set makes the folder be read again, no more
// often than this: --trust works without a restart, and a stream of
// strangers cannot keep the I/O thread reading files.
constexpr auto kTrustedRereadInterval = std::chrono::seconds(1);
// A trusted console's handshake reads it again once this old: a console
// whose file was removed is refused from then on, without a restart.
constexpr auto kTrustedRefreshInterval = std::chrono::seconds(5);
// Refused handshakes are logged once a minute per address, for at most
// this many addresses.
constexpr auto kRefusalLogInterval = std::chrono::seconds(60);
constexpr std::size_t kMaxRefusalAddresses = 4096;
// A TLS connection's close_notify goes out within this, or is given up.
constexpr auto kCloseNotifyTimeout = std::chrono::seconds(1);

using Parser = http::request_parser<http::buffer_body>;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A request's head as the handlers see it.
Request request_of(const http::request<http::buffer_body>& head) {
    Request r;
    r.method = std::string(head.method_string());
    const std::string_view target(head.target().data(), head.target().size());
    const std::size_t query = target.find('?');
    r.path = decode_url(target.substr(0, query), false);
    if (query != std::string_view::npos) parse_query(target.substr(query + 1), r.params);
    for (const auto& field : head)
        r.headers.emplace(
            lower(std::string_view(field.name_string().data(), field.name_string().size())),
            std::string(field.value()));
    return r;
}

std::string reason_of(int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return std::string(reason.data(), reason.size());
}

// The status line and header fields of a reply with a body of `length`.
std::string head_of(const Reply& reply, long long length, bool close) {
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    head += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

// Wakes a coroutine of the I/O thread from any thread. A wake-up may come
// when nothing waits: waiters check their condition again in a loop.
class Signal {
  public:
    explicit Signal(const asio::any_io_executor& executor) : timer_(executor) {
        timer_.expires_at(Clock::time_point::max());
    }
    asio::awaitable<void> wait() {
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        timer_.expires_at(Clock::time_point::max());
    }
    // On the I/O thread.
    void wake() { timer_.cancel(); }

  private:
    asio::steady_timer timer_;
};

struct Connection;

using SecureStream = asio::ssl::stream<beast::tcp_stream&>;

// Where a TLS connection's SSL holds its Connection for the verification
// (Asio keeps its own callback in the SSL's app data).
int connection_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string fingerprint_of_leaf(X509* certificate) { return certificate_fingerprint(certificate); }

// An upload's body between the connection (the I/O thread, push) and its
// handler (a handler thread, next).
class StreamedBody final : public BodySource {
  public:
    explicit StreamedBody(std::function<void()> on_taken) : on_taken_(std::move(on_taken)) {}

    bool next(std::string& piece) override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !pieces_.empty() || ended_; });
        if (pieces_.empty()) return false;
        piece = std::move(pieces_.front());
        pieces_.pop_front();
        queued_ -= piece.size();
        lock.unlock();
        on_taken_();
        return true;
    }
    std::optional<Failure> failure() const override {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    void push(std::string piece) {
        {
            const std::lock_guard lock(mutex_);
            queued_ += piece.size();
            pieces_.push_back(std::move(piece));
        }
        ready_.notify_one();
    }
    void end(std::optional<Failure> failure) {
        {
            const std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            failure_ = std::move(failure);
        }
        ready_.notify_one();
    }
    bool full() const {
        const std::lock_guard lock(mutex_);
        return queued_ >= kMaxQueued;
    }

  private:
    std::function<void()> on_taken_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pieces_;
    std::size_t queued_ = 0;
    bool ended_ = false;
    std::optional<Failure> failure_;
};

}  // namespace

struct Server::Impl {
    const Agent& agent;
    const AgentConfig& config;
    std::optional<TlsSetup> setup;
    std::optional<asio::ssl::context> tls;
    asio::io_context io{1};
    asio::thread_pool handlers{kHandlerThreads};
    tcp::acceptor acceptor{io};
    std::thread thread;
    bool stopping = false;  // the I/O thread's own, like everything below
    int open = 0;
    std::map<asio::ip::address, int> open_from;
    std::set<std::shared_ptr<Connection>> connections;
    // The fingerprints of the trusted consoles, and when the folder was
    // last read.
    std::set<std::string> trusted;
    Clock::time_point trusted_read{};
    std::map<asio::ip::address, Clock::time_point> refusal_logged;

    Impl(const Agent& a, std::optional<TlsSetup> s)
        : agent(a), config(a.config()), setup(std::move(s)) {}

    bool make_tls(std::string& error);
    void read_trusted();
    bool trusts(const std::string& fingerprint);
    void log_refusal(const asio::ip::address& from, const std::string& fingerprint);
    // The TLS server's verification: the leaf's fingerprint alone decides.
    static int verify_console(X509_STORE_CTX* store, void* impl);

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    // Requests and replies over `link` (the connection's own stream, or TLS
    // over it) until the connection ends. `ping_only`: a plain connection
    // of an agent that takes the API over TLS alone.
    template <typename Stream>
    asio::awaitable<void> exchange(std::shared_ptr<Connection> connection, Stream& link,
                                   beast::flat_buffer& buffer, bool ping_only);

    // Runs `work` on a handler thread; its result is set on the I/O thread,
    // which then wakes the connection's coroutine.
    template <typename F>
    auto off_io(Connection& connection, F work) -> std::shared_ptr<std::optional<decltype(work())>>;
};

namespace {

struct Connection : std::enable_shared_from_this<Connection> {
    beast::tcp_stream stream;
    asio::ip::address address;
    std::string remote, local;
    int local_port = 0;
    Signal signal;
    std::shared_ptr<StreamedBody> body;  // of the request being read, when streamed
    std::string refused_key;             // the fingerprint of a console the handshake refused

    Connection(tcp::socket socket, asio::ip::address from)
        : stream(std::move(socket)), address(from), signal(stream.get_executor()) {
        boost::system::error_code ec;
        remote = address.to_string();
        const auto here = stream.socket().local_endpoint(ec);
        if (!ec) {
            local = here.address().to_string();
            local_port = here.port();
        }
    }

    // Whatever is in progress on it ends.
    void drop() {
        boost::system::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
        if (body) body->end(BodySource::Failure{0, "The connection was closed"});
        signal.wake();
    }
};

}  // namespace

template <typename F>
auto Server::Impl::off_io(Connection& connection, F work)
    -> std::shared_ptr<std::optional<decltype(work())>> {
    using T = decltype(work());
    auto result = std::make_shared<std::optional<T>>();
    std::weak_ptr<Connection> weak = connection.shared_from_this();
    asio::post(handlers, [this, work = std::move(work), result, weak]() mutable {
        T made = work();
        asio::post(io, [made = std::move(made), result, weak]() mutable {
            *result = std::move(made);
            if (auto c = weak.lock()) c->signal.wake();
        });
    });
    return result;
}

asio::awaitable<void> Server::Impl::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
        if (stopping || !acceptor.is_open()) co_return;
        if (ec) continue;
        for (;;) {
            // accept4 makes the socket close-on-exec as it comes: a command
            // started meanwhile never inherits it.
            const int fd =
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the connection waits in the backlog.
                    asio::steady_timer pause(io, std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
                break;
            }
            tcp::socket socket(io);
            socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            const auto peer = socket.remote_endpoint(ec);
            if (ec) continue;
            const auto from = peer.address();
            if (open >= config.max_connections ||
                open_from[from] >= config.max_connections_per_address) {
                if (open_from[from] == 0) open_from.erase(from);
                socket.close(ec);
                continue;
            }
            ++open;
            ++open_from[from];
            auto connection = std::make_shared<Connection>(std::move(socket), from);
            connections.insert(connection);
            asio::co_spawn(io, serve(std::move(connection)), asio::detached);
        }
    }
}

template <typename Stream>
asio::awaitable<void> Server::Impl::exchange(std::shared_ptr<Connection> c, Stream& link,
                                             beast::flat_buffer& buffer, bool ping_only) {
    // The deadlines are the connection's own, whatever runs over it.
    auto& stream = c->stream;
    std::string piece_buffer(kPiece, '\0');
    bool first = true;

    const auto send = [&](const Reply& reply, bool close,
                          Clock::time_point head_in) -> asio::awaitable<bool> {
        boost::system::error_code ec;
        if (reply.delay.count() > 0) {
            asio::steady_timer wait(io, head_in + reply.delay);
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!stream.socket().is_open()) co_return false;
        }
        if (!reply.stream) {
            const std::string head =
                head_of(reply, static_cast<long long>(reply.body.size()), close);
            stream.expires_after(kWriteTimeout);
            const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                          asio::buffer(reply.body)};
            co_await asio::async_write(link, parts, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        const auto file = reply.stream;
        const std::string head = head_of(reply, file->size(), close);
        stream.expires_after(kWriteTimeout);
        co_await asio::async_write(link, asio::buffer(head),
                                   asio::redirect_error(asio::use_awaitable, ec));
        for (long long at = 0; !ec && at < file->size();) {
            // The file is read on a handler thread: a slow disk holds up
            // this download only.
            const auto read = off_io(*c, [file, at] { return file->read_at(at, 4 * kPiece); });
            while (!*read) co_await c->signal.wait();
            const std::string chunk = std::move(**read);
            if (chunk.empty()) co_return false;  // the file shrank: the length cannot be kept
            at += static_cast<long long>(chunk.size());
            stream.expires_after(kWriteTimeout);
            co_await asio::async_write(link, asio::buffer(chunk),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return !ec;
    };

    while (!stopping && stream.socket().is_open()) {
        boost::system::error_code ec;
        if (first) {
            // The first head keeps the deadline serve() set at the
            // connection's start.
        } else if (buffer.size() == 0) {
            // A kept-alive connection: its next request's first byte.
            stream.expires_after(std::chrono::seconds(config.keep_alive_timeout));
            const std::size_t n = co_await link.async_read_some(
                buffer.prepare(kPiece), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            buffer.commit(n);
            stream.expires_after(std::chrono::seconds(config.head_timeout));
        } else {
            stream.expires_after(std::chrono::seconds(config.head_timeout));
        }
        first = false;

        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(config.max_head_bytes));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // each endpoint's own, below
        co_await http::async_read_header(link, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        const auto head_in = Clock::now();
        if (ec) {
            // A head too large or not HTTP gets an answer; one that came
            // too slowly or not at all is let go.
            if (ec.category() == http::make_error_code(http::error::header_limit).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message)
                co_await send(Reply::error(400, "The request could not be read"), true, head_in);
            break;
        }
        Request request = request_of(parser.get());
        request.remote_addr = c->remote;
        request.local_addr = c->local;
        request.local_port = c->local_port;
        const auto length = parser.content_length();
        const bool has_body = parser.chunked() || (length && *length > 0);
        const bool keep_alive = parser.keep_alive() && !stopping;

        if (ping_only && !(request.method == protocol::ping::kPing.method &&
                           request.path == protocol::ping::kPing.path)) {
            // Whatever it carries (a client password, a file) stays unread.
            co_await send(Reply::error(403, kTlsOnlyText), true, head_in);
            break;
        }
        if (auto refusal = agent.check(request)) {
            // Refused on its head: whatever body it announced stays unread.
            const bool close = has_body || !keep_alive;
            if (!co_await send(*refusal, close, head_in) || close) break;
            continue;
        }
        const BodyRule rule = agent.body_rule(request);
        if (length && static_cast<long long>(*length) > rule.max_bytes) {
            co_await send(Reply::error(413, rule.too_large), true, head_in);
            break;
        }
        if (has_body && lower(request.header("expect")) == "100-continue") {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream.expires_after(kWriteTimeout);
            co_await asio::async_write(link, asio::buffer(kContinue),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }

        // The body: streamed to its handler as it comes, or read whole
        // and then handed over. Either way it keeps pace or the
        // connection goes.
        std::shared_ptr<std::optional<Reply>> streamed_reply;
        if (rule.streamed) {
            const std::weak_ptr<Connection> weak = c;
            c->body = std::make_shared<StreamedBody>([this, weak] {
                asio::post(io, [weak] {
                    if (auto connection = weak.lock()) connection->signal.wake();
                });
            });
            request.body_stream = c->body;
            if (!has_body) c->body->end(std::nullopt);
            streamed_reply = off_io(*c, [this, request] { return agent.handle(request); });
        }
        std::string whole;
        long long received = 0;
        enum class End { Whole, Cut, TooLarge, Answered } end = End::Whole;
        const auto body_start = Clock::now();
        while (has_body && !parser.is_done()) {
            if (rule.streamed) {
                while (c->body->full() && stream.socket().is_open() && !*streamed_reply)
                    co_await c->signal.wait();
                if (*streamed_reply) {
                    end = End::Answered;
                    break;
                }
            }
            const auto floor =
                body_start + std::chrono::seconds(config.body_timeout) +
                std::chrono::milliseconds(received * 1000 / kBodyFloorBytesPerSecond);
            stream.expires_at(
                std::min(Clock::now() + std::chrono::seconds(config.body_timeout), floor));
            parser.get().body().data = piece_buffer.data();
            parser.get().body().size = piece_buffer.size();
            co_await http::async_read_some(link, buffer, parser,
                                           asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                end = End::Cut;
                break;
            }
            const std::size_t got = piece_buffer.size() - parser.get().body().size;
            received += static_cast<long long>(got);
            if (received > rule.max_bytes) {
                end = End::TooLarge;
                break;
            }
            if (got == 0) continue;
            if (rule.streamed)
                c->body->push(piece_buffer.substr(0, got));
            else
                whole.append(piece_buffer.data(), got);
        }

        Reply answer;
        if (rule.streamed) {
            if (end == End::Cut)
                c->body->end(BodySource::Failure{0, "The connection was closed"});
            else if (end == End::TooLarge)
                c->body->end(BodySource::Failure{413, rule.too_large});
            else
                c->body->end(std::nullopt);
            while (!*streamed_reply) co_await c->signal.wait();
            c->body.reset();
            answer = std::move(**streamed_reply);
        } else if (end == End::TooLarge) {
            answer = Reply::error(413, rule.too_large);
        } else if (end == End::Whole) {
            request.body = std::move(whole);
            whole = std::string();
            auto made =
                off_io(*c, [this, request = std::move(request)] { return agent.handle(request); });
            while (!*made) co_await c->signal.wait();
            answer = std::move(**made);
        }
        if (end == End::Cut || !stream.socket().is_open()) break;
        // A body not read to its end leaves the connection unreadable.
        const bool close = !keep_alive || end != End::Whole;
        if (!co_await send(answer, close, head_in) || close) break;
    }
}

asio::awaitable<void> Server::Impl::serve(std::shared_ptr<Connection> c) {
    // Room for a whole head and a piece of body.
    beast::flat_buffer buffer(static_cast<std::size_t>(config.max_head_bytes) + kPiece);
    try {
        // Up to the first request's head, TLS handshake included.
        c->stream.expires_after(std::chrono::seconds(config.head_timeout));
        if (!tls) {
            co_await exchange(c, c->stream, buffer, false);
        } else {
            boost::system::error_code ec;
            const bool hello = co_await beast::async_detect_ssl(
                c->stream, buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && !hello) {
                co_await exchange(c, c->stream, buffer, !config.allow_plain_consoles);
            } else if (!ec) {
                SecureStream secure(c->stream, *tls);
                SSL_set_ex_data(secure.native_handle(), connection_index(), c.get());
                const std::size_t used =
                    co_await secure.async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                    asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    if (!c->refused_key.empty()) log_refusal(c->address, c->refused_key);
                } else {
                    buffer.consume(used);
                    co_await exchange(c, secure, buffer, false);
                    if (!stopping && c->stream.socket().is_open()) {
                        // close_notify, without waiting for the console's
                        // own: it may never read again.
                        SSL* ssl = secure.native_handle();
                        SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
                        c->stream.expires_after(kCloseNotifyTimeout);
                        co_await secure.async_shutdown(
                            asio::redirect_error(asio::use_awaitable, ec));
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // A connection's end, whatever it was.
    }
    c->drop();
    connections.erase(c);
    --open;
    if (--open_from[c->address] <= 0) open_from.erase(c->address);
}

bool Server::Impl::make_tls(std::string& error) {
    tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX* context = tls->native_handle();
    boost::system::error_code ec;
    tls->use_certificate(asio::buffer(setup->certificate_pem), asio::ssl::context::pem, ec);
    if (!ec) tls->use_private_key(asio::buffer(setup->key_pem), asio::ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(context) != 1 ||
        SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1) {
        tls.reset();
        error = "cannot serve TLS with the agent's key";
        return false;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &Impl::verify_console, this);
    // Every connection shows its certificate again: a resumed session would
    // skip the check of the trusted set.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    read_trusted();
    return true;
}

void Server::Impl::read_trusted() {
    // The start's own read is in the log already (main.cpp).
    const bool again = trusted_read != Clock::time_point{};
    trusted_read = Clock::now();
    std::set<std::string> now_trusted;
    for (const TrustedConsole& console : load_trusted_consoles(setup->trusted_consoles).consoles) {
        if (again && !trusted.count(console.fingerprint))
            log_line("Trusts the console " + console.fingerprint + " (" + shown(console.file) +
                     ")");
        now_trusted.insert(console.fingerprint);
    }
    for (const std::string& fingerprint : trusted)
        if (!now_trusted.count(fingerprint))
            log_line("No longer trusts the console " + fingerprint);
    trusted = std::move(now_trusted);
}

bool Server::Impl::trusts(const std::string& fingerprint) {
    if (fingerprint.empty()) return false;
    const auto age = Clock::now() - trusted_read;
    if (trusted.count(fingerprint) && age < kTrustedRefreshInterval) return true;
    if (age < kTrustedRereadInterval) return trusted.count(fingerprint) > 0;
    read_trusted();
    return trusted.count(fingerprint) > 0;
}

void Server::Impl::log_refusal(const asio::ip::address& from, const std::string& fingerprint) {
    const auto now = Clock::now();
    const auto last = refusal_logged.find(from);
    if (last != refusal_logged.end() && now - last->second < kRefusalLogInterval) return;
    if (refusal_logged.size() >= kMaxRefusalAddresses) {
        std::erase_if(refusal_logged, [now](const auto& entry) {
            return now - entry.second >= kRefusalLogInterval;
        });
        if (refusal_logged.size() >= kMaxRefusalAddresses) return;
    }
    refusal_logged[from] = now;
    log_line("Refused a console at " + shown(from.to_string()) + ": certificate " +
             shown(fingerprint) + " is not trusted (pair it: brindlecove-agent --trust FILE)");
}

int Server::Impl::verify_console(X509_STORE_CTX* store, void* impl) {
    auto& self = *static_cast<Impl*>(impl);
    const std::string fingerprint = fingerprint_of_leaf(X509_STORE_CTX_get0_cert(store));
    if (self.trusts(fingerprint)) return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (auto* connection =
            ssl ? static_cast<Connection*>(SSL_get_ex_data(ssl, connection_index())) : nullptr)
        connection->refused_key = fingerprint;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

Server::Server(const Agent& agent, std::optional<TlsSetup> tls)
    : impl_(std::make_unique<Impl>(agent, std::move(tls))) {}

Server::~Server() { stop(); }

bool Server::start(const std::string& host, int port, std::string& error) {
    auto& impl = *impl_;
    boost::system::error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(host, std::to_string(port), ec);
    const auto fail = [&](int err) {
        error = port == 0 ? "cannot bind " + host + " to any port"
                          : "cannot bind " + host + ":" + std::to_string(port) + ": " +
                                std::strerror(err);
        return false;
    };
    if (ec || found.empty()) return fail(ec ? ec.value() : EADDRNOTAVAIL);
    if (impl.setup && !impl.make_tls(error)) return false;
    const tcp::endpoint endpoint = *found.begin();
    impl.acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail(ec.value());
    ::fcntl(impl.acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    impl.acceptor.bind(endpoint, ec);
    if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) impl.acceptor.non_blocking(true, ec);
    if (ec) {
        impl.acceptor.close();
        return fail(ec.value());
    }
    port_ = impl.acceptor.local_endpoint(ec).port();
    asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

void Server::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    auto& impl = *impl_;
    asio::post(impl.io, [&impl] {
        impl.stopping = true;
        boost::system::error_code ec;
        impl.acceptor.close(ec);
        for (const auto& connection : impl.connections) connection->drop();
    });
    // Handlers still reading a body have been cut off; the others end on
    // their own (a command within its time-out).
    impl.handlers.join();
    impl.io.stop();
    impl.thread.join();
}

std::optional<Request> parse_head(std::string_view bytes, std::size_t max_bytes) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_bytes, UINT32_MAX)));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    std::size_t at = 0;
    while (at < bytes.size() && !parser.is_header_done()) {
        const std::size_t used = parser.put(asio::buffer(bytes.data() + at, bytes.size() - at), ec);
        if (ec == http::error::need_more) break;
        if (ec) return std::nullopt;
        if (used == 0) break;
        at += used;
    }
    if (!parser.is_header_done()) return std::nullopt;
    return request_of(parser.get());
}

}  // namespace bc::agent
