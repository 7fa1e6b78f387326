#include "net/agent_links.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "protocol/key_fingerprint.h"
#include "store/secret_file.h"
#include "util/console.h"

namespace bc::net {
namespace {

// A room of any size fits many times over; a hostile LAN that announces
// new addresses with keys of its own cannot grow the file without bound.
constexpr std::size_t kMaxKnownAgents = 20000;
// A line: fingerprint (71), port, address, a name of up to 255 characters
// percent-encoded (3 bytes per byte of up to 4-byte characters) and spaces.
constexpr qint64 kMaxFileBytes = static_cast<qint64>(kMaxKnownAgents) * 3400;

constexpr char kHeader[] =
    "# The agents' keys this console pinned: fingerprint, TLS port, address, name\n";

bool valid_port(int port) { return port >= 1 && port <= 65535; }

// "host:port" with a port; the host itself is the roster's business.
bool valid_address(const QString& address) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || address.size() > 300) return false;
    bool ok = false;
    const int port = address.mid(colon + 1).toInt(&ok);
    return ok && valid_port(port) && !address.left(colon).contains(QLatin1Char(' '));
}

QString host_of(const QString& address) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? address : address.left(colon);
}

// A name that says nothing about which machine it is.
bool names_a_machine(const QString& hostname) {
    return !hostname.isEmpty() && hostname != QLatin1String("Unknown");
}

QByteArray line_of(const KnownAgent& agent) {
    return agent.fingerprint.toLatin1() + ' ' + QByteArray::number(agent.tls_port) + ' ' +
           agent.address.toUtf8() + ' ' + QUrl::toPercentEncoding(agent.hostname) + '\n';
}

// One line of the file, or nullopt when it is damaged.
std::optional<KnownAgent> parse_line(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4) return std::nullopt;
    KnownAgent agent;
    const std::string fingerprint = fields[0].toStdString();
    if (!protocol::is_key_fingerprint(fingerprint)) return std::nullopt;
    agent.fingerprint = QString::fromLatin1(fields[0]);
    bool ok = false;
    agent.tls_port = fields[1].toInt(&ok);
    if (!ok || !valid_port(agent.tls_port)) return std::nullopt;
    agent.address = QString::fromUtf8(fields[2]);
    if (!valid_address(agent.address)) return std::nullopt;
    agent.hostname = QUrl::fromPercentEncoding(fields[3]);
    return agent;
}

}  // namespace

struct AgentLinks::Impl {
    QString file;

    mutable std::mutex lock;  // guards everything below
    bool allow_plain = false;
    std::map<QString, KnownAgent> pinned;  // by address
    std::map<QString, QString> offered;    // address -> a key other than the pinned one
    std::function<void(const QString&, const AgentLink&)> observer;

    std::mutex write_lock;  // one writer at a time, each with the newest state

    AgentLink link_locked(const QString& address) const {
        AgentLink link;
        const auto it = pinned.find(address);
        if (it == pinned.end()) return link;
        link.kind = AgentLink::Kind::Keyed;
        link.fingerprint = it->second.fingerprint;
        link.tls_port = it->second.tls_port;
        link.hostname = it->second.hostname;
        if (const auto changed = offered.find(address); changed != offered.end()) {
            link.kind = AgentLink::Kind::Changed;
            link.offered = changed->second;
        }
        return link;
    }

    void load() {
        if (file.isEmpty()) return;
        Result<QByteArray> bytes = read_secret_file(file, kMaxFileBytes);
        if (!bytes) {
            // A missing file is the first start; anything else is worth a word.
            if (!bytes.error().contains(QLatin1String("No such file")))
                console_line(QStringLiteral("[Warning] Could not load the known agents: ") +
                             bytes.error());
            return;
        }
        int damaged = 0;
        for (const QByteArray& raw : bytes.value().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const std::optional<KnownAgent> agent = parse_line(line);
            if (!agent || pinned.size() >= kMaxKnownAgents) {
                ++damaged;
                continue;
            }
            pinned[agent->address] = *agent;
        }
        if (damaged > 0)
            console_line(QStringLiteral("[Warning] %1 line(s) of %2 passed over: not a known agent")
                             .arg(damaged)
                             .arg(file));
    }

    void save() {
        if (file.isEmpty()) return;
        std::lock_guard writing(write_lock);
        QByteArray text(kHeader);
        {
            std::lock_guard guard(lock);
            for (const auto& [address, agent] : pinned) text += line_of(agent);
        }
        const Result<void> written = write_secret_file(file, text);
        if (!written)
            console_line(QStringLiteral("[Warning] Could not save the known agents: ") +
                         written.error());
    }
};

