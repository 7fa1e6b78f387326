#include "net/discovery_listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <QByteArray>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "net/key_learning.h"
#include "protocol/announce.h"
#include "protocol/result.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc {
namespace {

using Handle = std::intptr_t;
constexpr Handle kNoSocket = -1;
constexpr int kReceiveTimeoutMs = 1000;

// --- the few socket calls, per platform ------------------------------------

#ifdef _WIN32
SOCKET native(Handle h) { return static_cast<SOCKET>(h); }
int last_error() { return WSAGetLastError(); }
void close_native(Handle h) {
    closesocket(native(h));
    WSACleanup();
}
#else
int native(Handle h) { return static_cast<int>(h); }
int last_error() { return errno; }
void close_native(Handle h) { ::close(native(h)); }
#endif

QString error_text(int code) {
    return QString::fromStdString(std::system_category().message(code));
}

QString step_error(const char* step, int code) {
    return QString::fromLatin1(step) + QStringLiteral(": ") + error_text(code);
}

// An IPv4 UDP socket with address reuse and the receive time-out, bound to
// the port on `address` (empty: all interfaces).
Result<Handle> open_socket(int port, const QString& address) {
    in_addr bind_to{};
    bind_to.s_addr = htonl(INADDR_ANY);
    if (!address.isEmpty() && inet_pton(AF_INET, address.toLatin1().constData(), &bind_to) != 1) {
        return Failure{QStringLiteral("cannot bind UDP port %1: %2 is not an IPv4 address")
                           .arg(port)
                           .arg(address)};
    }
#ifdef _WIN32
    WSADATA wsa;
    if (const int rc = WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0)
        return Failure{step_error("cannot start Winsock", rc)};
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        const int e = last_error();
        WSACleanup();
        return Failure{step_error("cannot create a UDP socket", e)};
    }
    const Handle h = static_cast<Handle>(s);
    const BOOL reuse = TRUE;
    const DWORD timeout = kReceiveTimeoutMs;
    const bool options_set =
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse) == 0 &&
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout) == 0;
#else
#ifdef SOCK_CLOEXEC
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (s < 0) return Failure{step_error("cannot create a UDP socket", last_error())};
    const Handle h = s;
    const int reuse = 1;
    timeval timeout{};
    timeout.tv_sec = kReceiveTimeoutMs / 1000;
    timeout.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
    const bool options_set = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
                             setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
#endif
    if (!options_set) {
        const int e = last_error();
        close_native(h);
        return Failure{step_error("cannot set the socket options", e)};
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = bind_to;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(native(h), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = last_error();
        close_native(h);
        return Failure{QStringLiteral("cannot bind UDP port %1: %2").arg(port).arg(error_text(e))};
    }
    return h;
}

int local_port(Handle h) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(native(h), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

struct Received {
    enum class Kind { Datagram, TimedOut, Interrupted, Failed };
    Kind kind = Kind::Failed;
    QByteArray bytes;        // at most MAX_ANNOUNCE_BYTES
    bool truncated = false;  // the datagram was longer than that
    QString source;          // the sender's IPv4 address
    int error = 0;           // for Failed
};

// Waits for one datagram, at most the receive time-out.
Received receive(Handle h) {
    char buffer[MAX_ANNOUNCE_BYTES];
    sockaddr_in from{};
    Received r;
#ifdef _WIN32
    int from_len = sizeof from;
    int n = recvfrom(native(h), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                     &from_len);
    if (n == SOCKET_ERROR) {
        const int e = last_error();
        if (e == WSAEMSGSIZE) {
            r.truncated = true;
            n = static_cast<int>(sizeof buffer);
        } else {
            r.kind = e == WSAETIMEDOUT ? Received::Kind::TimedOut
                     : e == WSAEINTR   ? Received::Kind::Interrupted
                                       : Received::Kind::Failed;
            r.error = e;
            return r;
        }
    }
#else
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(native(h), &msg, 0);
    if (n < 0) {
        const int e = last_error();
        r.kind = (e == EAGAIN || e == EWOULDBLOCK) ? Received::Kind::TimedOut
                 : e == EINTR                      ? Received::Kind::Interrupted
                                                   : Received::Kind::Failed;
        r.error = e;
        return r;
    }
    r.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
#endif
    r.kind = Received::Kind::Datagram;
    r.bytes = QByteArray(buffer, static_cast<qsizetype>(n));
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) r.source = QString::fromLatin1(text);
    return r;
}

// Wakes a thread waiting in receive() on Linux; elsewhere the receive
// time-out bounds the wait.
void wake(Handle h) {
#ifdef _WIN32
    shutdown(native(h), SD_RECEIVE);
#else
    shutdown(native(h), SHUT_RD);
#endif
}

}  // namespace

