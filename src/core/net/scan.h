#pragma once
// The network scan: finds agents that have not announced themselves by
// sweeping the console's /24 subnet for hosts that answer on the agent
// port and asking each of them "/api/ping".
//
// The subnet is the first three parts of the console's own IPv4 address,
// always {prefix}.1 to {prefix}.254 whatever the real netmask. A probe
// opens a TCP connection (0.5 s time-out) and closes it at once; only when
// that was accepted does it send GET "/api/ping" on a connection of its own
// (1 s for connecting and for each wait for data), through the console's
// agent transport but without "X-Auth-Token": the addresses are not clients
// yet. An agent counts only for status 200 and a JSON object with "success"
// true. The ping goes by the address's link (agent_transport.h): over TLS
// to a keyed agent; in clear, what the answer says of its key is learned
// (net/key_learning.h), and one that must get nothing is not found.
//
// A silent address costs at most the connect time-out; with 50 probes at a
// time a subnet of silent addresses takes about six rounds of 0.5 s.
//
// Everything here runs on worker threads and touches no shared state.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "util/settings.h"

namespace bc::net {

class AgentTransport;

// The address taken when the console's own cannot be found (no network).
inline constexpr const char* kFallbackOwnAddress = "192.168.1.1";

struct ScanOptions {
    int port = DEFAULT_PORT;       // the agent port probed
    double connect_timeout = 0.5;  // s, the TCP probe
    double http_timeout = 1.0;     // s, the ping's connect and each wait for data
    int pool = 50;                 // probes at once
};

struct FoundAgent {
    QString ip;
    QString hostname;  // the ping's "hostname"; "Unknown" when missing

    bool operator==(const FoundAgent&) const = default;
};

// The console's own IPv4 address on its default route: the local address
// of a UDP socket connected to 8.8.8.8 port 80 (connecting a UDP socket
// sends nothing; the system only picks the interface). kFallbackOwnAddress
// when that fails. `route_to` replaces 8.8.8.8 (tests stay on loopback).
QString own_address(const QString& route_to = QStringLiteral("8.8.8.8"));

// The part of an address before its last dot: "10.0.0.7" -> "10.0.0".
QString subnet_prefix(const QString& address);

// "{prefix}.1" to "{prefix}.254" in ascending order.
std::vector<QString> sweep_addresses(const QString& prefix);

// Whether a TCP connection to ip:port is accepted within the time-out; the
// connection is closed at once.
bool port_accepts(const QString& ip, int port, double timeout);

// One address: the TCP probe, then the ping. Every failure is nullopt.
std::optional<FoundAgent> probe(const std::shared_ptr<const AgentTransport>& transport,
                                const QString& ip, const ScanOptions& options = {});

// Probes all the addresses of the prefix with a pool of options.pool
// threads and waits for every probe; the agents found, in address order.
std::vector<FoundAgent> sweep(const std::shared_ptr<const AgentTransport>& transport,
                              const QString& prefix, const ScanOptions& options = {});

// The same over any list of addresses (kept in its order).
std::vector<FoundAgent> sweep_list(const std::shared_ptr<const AgentTransport>& transport,
                                   const std::vector<QString>& addresses,
                                   const ScanOptions& options = {});

}  // namespace bc::net
