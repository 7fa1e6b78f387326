#pragma once
// The discovery listener: receives the agents' announce datagrams on UDP
// port 5696 on a thread of its own, adds every agent it has not seen (by
// handing its host and port to `add_client`, which posts to the UI thread)
// and marks every known one as reachable again. It never sends anything.
//
// Socket: IPv4 UDP, address reuse on, bound to the port on all interfaces
// (so announces sent to the port directly or by broadcast arrive), receive
// time-out 1 s. A bind address narrows it to one interface: tests pass
// "127.0.0.1" so that nothing outside the machine can reach their listener.
//
// States:
//   not started --start()--> binding --bound--> listening --flag cleared--> ended
//                               \--bind fails--> ended (no retry)
// Console lines: "Discovery listener started on port {port}" on entering
// listening; "Failed to start discovery listener: {e}" on a failed bind;
// "Discovered client: ..." for each announce of a client the roster does not
// hold; "Discovery error: {e}" for a bad datagram while the flag is set.
//
// Pending adds: each add handed to `add_client` comes with a hold, kept by
// the add until it has ended (inserted, or found inserted by its turn) and
// then dropped. While one source address has kMaxPendingAddsPerSource adds
// pending, its further announces of unknown clients are dropped without a
// line, so one machine announcing port after port where nothing answers
// queues a few adds, not one per datagram.
//
// Keys: with the console's AgentLinks (use_links), what an announce says of
// the agent's key is learned first (net/key_learning.h): a key seen for the
// first time is pinned, and an announce that must get nothing (a changed
// key, or a plain announce from the address or under the name of a keyed
// agent) neither adds a client nor marks one reachable.
//
// Threads: the roster is only read (each look-up holds its lock) and the
// `connected` flag of a known client is written; new clients reach the
// roster only through `add_client`. `add_client` runs on the listener
// thread and must not block. A hold may be dropped on any thread, also
// after the listener has gone.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "roster/roster.h"
#include "util/settings.h"

namespace bc {

namespace net {
class AgentLinks;
}

// A few adds of one machine at once are enough for its agents (an agent
// answers one port); more are a machine announcing ports at random.
inline constexpr int kMaxPendingAddsPerSource = 4;

class DiscoveryListener {
  public:
    // Kept by an add until it has ended; its source's count drops when the
    // last copy goes.
    using PendingAdd = std::shared_ptr<const void>;
    using AddClient = std::function<void(const QString& host, int port, PendingAdd pending)>;

    // `running` is the window's discovery-running flag; the listener ends
    // within one receive time-out (1 s) after it is cleared. `port` 0 binds
    // an ephemeral port (see port()). `bind_address` is an IPv4 address in
    // dotted form, empty for all interfaces; one that is not an address
    // fails like a bind that fails.
    DiscoveryListener(const Roster& roster, const std::atomic<bool>& running, AddClient add_client,
                      int port = DISCOVERY_PORT, QString bind_address = {});
    // For a taker whose adds end as they are handed over (it records them):
    // every hold is dropped at once, so no source is ever held back.
    DiscoveryListener(const Roster& roster, const std::atomic<bool>& running,
                      std::function<void(const QString& host, int port)> add_client,
                      int port = DISCOVERY_PORT, QString bind_address = {});
    // Wakes the thread and waits for it to end, whether or not the flag was
    // cleared.
    ~DiscoveryListener();
    DiscoveryListener(const DiscoveryListener&) = delete;
    DiscoveryListener& operator=(const DiscoveryListener&) = delete;

    // The links the announces teach; before start().
    void use_links(std::shared_ptr<net::AgentLinks> links) { links_ = std::move(links); }

    // Starts the listener thread and returns at once. Only the first call
    // starts one.
    void start();

    // The bound port while listening; 0 before, and after a failed bind.
    int port() const { return bound_port_.load(); }
    // True from the thread's start until it has ended (after a failed bind,
    // or after the flag was found cleared and the socket closed).
    bool active() const { return active_.load(); }
    // The adds of that source address handed over and not yet ended.
    int pending_adds(const QString& source) const;

  private:
    // Shared with the holds, which may outlive the listener.
    struct PendingCounts {
        std::mutex mutex;
        std::map<QString, int> by_source;  // only sources with adds pending
    };
    using NativeSocket = std::intptr_t;  // a POSIX descriptor or a Winsock SOCKET

    void run();
    bool keep_running() const;
    void handle_datagram(const QByteArray& bytes, const QString& source);
    void report_error(const QString& error) const;
    // A hold for one more add of `source`; null when it has its fill.
    PendingAdd take_pending(const QString& source);
    // The thread's socket, shared with the destructor's wake-up.
    void publish_socket(NativeSocket socket);
    void close_socket();

    const Roster& roster_;
    const std::atomic<bool>& running_;
    AddClient add_client_;
    std::shared_ptr<net::AgentLinks> links_;
    const int requested_port_;
    const QString bind_address_;
    std::atomic<int> bound_port_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> stop_{false};  // set by the destructor
    const std::shared_ptr<PendingCounts> pending_ = std::make_shared<PendingCounts>();

    std::mutex socket_mutex_;
    NativeSocket socket_;

    std::thread thread_;
};

}  // namespace bc
