#pragma once
// One raw HTTP exchange over loopback for tests of our own servers: the
// request is sent as given, the whole answer read until the server closes
// the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bc::test {

struct RawResponse {
    bool closed = false;  // the server closed the connection after its answer
    std::string status_line;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static bool same_name(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (same_name(k, name)) return v;
        return {};
    }
    bool has_header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (same_name(k, name)) return true;
        return false;
    }
};

// -1 when connecting failed.
inline int connect_to(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline RawResponse http_exchange(const std::string& host, int port, const std::string& request,
                                 int timeout_ms = 5000) {
    RawResponse out;
    const int fd = connect_to(host, port);
    if (fd < 0) return out;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            out.closed = true;
            break;
        }
        if (n < 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return out;
    std::size_t line_end = raw.find("\r\n");
    out.status_line = raw.substr(0, line_end);
    const std::size_t space = out.status_line.find(' ');
    if (space != std::string::npos) out.status = std::atoi(out.status_line.c_str() + space + 1);
    std::size_t at = line_end + 2;
    while (at < end) {
        const std::size_t next = raw.find("\r\n", at);
        const std::string line = raw.substr(at, next - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            out.headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        at = next + 2;
    }
    out.body = raw.substr(end + 4);
    return out;
}

}  // namespace bc::test