DiscoveryListener::DiscoveryListener(const Roster& roster, const std::atomic<bool>& running,
                                     AddClient add_client, int port, QString bind_address)
    : roster_(roster),
      running_(running),
      add_client_(std::move(add_client)),
      requested_port_(port),
      bind_address_(std::move(bind_address)),
      socket_(kNoSocket) {}

DiscoveryListener::DiscoveryListener(const Roster& roster, const std::atomic<bool>& running,
                                     std::function<void(const QString& host, int port)> add_client,
                                     int port, QString bind_address)
    : DiscoveryListener(
          roster, running,
          [add = std::move(add_client)](const QString& host, int announced_port, PendingAdd) {
              if (add) add(host, announced_port);
          },
          port, std::move(bind_address)) {}

DiscoveryListener::~DiscoveryListener() {
    stop_ = true;
    {
        std::lock_guard lock(socket_mutex_);
        if (socket_ != kNoSocket) wake(socket_);
    }
    if (thread_.joinable()) thread_.join();
}

void DiscoveryListener::start() {
    if (thread_.joinable()) return;
    active_ = true;
    thread_ = std::thread([this] { run(); });
}

bool DiscoveryListener::keep_running() const { return running_.load() && !stop_.load(); }

void DiscoveryListener::publish_socket(NativeSocket socket) {
    std::lock_guard lock(socket_mutex_);
    socket_ = socket;
}

void DiscoveryListener::close_socket() {
    std::lock_guard lock(socket_mutex_);
    if (socket_ == kNoSocket) return;
    close_native(socket_);
    socket_ = kNoSocket;
}

void DiscoveryListener::run() {
    Result<Handle> opened = open_socket(requested_port_, bind_address_);
    if (!opened) {
        console_line(QStringLiteral("Failed to start discovery listener: ") + opened.error());
        active_ = false;
        return;
    }
    const Handle socket = opened.value();
    publish_socket(socket);
    const int port = local_port(socket);
    bound_port_ = port;
    console_line(QStringLiteral("Discovery listener started on port %1").arg(port));

    while (keep_running()) {
        Received r = receive(socket);
        if (!keep_running()) break;
        switch (r.kind) {
            case Received::Kind::TimedOut:
            case Received::Kind::Interrupted:
                continue;
            case Received::Kind::Failed:
                report_error(error_text(r.error));
                continue;
            case Received::Kind::Datagram:
                break;
        }
        if (r.truncated) {
            report_error(oversized_announce().error);
            continue;
        }
        try {
            handle_datagram(r.bytes, r.source);
        } catch (const std::exception& e) {
            report_error(QString::fromUtf8(e.what()));
        } catch (...) {
            report_error(QStringLiteral("unknown failure"));
        }
    }

    bound_port_ = 0;
    close_socket();
    active_ = false;
}

void DiscoveryListener::handle_datagram(const QByteArray& bytes, const QString& source) {
    const AnnounceResult result = parse_announce(bytes, source);
    if (result.is_error()) {
        report_error(result.error);
        return;
    }
    if (result.is_ignored()) return;

    const Announce& a = result.announce;
    const QString key = a.key();
    if (links_ && !net::learn_agent_key(*links_, key, a.name, a.fingerprint, a.tls_port)) return;
    if (const ClientPtr known = roster_.find(key)) {
        known->connected = true;
        return;
    }
    // Counted by the datagram's source, not by the host it names: a machine
    // cannot send from another's address, but it can name any.
    PendingAdd pending = take_pending(a.source);
    if (!pending) return;
    // Everything but the frame comes from the datagram.
    console_line(printable(QStringLiteral("Discovered client: %1 (%2) [source: %3, announced: %4]")
                               .arg(a.name, key, a.source, a.announced)));
    if (add_client_) add_client_(a.host, a.port, std::move(pending));
}

int DiscoveryListener::pending_adds(const QString& source) const {
    std::lock_guard lock(pending_->mutex);
    const auto it = pending_->by_source.find(source);
    return it == pending_->by_source.end() ? 0 : it->second;
}

DiscoveryListener::PendingAdd DiscoveryListener::take_pending(const QString& source) {
    {
        std::lock_guard lock(pending_->mutex);
        int& count = pending_->by_source[source];
        if (count >= kMaxPendingAddsPerSource) return nullptr;
        ++count;
    }
    struct Hold {
        Hold(std::shared_ptr<PendingCounts> c, QString s)
            : counts(std::move(c)), source(std::move(s)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            std::lock_guard lock(counts->mutex);
            const auto it = counts->by_source.find(source);
            if (it != counts->by_source.end() && --it->second <= 0) counts->by_source.erase(it);
        }
        const std::shared_ptr<PendingCounts> counts;
        const QString source;
    };
    return std::make_shared<const Hold>(pending_, source);
}

void DiscoveryListener::report_error(const QString& error) const {
    if (keep_running()) console_line(printable(QStringLiteral("Discovery error: ") + error));
}

}  // namespace bc
