#include "roster/roster.h"

#include "net/agent_transport.h"

namespace bc {

ClientPtr Roster::find(const QString& key) const {
    std::lock_guard lock(mutex_);
    return by_key_.value(key);
}

bool Roster::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return by_key_.contains(key);
}

bool Roster::insert(ClientPtr client) {
    if (!client) return false;
    std::size_t count = 0;
    const std::shared_ptr<net::AgentTransport> transport = client->transport();
    {
        std::lock_guard lock(mutex_);
        const QString key = client->key();
        if (by_key_.contains(key)) return false;
        by_key_.insert(key, client);
        ordered_.push_back(std::move(client));
        count = ordered_.size();
    }
    // Every client keeps its connection, however large the room.
    transport->make_room_for_clients(count);
    return true;
}

std::vector<ClientPtr> Roster::snapshot() const {
    std::lock_guard lock(mutex_);
    return ordered_;
}

std::vector<ClientPtr> Roster::connected() const {
    std::lock_guard lock(mutex_);
    std::vector<ClientPtr> out;
    for (const ClientPtr& c : ordered_)
        if (c->connected.load()) out.push_back(c);
    return out;
}

std::size_t Roster::size() const {
    std::lock_guard lock(mutex_);
    return ordered_.size();
}

}  // namespace bc
