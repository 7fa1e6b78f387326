#include "net/key_learning.h"

#include <mutex>
#include <set>

#include "net/agent_links.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc::net {
namespace {

QString host_part(const QString& address) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? address : address.left(colon);
}

// Whether the plain claim of `address` under `hostname` is told for the
// first time: an announce every few seconds says it once, not once each.
// Bounded, so a LAN announcing ever new addresses cannot grow it.
bool first_telling(const QString& address, const QString& hostname) {
    static std::mutex mutex;
    static std::set<QString> told;
    constexpr std::size_t kMaxTold = 4096;
    std::lock_guard lock(mutex);
    if (told.size() >= kMaxTold) told.clear();
    return told.insert(address + QLatin1Char('\n') + hostname).second;
}

}  // namespace

bool learn_agent_key(AgentLinks& links, const QString& address, const QString& hostname,
                     const QString& fingerprint, int tls_port) {
    if (fingerprint.isEmpty()) {
        if (!links.claims_a_keyed_agent(address, hostname)) return true;
        // The name and address come from the network.
        if (first_telling(address, hostname))
            console_line(printable(
                QStringLiteral("[Network] Ignored %1 (%2): it speaks in clear from the address or "
                               "under the name of an agent with a key")
                    .arg(address, hostname)));
        return false;
    }
    const AgentLink before = links.link(address);
    const AgentLink now = links.learn(address, hostname, fingerprint, tls_port);
    if (now.kind == AgentLink::Kind::Keyed) return true;
    if (now.kind == AgentLink::Kind::Changed) {
        if (before.kind != AgentLink::Kind::Changed || before.offered != now.offered)
            console_line(printable(QStringLiteral("[Network] ") +
                                   changed_key_message(hostname, host_part(address))));
        return false;
    }
    // A key that could not be pinned (a damaged one, or the file is full):
    // a plain agent it is not, and a keyed one it cannot be yet.
    return false;
}

QString not_in_clear_message(const QString& address) {
    return QStringLiteral("%1 belongs to an agent with a key: it is not reached in clear")
        .arg(address);
}

}  // namespace bc::net
