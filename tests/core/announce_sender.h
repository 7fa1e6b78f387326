#pragma once
// Loopback UDP helpers for the discovery tests: a sender bound to a chosen
// 127.0.0.x address (the datagram's source), a socket that holds a port
// without address reuse, and announce datagrams.
//
// Everything here stays on 127.0.0.0/8: datagrams go to 127.0.0.1 only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <stdexcept>
#include <string>

#include "protocol/json_field.h"

namespace bc::test {

inline sockaddr_in loopback_address(const std::string& host, int port) {
    if (host.rfind("127.", 0) != 0) throw std::invalid_argument("not a loopback address: " + host);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + host);
    return addr;
}

// A UDP socket bound to host:port (port 0: an ephemeral one), without
// address reuse unless asked for.
class UdpSocket {
  public:
    explicit UdpSocket(const std::string& host = "127.0.0.1", int port = 0, bool reuse = false) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("cannot create a UDP socket");
        const int on = reuse ? 1 : 0;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = loopback_address(host, port);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
        }
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int port() const { return port_; }

    // Sends one datagram to host:port (a 127.0.0.x address); true when it
    // all went out.
    bool send_to(int port, const QByteArray& bytes, const std::string& host = "127.0.0.1") const {
        const sockaddr_in to = loopback_address(host, port);
        const ssize_t n = sendto(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return n == bytes.size();
    }

    // Waits up to timeout_ms for one datagram; its bytes, empty on time-out.
    QByteArray receive(int timeout_ms) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return {};
        char buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A UDP port on which nothing is bound right now.
inline int free_udp_port() { return UdpSocket().port(); }

// True when 127.0.0.1:port can be bound without address reuse, that is, no
// socket (with or without reuse) holds the port.
inline bool udp_port_free(int port) {
    try {
        UdpSocket probe("127.0.0.1", port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// An announce datagram: "type" is set unless `fields` sets it.
inline QByteArray announce_datagram(Json fields) {
    if (!fields.contains("type")) fields["type"] = "brindlecove_announce";
    return QByteArray::fromStdString(fields.dump());
}

}  // namespace bc::test
