#pragma once
// The roster: the console's known clients by key ("{host}:{port}") in order
// of insertion. Entries are only ever added.
//
// Inserted into only on the UI thread; read by the discovery, USB and
// results threads. Every look-up, insertion and copy holds the one lock, and
// workers go through a copy of the entries (snapshot()).

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "net/client_connection.h"

namespace bc {

using ClientPtr = std::shared_ptr<ClientConnection>;

class Roster {
  public:
    // The client under the key, or null.
    ClientPtr find(const QString& key) const;
    bool contains(const QString& key) const;

    // Adds the client under its key; false (and nothing changes) when the
    // key is known already. The client's agent transport (the one all the
    // console's clients share) then keeps connections for at least as many
    // agents as the roster holds.
    bool insert(ClientPtr client);

    // A copy of the entries in roster order.
    std::vector<ClientPtr> snapshot() const;

    // The entries whose connected flag is set, in roster order.
    std::vector<ClientPtr> connected() const;

    std::size_t size() const;
    bool empty() const { return size() == 0; }

  private:
    mutable std::mutex mutex_;
    std::vector<ClientPtr> ordered_;
    QHash<QString, ClientPtr> by_key_;
};

}  // namespace bc
