#include "broadcast_relay.h"

#include <arpa/inet.h>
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
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

#include "base64.h"
#include "keys.h"

namespace bc::agent {
namespace {

using RelayClock = std::chrono::steady_clock;
namespace wire = protocol::session;

Failure relay_failure(const std::string& text) { return Failure{QString::fromStdString(text)}; }

std::string tls_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the connection ended";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown reason";
}

// Whether `fd` became ready before `deadline`; false as well once `wake`
// is readable: the relay is stopping.
bool ready_within(int fd, short events, RelayClock::time_point deadline, int wake) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RelayClock::now())
                .count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
}

// The fingerprint that the verify callback refused, for the reason told.
struct Refusal {
    std::string fingerprint;
};

// The console's certificate in place of a chain (it is self-signed): its
// fingerprint must be a trusted console's.
int check_console_certificate(X509_STORE_CTX* store, void* arg) {
    const auto* identity = static_cast<const BroadcastRelay::Identity*>(arg);
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    const std::string fingerprint = certificate_fingerprint(certificate);
    if (!fingerprint.empty() && identity->trusted_console && identity->trusted_console(fingerprint))
        return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (auto* refusal = ssl ? static_cast<Refusal*>(SSL_get_app_data(ssl)) : nullptr)
        refusal->fingerprint = fingerprint.empty() ? "(unreadable)" : fingerprint;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

int no_key_passphrase(char*, int, int, void*) { return 0; }

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// The status of "HTTP/1.x NNN ...", 0 when it is none.
int status_of(std::string_view head) {
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return 0;
    int status = 0;
    const auto [end, error] = std::from_chars(head.data() + 9, head.data() + 12, status);
    if (error != std::errc() || end != head.data() + 12) return 0;
    return status;
}

// The Content-Length of the head, -1 when none is given or it is unreadable.
long long content_length_of(std::string_view head) {
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at + 2);
        std::string_view line = head.substr(at + 2, end - (at + 2));
        at = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name != "content-length") continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        long long length = -1;
        const auto [end_of, error] =
            std::from_chars(value.data(), value.data() + value.size(), length);
        if (error != std::errc() || end_of != value.data() + value.size()) return -1;
        return length;
    }
    return -1;
}

}  // namespace

Result<BroadcastRelay::Address> BroadcastRelay::parse(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return relay_failure("Not an http:// address");
    const std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    Address address;
    address.target = slash == std::string::npos ? "/" : rest.substr(slash);
    const std::size_t colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        const auto [end, error] =
            std::from_chars(port.data(), port.data() + port.size(), address.port);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() ||
            address.port < 1 || address.port > 65535)
            return relay_failure("The broadcast address has no valid port");
    }
    in_addr ignored{};
    if (inet_pton(AF_INET, address.host.c_str(), &ignored) != 1)
        return relay_failure("The broadcast address does not name an IPv4 address");
    return address;
}

Result<std::shared_ptr<BroadcastRelay>> BroadcastRelay::make(
    Identity identity, std::shared_ptr<DesktopSession> session) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return relay_failure("Cannot set TLS up: " + tls_reason());
    std::shared_ptr<BroadcastRelay> relay(
        new BroadcastRelay(std::move(identity), std::move(session), context));
    if (relay->wake_fd_ < 0) return relay_failure(std::strerror(errno));
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, check_console_certificate, &relay->identity_);

    const Identity& own = relay->identity_;
    BIO* certificate_text =
        BIO_new_mem_buf(own.certificate_pem.data(), static_cast<int>(own.certificate_pem.size()));
    X509* certificate =
        certificate_text ? PEM_read_bio_X509(certificate_text, nullptr, no_key_passphrase, nullptr)
                         : nullptr;
    BIO_free(certificate_text);
    BIO* key_text =
        BIO_new_mem_buf(own.private_key_pem.data(), static_cast<int>(own.private_key_pem.size()));
    EVP_PKEY* key =
        key_text ? PEM_read_bio_PrivateKey(key_text, nullptr, no_key_passphrase, nullptr) : nullptr;
    BIO_free(key_text);
    const bool usable = certificate && key && SSL_CTX_use_certificate(context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1 &&
                        SSL_CTX_check_private_key(context) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable) return relay_failure("The agent's key pair cannot be used: " + tls_reason());
    return relay;
}

BroadcastRelay::BroadcastRelay(Identity identity, std::shared_ptr<DesktopSession> session,
                               ssl_ctx_st* context)
    : identity_(std::move(identity)),
      session_(std::move(session)),
      context_(context),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BroadcastRelay::~BroadcastRelay() {
    stop();
    SSL_CTX_free(context_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void BroadcastRelay::start(const Address& address) {
    stop();
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wake_fd_, &count, sizeof count);
    const std::lock_guard lock(mutex_);
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, address] { run(address); });
}

void BroadcastRelay::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wake_fd_, &one, sizeof one);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool BroadcastRelay::running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

bool BroadcastRelay::pause(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, length, [this] { return stopping_; });
}

