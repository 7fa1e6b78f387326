#include "announcer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "protocol/announce.h"
#include "protocol/ports.h"

namespace bc::agent {
namespace {

std::string text_of(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

struct Socket {
    int fd;
    explicit Socket(int f) : fd(f) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in address(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

}  // namespace

std::vector<BroadcastAddress> broadcast_addresses() {
    std::vector<BroadcastAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
        BroadcastAddress b;
        b.interface_name = i->ifa_name;
        b.address = text_of(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        b.broadcast = text_of(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
        out.push_back(b);
    }
    freeifaddrs(list);
    return out;
}

Announcer::Announcer(int http_port, std::string hostname, std::vector<AnnounceTarget> targets,
                     bool broadcast, std::string source, int interval_seconds, std::string bind,
                     std::string key)
    : http_port_(http_port),
      hostname_(std::move(hostname)),
      targets_(std::move(targets)),
      broadcast_(broadcast),
      source_(std::move(source)),
      interval_(interval_seconds),
      bind_(std::move(bind)),
      key_(std::move(key)) {}

Announcer::~Announcer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Announcer::start() {
    if (interval_ <= 0 || (targets_.empty() && !broadcast_)) return;
    thread_ = std::thread([this] { run(); });
}

void Announcer::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        announce_once();
        lock.lock();
        wake_.wait_for(lock, std::chrono::seconds(interval_), [this] { return stop_; });
    }
}

int Announcer::announce_once() {
    int sent = 0;
    std::string failure;
    const bool bound_to_one = !bind_.empty() && bind_ != "0.0.0.0";
    if (broadcast_) {
        for (const BroadcastAddress& b : broadcast_addresses()) {
            // An agent bound to one address announces only on that interface.
            if (bound_to_one && b.address != bind_) continue;
            Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const int on = 1;
            setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in from = address(b.address, 0);
            if (::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) continue;
            const std::string d =
                announce_datagram(b.address, http_port_, hostname_, key_, http_port_);
            const sockaddr_in to = address(b.broadcast, DISCOVERY_PORT);
            if (sendto(s.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to) == static_cast<ssize_t>(d.size()))
                ++sent;
            else
                failure = b.interface_name + ": " + std::strerror(errno);
        }
    }
    for (const AnnounceTarget& t : targets_) {
        Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const std::string from_host = !source_.empty() ? source_ : bound_to_one ? bind_ : "";
        if (!from_host.empty()) {
            sockaddr_in from = address(from_host, 0);
            if (::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                failure = "cannot send from " + from_host + ": " + std::strerror(errno);
                continue;
            }
        }
        const sockaddr_in to = address(t.host, t.port);
        // Connecting a UDP socket sends nothing; it names the address we leave from.
        if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            failure = t.host + ": " + std::strerror(errno);
            continue;
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len);
        const std::string d =
            announce_datagram(text_of(local.sin_addr), http_port_, hostname_, key_, http_port_);
        if (::send(s.fd, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size()))
            ++sent;
        else
            failure = t.host + ": " + std::strerror(errno);
    }
    if (!failure.empty() && !warned_) {
        warned_ = true;  // once: the network may come later
        log_line("Announce: " + shown(failure));
    }
    return sent;
}

}  // namespace bc::agent