AgentLinks::AgentLinks(QString known_agents_file, bool allow_plain)
    : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(known_agents_file);
    impl_->allow_plain = allow_plain;
    impl_->load();
}

AgentLinks::~AgentLinks() = default;

bool AgentLinks::plain_allowed() const {
    std::lock_guard guard(impl_->lock);
    return impl_->allow_plain;
}

void AgentLinks::set_plain_allowed(bool allowed) {
    std::lock_guard guard(impl_->lock);
    impl_->allow_plain = allowed;
}

AgentLink AgentLinks::link(const QString& address) const {
    std::lock_guard guard(impl_->lock);
    return impl_->link_locked(address);
}

AgentLink AgentLinks::learn(const QString& address, const QString& hostname,
                            const QString& fingerprint, int tls_port) {
    AgentLink before;
    AgentLink now;
    bool write = false;
    std::function<void(const QString&, const AgentLink&)> observer;
    {
        std::lock_guard guard(impl_->lock);
        before = impl_->link_locked(address);
        // A plain answer never unpins a key, and a damaged one teaches nothing.
        const bool offers_key =
            protocol::is_key_fingerprint(fingerprint.toStdString()) && valid_port(tls_port);
        if (offers_key && valid_address(address)) {
            auto it = impl_->pinned.find(address);
            if (it == impl_->pinned.end()) {
                if (impl_->pinned.size() < kMaxKnownAgents) {
                    impl_->pinned[address] = KnownAgent{address, hostname, fingerprint, tls_port};
                    write = true;
                }
            } else if (it->second.fingerprint == fingerprint) {
                impl_->offered.erase(address);  // it came back with the pinned key
                if (it->second.tls_port != tls_port || it->second.hostname != hostname) {
                    it->second.tls_port = tls_port;
                    it->second.hostname = hostname;
                    write = true;
                }
            } else {
                impl_->offered[address] = fingerprint;
            }
        }
        now = impl_->link_locked(address);
        if (now.kind != before.kind || now.offered != before.offered) observer = impl_->observer;
    }
    if (write) impl_->save();
    if (observer) observer(address, now);
    return now;
}

bool AgentLinks::claims_a_keyed_agent(const QString& address, const QString& hostname) const {
    std::lock_guard guard(impl_->lock);
    if (impl_->pinned.count(address) > 0) return true;
    // The same machine announcing from another address (or a port of its own).
    const QString host = host_of(address);
    for (const auto& [pinned_address, agent] : impl_->pinned) {
        if (host_of(pinned_address) == host) return true;
        if (names_a_machine(hostname) && agent.hostname.compare(hostname, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Result<void> AgentLinks::accept_offered_key(const QString& address) {
    AgentLink now;
    std::function<void(const QString&, const AgentLink&)> observer;
    {
        std::lock_guard guard(impl_->lock);
        const auto offer = impl_->offered.find(address);
        const auto it = impl_->pinned.find(address);
        if (offer == impl_->offered.end() || it == impl_->pinned.end())
            return Failure{QStringLiteral("%1 offers no new key").arg(address)};
        it->second.fingerprint = offer->second;
        impl_->offered.erase(offer);
        now = impl_->link_locked(address);
        observer = impl_->observer;
    }
    impl_->save();
    if (observer) observer(address, now);
    return {};
}

std::vector<KnownAgent> AgentLinks::known() const {
    std::lock_guard guard(impl_->lock);
    std::vector<KnownAgent> agents;
    agents.reserve(impl_->pinned.size());
    for (const auto& [address, agent] : impl_->pinned) agents.push_back(agent);
    return agents;
}

bool AgentLinks::is_pinned(const std::string& fingerprint) const {
    const QString wanted = QString::fromStdString(fingerprint);
    std::lock_guard guard(impl_->lock);
    for (const auto& [address, agent] : impl_->pinned)
        if (agent.fingerprint == wanted) return true;
    return false;
}

void AgentLinks::on_change(std::function<void(const QString&, const AgentLink&)> observer) {
    std::lock_guard guard(impl_->lock);
    impl_->observer = std::move(observer);
}

bool plain_agents_allowed_by_environment() {
    const char* value = std::getenv("BRINDLECOVE_PLAIN_AGENTS");
    return value != nullptr && std::string(value) == "allow";
}

QString changed_key_message(const QString& hostname, const QString& host) {
    return QStringLiteral("The key of %1 (%2) changed").arg(hostname, host);
}

QString untrusted_console_message(const QString& hostname) {
    return QStringLiteral("%1 does not trust this console: pair it (🔑 Console key)").arg(hostname);
}

}  // namespace bc::net