void BroadcastRelay::run(Address address) {
    // The agent ignores SIGPIPE, a test program may not: OpenSSL writes
    // with write(), and a console gone mid-request must fail the write.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::optional<std::string> told;  // the reason last shown without a frame
    for (;;) {
        const auto began = RelayClock::now();
        Result<Fetched> fetched = fetch(address);
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) break;  // the fetch was cut short, not failed
        }
        wire::BroadcastFrameOp op;
        if (!fetched)
            op.error = fetched.error().toStdString();
        else if (fetched.value().status == 200 && !fetched.value().body.empty())
            op.image = encode_base64(fetched.value().body);
        else if (fetched.value().status != 503)
            op.error = "The console answered with status " + std::to_string(fetched.value().status);
        const bool frame = !op.image.empty();
        bool shown = true;
        if (frame || told != op.error) {
            if (!session_) break;
            auto answer = session_->call(op.to_json(), wire::BroadcastFrameOp::kTimeout);
            // 502: the session refused it, no broadcast is shown any more.
            if (!answer && answer.error().status == 502) break;
            shown = answer.ok();
            if (shown) told = frame ? std::nullopt : std::optional<std::string>(op.error);
        }
        const auto spent = RelayClock::now() - began;
        const auto rest =
            frame && shown
                ? std::chrono::duration_cast<std::chrono::milliseconds>(kMinInterval - spent)
                : kRetryPause;
        if (!pause(std::max(rest, std::chrono::milliseconds(0)))) break;
    }
    const std::lock_guard lock(mutex_);
    running_ = false;
}

Result<BroadcastRelay::Fetched> BroadcastRelay::fetch(const Address& address) const {
    const auto began = RelayClock::now();
    const auto deadline = began + kFetchTimeout;
    const FdCloser socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return relay_failure(std::strerror(errno));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(address.port));
    if (inet_pton(AF_INET, address.host.c_str(), &where.sin_addr) != 1)
        return relay_failure("Not an IPv4 address");
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        if (errno != EINPROGRESS) return relay_failure(std::strerror(errno));
        if (!ready_within(socket.fd, POLLOUT, std::min(deadline, began + kConnectTimeout),
                          wake_fd_))
            return relay_failure("The console did not answer in time");
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return relay_failure(std::strerror(error));
    }

    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_), SSL_free);
    if (!ssl) return relay_failure("Cannot set TLS up: " + tls_reason());
    Refusal refusal;
    SSL_set_app_data(ssl.get(), &refusal);
    SSL_set_fd(ssl.get(), socket.fd);
    // One SSL call, again while it would block and time is left; its
    // result, or 0 for a time-out.
    const auto step = [&](auto call) -> int {
        for (;;) {
            const int n = call();
            if (n > 0) return n;
            const int error = SSL_get_error(ssl.get(), n);
            short wait_for = 0;
            if (error == SSL_ERROR_WANT_READ) wait_for = POLLIN;
            if (error == SSL_ERROR_WANT_WRITE) wait_for = POLLOUT;
            if (wait_for == 0) return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            if (!ready_within(socket.fd, wait_for, deadline, wake_fd_)) return -2;
        }
    };
    const auto failed_with = [&](int result, const char* doing) {
        if (!refusal.fingerprint.empty()) {
            ERR_clear_error();
            return relay_failure("The console's certificate " + refusal.fingerprint +
                                 " is not a trusted console's");
        }
        if (result == -2) {
            ERR_clear_error();
            return relay_failure("The console did not answer in time");
        }
        return relay_failure(std::string(doing) + ": " + tls_reason());
    };

    if (const int done = step([&] { return SSL_connect(ssl.get()); }); done <= 0)
        return failed_with(done, "TLS handshake failed");
    const std::string request = "GET " + address.target + " HTTP/1.0\r\nHost: " + address.host +
                                ":" + std::to_string(address.port) + "\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const int n = step([&] {
            return SSL_write(ssl.get(), request.data() + sent,
                             static_cast<int>(request.size() - sent));
        });
        if (n <= 0) return failed_with(n, "Cannot send the request");
        sent += static_cast<std::size_t>(n);
    }

    // Until the console closes the connection, or the body its
    // Content-Length gives is whole.
    std::string answer;
    std::size_t head_end = std::string::npos;
    long long length = -1;
    char buffer[64 * 1024];
    for (;;) {
        const int n = step([&] { return SSL_read(ssl.get(), buffer, sizeof buffer); });
        if (n == 0 || (n == -1 && head_end != std::string::npos && length < 0)) {
            // A console that closes without TLS's close_notify ends a body
            // of no given length all the same.
            ERR_clear_error();
            break;
        }
        if (n < 0) return failed_with(n, "Cannot read the frame");
        answer.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = answer.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                if (answer.size() > kMaxHead)
                    return relay_failure("The console's answer has too long a head");
                continue;
            }
            length = content_length_of(std::string_view(answer).substr(0, head_end + 2));
            if (length > static_cast<long long>(kMaxFrameBytes))
                return relay_failure("The frame is larger than " + std::to_string(kMaxFrameBytes) +
                                     " bytes");
        }
        const std::size_t body = answer.size() - (head_end + 4);
        if (body > kMaxFrameBytes)
            return relay_failure("The frame is larger than " + std::to_string(kMaxFrameBytes) +
                                 " bytes");
        if (length >= 0 && body >= static_cast<std::size_t>(length)) break;
    }
    if (head_end == std::string::npos) return relay_failure("The console's answer has no head");
    Fetched fetched;
    fetched.status = status_of(std::string_view(answer).substr(0, head_end));
    if (fetched.status == 0) return relay_failure("The console's answer is not HTTP");
    fetched.body = answer.substr(head_end + 4);
    if (length >= 0) {
        if (fetched.body.size() < static_cast<std::size_t>(length))
            return relay_failure("The frame was cut short");
        fetched.body.resize(static_cast<std::size_t>(length));
    }
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    return fetched;
}

}  // namespace bc::agent
