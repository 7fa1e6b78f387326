#pragma once
// Where the agents fetch the broadcast: "http://{address}:{port}/frame".

#include <QString>

namespace bc::broadcast {

inline constexpr int BROADCAST_PORT = 5697;

// The console's IPv4 address as the agents see it: the local address of a
// UDP socket connected toward `probe` port 80 (connecting a UDP socket sends
// nothing; the system only picks the interface of its route there), then
// closed. "127.0.0.1" when that fails (no network).
QString local_ipv4_toward(const QString& probe = QStringLiteral("8.8.8.8"));

QString broadcast_url(const QString& address, int port);

}  // namespace bc::broadcast
