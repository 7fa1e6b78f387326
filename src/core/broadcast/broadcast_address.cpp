#include "broadcast/broadcast_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bc::broadcast {

QString local_ipv4_toward(const QString& probe) {
    const QString fallback = QStringLiteral("127.0.0.1");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    if (inet_pton(AF_INET, probe.toLatin1().constData(), &target.sin_addr) != 1) return fallback;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fallback;
    QString address = fallback;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
            address = QString::fromLatin1(text);
        }
    }
    ::close(fd);
    return address;
}

QString broadcast_url(const QString& address, int port) {
    return QStringLiteral("http://%1:%2/frame").arg(address).arg(port);
}

}  // namespace bc::broadcast
