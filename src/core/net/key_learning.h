#pragma once
// What the console makes of what an agent says of its key in clear: its
// announce datagram, or its ping answered over plain HTTP. Neither is
// proven, so neither may take anything from a keyed agent: a key seen for
// the first time is pinned (AgentLinks::learn), a key other than the pinned
// one marks the link as changed, and a plain word from the address or under
// the name of a keyed agent is not taken at all.

#include <QString>

namespace bc::net {

class AgentLinks;

// Takes what the agent at `address` ("host:port") said (`fingerprint`
// empty: no key). Returns whether the console may go on with it (add it,
// mark it reachable); false when it must get nothing, said by a console
// line: "[Network] The key of {hostname} ({host}) changed" once per change,
// or, once per address and name, "[Network] Ignored {address} ({hostname}):
// it speaks in clear from the address or under the name of an agent with a
// key".
bool learn_agent_key(AgentLinks& links, const QString& address, const QString& hostname,
                     const QString& fingerprint, int tls_port);

// "{address} belongs to an agent with a key: it is not reached in clear",
// the failed reply of a request to a plain address of a keyed machine.
QString not_in_clear_message(const QString& address);

}  // namespace bc::net
