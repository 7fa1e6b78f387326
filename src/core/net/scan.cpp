#include "net/scan.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "net/direct_request.h"
#include "net/key_learning.h"
#include "protocol/ping.h"

namespace bc::net {
namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
struct WinsockUse {
    bool ok;
    WinsockUse() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok) WSACleanup();
    }
};
void close_native(Native s) { closesocket(s); }
bool set_nonblocking(Native s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connect_pending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
int wait_writable(Native s, int ms) {
    WSAPOLLFD fd{s, POLLWRNORM, 0};
    return WSAPoll(&fd, 1, ms);
}
#else
using Native = int;
constexpr Native kInvalid = -1;
struct WinsockUse {
    bool ok = true;
};
void close_native(Native s) { ::close(s); }
bool set_nonblocking(Native s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connect_pending() { return errno == EINPROGRESS; }
// poll() until writable or the time is up, resumed after a signal.
int wait_writable(Native s, int ms) {
    pollfd fd{s, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&fd, 1, ms);
        if (n >= 0 || errno != EINTR) return n;
    }
}
#endif

class Socket {
  public:
    explicit Socket(Native s) : s_(s) {}
    ~Socket() {
        if (s_ != kInvalid) close_native(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Native get() const { return s_; }
    bool valid() const { return s_ != kInvalid; }

  private:
    Native s_;
};

std::optional<sockaddr_in> ipv4(const QString& ip, int port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    const std::string text = ip.toStdString();
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

int to_ms(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds * 1000.0))); }

}  // namespace

QString own_address(const QString& route_to) {
    const QString fallback = QString::fromLatin1(kFallbackOwnAddress);
    const std::optional<sockaddr_in> remote = ipv4(route_to, 80);
    if (!remote) return fallback;
    const WinsockUse winsock;
    if (!winsock.ok) return fallback;
    const Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.valid()) return fallback;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0)
        return fallback;
    sockaddr_in local;
    socklen_t length = sizeof local;
    std::memset(&local, 0, sizeof local);
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return fallback;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
    return QString::fromLatin1(text);
}

QString subnet_prefix(const QString& address) {
    const qsizetype dot = address.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? address : address.left(dot);
}

std::vector<QString> sweep_addresses(const QString& prefix) {
    std::vector<QString> out;
    out.reserve(254);
    for (int i = 1; i <= 254; ++i) out.push_back(QStringLiteral("%1.%2").arg(prefix).arg(i));
    return out;
}

bool port_accepts(const QString& ip, int port, double timeout) {
    const std::optional<sockaddr_in> address = ipv4(ip, port);
    if (!address) return false;
    const WinsockUse winsock;
    if (!winsock.ok) return false;
    const Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    if (!s.valid() || !set_nonblocking(s.get())) return false;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
        return true;
    if (!connect_pending()) return false;
    if (wait_writable(s.get(), to_ms(timeout)) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return false;
    return error == 0;
}

std::optional<FoundAgent> probe(const std::shared_ptr<const AgentTransport>& transport,
                                const QString& ip, const ScanOptions& options) {
    try {
        if (!port_accepts(ip, options.port, options.connect_timeout)) return std::nullopt;
        // Not a client yet: no "X-Auth-Token".
        DirectRequest request;
        request.transport = transport;
        request.with_token = false;
        request.url = QStringLiteral("http://%1:%2%3")
                          .arg(ip)
                          .arg(options.port)
                          .arg(QLatin1String(protocol::ping::kPing.path))
                          .toStdString();
        request.connect_timeout = options.http_timeout;
        request.stall_timeout = options.http_timeout;
        const QString address = QStringLiteral("%1:%2").arg(ip).arg(options.port);
        const bool keyed = transport->links().link(address).kind == AgentLink::Kind::Keyed;
        const DirectReply reply =
            direct_json(std::move(request), protocol::ping::kPing.max_reply_bytes);
        if (!reply.succeeded() || !reply.reply.is_object()) return std::nullopt;
        const protocol::ping::Pong pong = protocol::ping::read_pong(reply.reply);
        // Over TLS the pinned certificate vouches for it; in clear, what it
        // says of its key is learned like an announce.
        if (!keyed && transport->learns_keys() &&
            !learn_agent_key(transport->links(), address, pong.hostname, pong.fingerprint,
                             pong.tls_port))
            return std::nullopt;
        return FoundAgent{ip, pong.hostname};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<FoundAgent> sweep_list(const std::shared_ptr<const AgentTransport>& transport,
                                   const std::vector<QString>& addresses,
                                   const ScanOptions& options) {
    std::vector<std::optional<FoundAgent>> results(addresses.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < addresses.size(); i = next++)
            results[i] = probe(transport, addresses[i], options);
    };
    std::vector<std::thread> pool;
    const std::size_t wanted = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(1, options.pool)), addresses.size());
    pool.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running take the rest
        }
    }
    if (pool.empty()) work();
    for (std::thread& t : pool) t.join();

    std::vector<FoundAgent> found;
    for (std::optional<FoundAgent>& result : results)
        if (result) found.push_back(std::move(*result));
    return found;
}

std::vector<FoundAgent> sweep(const std::shared_ptr<const AgentTransport>& transport,
                              const QString& prefix, const ScanOptions& options) {
    return sweep_list(transport, sweep_addresses(prefix), options);
}

}  // namespace bc::net
