#pragma once
// AgentLinks: what the console knows of each agent's key, and so how the
// agent transport may reach it. One per transport (AgentTransport::links()),
// shared by every client made with it; every member may be called from any
// thread.
//
// An agent that offers a key (its announce or its ping names "key" and
// "tls_port") is reached over TLS only, with the console's own certificate,
// and only if its certificate is the one pinned for it: the key is pinned at
// first sight and kept in the `known_agents` file of the configuration
// folder (a line per agent, like ssh's known_hosts), written through a
// temporary file renamed into place, never through a link. An agent once
// seen with a key is never again reached in clear, whatever address it
// announces from: a plain announce or ping from the address or under the
// host name of a keyed agent gets nothing.
//
// A plain agent (no key) gets only the token-free ping, unless plain agents
// are allowed (the setting "Allow agents without a key (sends the client
// password in clear)", or BRINDLECOVE_PLAIN_AGENTS=allow); then it gets
// every request as the plain protocol has it.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/result.h"

namespace bc::net {

// How the transport may reach one agent ("host:port", the roster's key).
struct AgentLink {
    enum class Kind {
        Unknown,  // never seen with a key: a plain agent so far
        Keyed,    // reached over TLS on tls_port, `fingerprint` pinned
        Changed,  // it offered another key than the pinned one: reached no more
                  // until the administrator accepts `offered`
    };
    Kind kind = Kind::Unknown;
    QString fingerprint;  // the pinned key ("sha256:…"); Keyed and Changed
    QString offered;      // the key it offers now; Changed only
    int tls_port = 0;     // Keyed and Changed
    QString hostname;     // as last seen, for the messages
};

// A pinned agent, as the known_agents file keeps it.
struct KnownAgent {
    QString address;  // "host:port" as last seen
    QString hostname;
    QString fingerprint;
    int tls_port = 0;
};

class AgentLinks {
  public:
    // `known_agents_file` empty: nothing is kept (tests). The file is read at
    // once; a damaged line is passed over with a console line, never taken
    // as "no key". A key is pinned per address: the same key seen at a new
    // address is pinned there too, and nothing is ever unpinned by what an
    // agent says (at most 20,000 addresses; beyond, a new one is not
    // pinned and stays a plain agent).
    explicit AgentLinks(QString known_agents_file = {}, bool allow_plain = false);
    ~AgentLinks();
    AgentLinks(const AgentLinks&) = delete;
    AgentLinks& operator=(const AgentLinks&) = delete;

    // The setting, and BRINDLECOVE_PLAIN_AGENTS=allow at start.
    bool plain_allowed() const;
    void set_plain_allowed(bool allowed);

    AgentLink link(const QString& address) const;

    // What an announce or a ping reply said of the agent at `address`
    // (`fingerprint` empty: it offered none). Pins a first key (and writes
    // the file), follows a keyed agent to a new address, and marks a changed
    // key. Returns the link as it is now.
    AgentLink learn(const QString& address, const QString& hostname, const QString& fingerprint,
                    int tls_port);

    // Whether an announce or a ping from `address` under `hostname` without
    // a key must get nothing: the address or the name belongs to an agent
    // pinned with a key.
    bool claims_a_keyed_agent(const QString& address, const QString& hostname) const;

    // The administrator accepts the key `address` offers now (Changed):
    // pinned in its place and written.
    Result<void> accept_offered_key(const QString& address);

    std::vector<KnownAgent> known() const;
    // Whether `fingerprint` is pinned for some agent (the broadcast serves
    // its frames to those alone).
    bool is_pinned(const std::string& fingerprint) const;

    // Called (on the thread that noticed it) when a link changes kind, for
    // the views; one observer.
    void on_change(std::function<void(const QString& address, const AgentLink&)> observer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether BRINDLECOVE_PLAIN_AGENTS=allow is set (scripts and tests allow
// plain agents with it, whatever the setting says).
bool plain_agents_allowed_by_environment();

// The console's messages, exactly.
//   "The key of lab-pc-04 (10.0.0.14) changed"
QString changed_key_message(const QString& hostname, const QString& host);
//   "lab-pc-04 does not trust this console: pair it (🔑 Console key)"
QString untrusted_console_message(const QString& hostname);

}  // namespace bc::net
