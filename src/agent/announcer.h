#pragma once
// The announce datagrams: every few seconds, for as long as the agent runs,
// one datagram to UDP port 5696 by broadcast on each IPv4 interface that
// has a broadcast address (not the loopback) and one to each configured
// console address.
//
// A datagram is the UTF-8 JSON object
//   {"type": "brindlecove_announce", "ip": ..., "port": ..., "hostname": ...}
// of at most 1024 bytes: "ip" is the address the agent is reached at from
// where the datagram goes (the interface's address for a broadcast; for a
// console address, the address the datagram leaves from), "port" the
// agent's HTTP port. Its text is the protocol's announce_datagram().
// An agent that serves TLS adds its key and "tls_port", the same port.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"

namespace bc::agent {

struct BroadcastAddress {
    std::string interface_name;
    std::string address;    // the interface's own
    std::string broadcast;  // where the datagram goes
};

// The broadcast addresses of the machine's IPv4 interfaces that are up,
// the loopback left out.
std::vector<BroadcastAddress> broadcast_addresses();

class Announcer {
  public:
    // `source`: the address datagrams to console addresses leave from (""
    // lets the system choose); broadcasts always leave from their interface.
    // `key`: the fingerprint of the agent's certificate while it serves
    // TLS, empty for a plain agent.
    Announcer(int http_port, std::string hostname, std::vector<AnnounceTarget> targets,
              bool broadcast, std::string source, int interval_seconds, std::string bind,
              std::string key = {});
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    void start();
    // One round now (tests, and the first round at start); the number of
    // datagrams sent.
    int announce_once();

  private:
    void run();

    const int http_port_;
    const std::string hostname_;
    const std::vector<AnnounceTarget> targets_;
    const bool broadcast_;
    const std::string source_;
    const int interval_;
    const std::string bind_;
    const std::string key_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> warned_{false};
    std::thread thread_;
};

}  // namespace bc::agent
